#!/usr/bin/env bash
# Configures the build without sanitizers that scripts/render-editor.sh installs the plug-in from and
# scripts/realtime.sh tests it in, alike for both, so that the plug-in is compiled once; prints its folder
# (build-plain, or TW3_PLAIN_BUILD_DIR). RelWithDebInfo with line tables only, which is all these tests need
# of the debug info and compiles much faster; JUCE linked where scripts/test.sh has built it, which compiles
# it exactly as this build would (JUCE is never instrumented, and the build types are the same); installed
# under the build's install/ folder; of the tests, only the files of the suites scripts/realtime.sh runs.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TW3_PLAIN_BUILD_DIR:-build-plain}
mkdir -p "$build"
prefix=$(realpath "$build")/install
juce=${TW3_TEST_BUILD_DIR:-build-test}/libtw3_juce.a
[ -f "$juce" ] && juce=$(realpath "$juce") || juce=
export CCACHE_SLOPPINESS=time_macros
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTW3_BENCH=OFF -DTW3_LINE_TABLES_ONLY=ON \
  "-DTW3_JUCE_LIBRARY=$juce" -DCMAKE_INSTALL_PREFIX="$prefix" -DTW3_INSTALL_DATA_DIR="$prefix/share" \
  '-DTW3_ONLY_TEST_SUITES=PluginRealtime|PluginInstall|PluginFork|PluginExitBesideXlib|ForeignLuaHost' >/dev/null
echo "$build"
