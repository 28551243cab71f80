#!/usr/bin/env bash
# Sets everything up and runs the whole test suite: the normal build, the sanitizer build of
# the camera core and the room client, the Windows build under Wine, and the fuzz targets for a
# bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=$(nproc)

bash scripts/setup.sh
for lock in $(git ls-files '*package-lock.json'); do
  (cd "$(dirname "$lock")" && npm ci --no-audit --no-fund --loglevel=error)
done

# libwebrtc asks for real-time priority for its encoder and decoder threads, which root gets:
# on a machine with few cores the test server's encoders then starve every other process. The
# tests run without that privilege, as the application does for a user.
no_rt="setpriv --bounding-set -sys_nice --inh-caps -sys_nice"

echo "== build"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$jobs"

echo "== tests"
(cd build && $no_rt ctest --output-on-failure -j "$jobs" --timeout 600)

echo "== sanitizer tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUINTELL_SANITIZE=ON -DQUINTELL_BENCHMARKS=OFF
cmake --build build-asan -j "$jobs" --target sanitize_tests
(cd build-asan && $no_rt ctest --output-on-failure -j "$jobs" -L sanitize --timeout 900)

echo "== Windows build and tests under Wine"
windows_start=$SECONDS
bash scripts/windows-tests.sh
echo "== Windows build and tests took $((SECONDS - windows_start)) s"

if [ -x scripts/fuzz.sh ]; then
  echo "== fuzz"
  bash scripts/fuzz.sh
fi
echo "== all tests passed"
