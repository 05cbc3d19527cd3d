#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each briefly from its committed seed corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${TW3_FUZZ_SECONDS:-5}
build=${TW3_FUZZ_BUILD_DIR:-build-fuzz}
export CCACHE_SLOPPINESS=time_macros
# JUCE is never instrumented, so the harnesses link the library scripts/test.sh has built (same build type and
# standard library) rather than compiling it again.
juce=${TW3_TEST_BUILD_DIR:-build-test}/libtw3_juce.a
[ -f "$juce" ] && juce=$(realpath "$juce") || juce=
# Only the files of our libraries that the harnesses reach are compiled (fuzz/library_sources.cmake). Where
# that list has fallen behind the code, the harnesses are linked with the whole libraries, whose files
# compiled already are not compiled again.
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTW3_FUZZ=ON -DTW3_TESTS=OFF -DTW3_BENCH=OFF -DTW3_FUZZ_TRIM=ON "-DTW3_JUCE_LIBRARY=$juce" >/dev/null
if ! cmake --build "$build" --target tw3_fuzzers -j "$(nproc)"; then
  echo "fuzz.sh: fuzz/library_sources.cmake misses a file the harnesses reach now (named above): building the whole libraries" >&2
  cmake -S . -B "$build" -DTW3_FUZZ_TRIM=OFF >/dev/null
  cmake --build "$build" --target tw3_fuzzers -j "$(nproc)"
fi
for harness in fuzz/*_fuzz.cpp; do
  [ -e "$harness" ] || continue
  name=$(basename "$harness" .cpp)
  seeds=fuzz/corpus/${name%_fuzz}
  work=$(mktemp -d)
  log=$(mktemp)
  if "$build/fuzz/$name" -max_total_time="$seconds" -timeout=20 -print_final_stats=0 "$work" "$seeds" >"$log" 2>&1; then
    echo "$name: $(grep -E '^Done [0-9]+ runs' "$log" || echo 'done')"
  else
    tail -n 80 "$log"
    echo "$name: FAILED"
    exit 1
  fi
  rm -rf "$work" "$log"
done
