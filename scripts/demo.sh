#!/usr/bin/env bash
# Sets everything up and runs the camera's main job here: the test room server publishes a
# persona, pelmora-demo joins its room for 15 seconds, and the test camera driver saves what the
# camera shows as out/camera.png. Everything stays on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash scripts/setup.sh
(cd testing/room-server && npm ci --no-audit --no-fund --loglevel=error)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j 4 --target pelmora-demo

mkdir -p out
rm -f out/camera.png
# The server ends when its standard input closes; the coprocess pipe holds it open meanwhile.
# Without real-time priority for its encoder threads, which would starve a machine with few cores.
coproc server { exec setpriv --bounding-set -sys_nice --inh-caps -sys_nice node testing/room-server/server.mjs 2>"$root/out/room-server.log"; }
server_pid=$server_PID
stop_server() { kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; }
trap stop_server EXIT
if ! read -r -t 60 ready <&"${server[0]}"; then
  echo "demo: the room server did not start, see out/room-server.log" >&2
  exit 1
fi

field() { node -e 'process.stdout.write(String(JSON.parse(process.argv[1])[process.argv[2]]))' "$1" "$2"; }
control() { curl -sfS -X POST -H 'content-type: application/json' -d "$2" "$(field "$ready" control)/$1"; }
url=$(field "$ready" url)
token=$(field "$(control token '{"room":"demo","identity":"viewer"}')" token)
control publish '{"room":"demo","identity":"persona","metadata":{"role":"persona"},
                  "width":640,"height":480,"fps":30}' >/dev/null

echo "demo: joining room demo at $url for 15 s; the camera status follows"
status=0
QUINTELL_TEST_CAMERA_PNG="$root/out/camera.png" build/testing/demo/pelmora-demo "$url" "$token" 15 || status=$?
stop_server

if [ -f out/camera.png ]; then
  echo "demo: what the camera showed last is in $root/out/camera.png"
else
  echo "demo: the camera driver saved no picture" >&2
fi
exit "$status"
