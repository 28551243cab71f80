#!/usr/bin/env bash
# The Windows build, cross-compiled with mingw-w64, and its tests under Wine: one more configure
# of the same tree. Run by scripts/test.sh after scripts/setup.sh. QUINTELL_WINDOWS_LIBRARIES may
# name a folder outside the checkout for the libraries, so that fresh clones share them.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}

# The libraries built from Debian's source packages: once, and reused by every later run.
libraries=${QUINTELL_WINDOWS_LIBRARIES:-$PWD/build-windows-libraries}
libraries_start=$SECONDS
bash scripts/windows-libraries.sh "$libraries"
echo "windows-tests: libraries ready in $((SECONDS - libraries_start)) s"

cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUINTELL_WINDOWS_LIBRARIES="$libraries"
cmake --build build-windows -j "$jobs"

# A fresh Wine prefix for every run, so that no earlier run's registry or files count. Wine's
# own noise stays off, and it is asked not to offer its Mono and Gecko installers.
prefix=$(mktemp -d /tmp/quintell-wine.XXXXXX)
trap 'rm -rf "$prefix"' EXIT
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export jobs
# One X server for the whole run; the prefix is made before the tests start in parallel, and the
# run ends only when every Wine process has.
xvfb-run -a bash -c '
  /usr/lib/wine/wine64 wineboot --init </dev/null
  /usr/lib/wine/wineserver -w
  status=0
  (cd build-windows && ctest --output-on-failure -j "$jobs" -L windows --timeout 600 </dev/null) || status=$?
  /usr/lib/wine/wineserver -w
  exit $status'
