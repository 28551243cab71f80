#!/usr/bin/env bash
# Builds the fuzz targets with AFL++ (afl-g++: Debian's gcc plugin mode does not load here) and runs each for a bounded time; fails on any crash.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${QUINTELL_FUZZ_SECONDS:-45}
AFL_QUIET=1 CC=afl-gcc CXX=afl-g++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUINTELL_FUZZ=ON -DQUINTELL_BENCHMARKS=OFF > build-fuzz.log 2>&1 || { cat build-fuzz.log; exit 1; }
AFL_QUIET=1 cmake --build build-fuzz -j "$(nproc)" --target fuzzers >> build-fuzz.log 2>&1 || { tail -50 build-fuzz.log; exit 1; }

export AFL_SKIP_CPUFREQ=1 AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1 AFL_NO_UI=1 AFL_NO_AFFINITY=1
status=0
while read -r exe corpus; do
  [ -n "$exe" ] || continue
  name=$(basename "$exe")
  out=build-fuzz/afl-$name
  rm -rf "$out"
  echo "fuzz: $name for ${seconds}s"
  afl-fuzz -i "$corpus" -o "$out" -V "$seconds" -- "$exe" > "$out.log" 2>&1 || { tail -20 "$out.log"; status=1; continue; }
  crashes=$(find "$out" -path '*crashes/id:*' | wc -l)
  execs=$(grep -h '^execs_done' "$out"/*/fuzzer_stats 2>/dev/null | awk '{s+=$3} END {print s+0}')
  echo "fuzz: $name ran $execs inputs, $crashes crashes"
  if [ "$crashes" -gt 0 ]; then find "$out" -path '*crashes/id:*' | head -5; status=1; fi
done < build-fuzz/fuzzers.txt
exit $status
