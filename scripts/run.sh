#!/usr/bin/env bash
# Sets everything up and runs the application's main job here: the test room server publishes a
# persona, a stand-in for the service's page is served on http://localhost:3000, and Pelmora
# opens on it, feeding the test camera driver, which saves what the camera shows as
# out/camera.png. With a display you click the window yourself; without one it runs under Xvfb,
# starts the camera by itself, saves the window as out/window.png and quits from its tray.
# Everything stays on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh
(cd testing/room-server && npm ci --no-audit --no-fund --loglevel=error)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target pelmora

mkdir -p out
rm -f out/camera.png out/window.png
export PELMORA="$root/build/app/pelmora" QUINTELL_REPO="$root"
# Without real-time priority for the test server's encoder threads, which would starve a
# machine with few cores (see scripts/test.sh).
no_rt=(setpriv --bounding-set -sys_nice --inh-caps -sys_nice)
status=0
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "${no_rt[@]}" /usr/bin/python3 testing/e2e/run_app.py --interactive --out "$root/out" || status=$?
else
  # Xvfb has no GL: in its compositing mode the web view's later paints never reach the X
  # window, and the saved picture would show the page as it first loaded.
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
  # In network namespaces of its own where the machine allows (port 3000 may be taken here).
  "${no_rt[@]}" testing/e2e/isolated.sh xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
    dbus-run-session -- /usr/bin/python3 testing/e2e/run_app.py --headless --out "$root/out" \
    2>out/session.log || status=$?
  if [ "$status" -ne 0 ]; then tail -n 30 out/session.log >&2; fi
  for picture in window camera; do
    if [ -f "out/$picture.png" ]; then echo "run: $root/out/$picture.png"; fi
  done
fi
exit "$status"
