#!/usr/bin/env bash
# Sets up what running needs and runs the application's main job here: the test room server
# publishes a persona, a stand-in for the service's page is served on http://localhost:3000, and
# Pelmora opens on it, feeding the test camera driver, which saves what the camera shows as
# out/camera.png. With a display you click the window yourself; without one it runs under Xvfb,
# starts the camera by itself, saves the window as out/window.png and quits from its tray.
# Everything stays on loopback. Steps whose result is already in place are skipped; the output
# of each step and of the run goes to out/, and only what the run does reaches the terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
mkdir -p out
rm -f out/camera.png out/window.png

# Runs a step with its output in out/<log>; on failure shows the log's end and stops.
step() {
  local log=out/$1
  shift
  if ! "$@" >"$log" 2>&1; then
    echo "run: failed; the end of $root/$log:" >&2
    tail -n 30 "$log" >&2
    exit 1
  fi
}

bash scripts/setup.sh run

# npm ci starts from nothing each time: only when the lock file or Node.js changed since.
packages=testing/room-server/node_modules
stamp="$(sha256sum testing/room-server/package-lock.json | cut -d' ' -f1) node $(node --version)"
if [ "$(cat "$packages/.pelmora-installed" 2>/dev/null)" != "$stamp" ]; then
  echo "run: installing the test room server's npm packages"
  step npm.log sh -c 'cd testing/room-server && npm ci --no-audit --no-fund --no-update-notifier'
  echo "$stamp" >"$packages/.pelmora-installed"
fi

if [ ! -f build/build.ninja ]; then
  echo "run: configuring the build in build/"
  step cmake.log cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
# Says so once ninja starts on real work (its dry run cannot tell: it always counts the check of
# the globbed folders as work).
announce_build() {
  local line
  while IFS= read -r line; do
    case $line in
      *"] Building "* | *"] Linking "* | *"] Re-running CMake"*)
        echo "run: building pelmora (the first time takes a while; progress in out/build.log)"
        cat >/dev/null
        return ;;
    esac
  done
}
set +e
cmake --build build -j "$(nproc)" --target pelmora 2>&1 | tee out/build.log | announce_build
built=${PIPESTATUS[0]}
set -e
if [ "$built" -ne 0 ]; then
  echo "run: the build failed; the end of $root/out/build.log:" >&2
  tail -n 30 out/build.log >&2
  exit 1
fi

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
  # The X server's, the session bus's and the accessibility bus's own lines go to the log; the
  # terminal shows the run's.
  set +e
  "${no_rt[@]}" testing/e2e/isolated.sh xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
    dbus-run-session -- /usr/bin/python3 -u testing/e2e/run_app.py --headless --out "$root/out" \
    2>&1 | tee out/session.log | grep --line-buffered '^run: '
  status=${PIPESTATUS[0]}
  set -e
  if [ "$status" -ne 0 ]; then
    echo "run: failed; the end of $root/out/session.log:" >&2
    grep -v '^run: ' out/session.log | tail -n 30 >&2
  fi
  for picture in window camera; do
    if [ -f "out/$picture.png" ]; then echo "run: $root/out/$picture.png"; fi
  done
fi
exit "$status"
