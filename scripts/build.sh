#!/usr/bin/env bash
# Installs the dependencies, builds everything (Release, benchmarks included), installs the plug-in with the
# product scripts under build/install, and plays a chord through it into build/demo.wav.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
export CCACHE_SLOPPINESS=time_macros
prefix="$PWD/build/install"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DTW3_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DTW3_INSTALL_DATA_DIR="$prefix/share"
cmake --build build -j "$(nproc)"
cmake --install build >/dev/null
plugin="$prefix/lib/vst/libtarnwell_tw3_vst.so"
build/tools/tw3_test_host "$plugin" build/demo.wav 3 57 60 64 67
echo
echo "The VST 2.x instrument:  $plugin (with tarnwell_tw3_engine.bin beside it)"
echo "A C major chord from it: build/demo.wav"
echo "Render your own:         build/tools/tw3_test_host <plugin.so> <out.wav> [seconds] [note...]"
echo "See its editor:          build/tools/tw3_test_host --editor <plugin.so> [seconds]"
echo "Benchmarks:              build/bench/tw3_bench"
