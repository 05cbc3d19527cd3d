#!/usr/bin/env bash
# Builds the plug-in and its tests without sanitizers, where the real-time probe interposes malloc and the
# mutex lock and the plug-in library may load its engine with its own symbol binding, and runs the tests
# that need both: the plug-in's edge allocating nothing and taking no lock, and the plug-in inside a host
# that exports a Lua of its own. The fork tests run here too: a forked child's allocations are sound only
# with an allocator that takes part in the fork, as glibc's does and the sanitizers' do not. They show
# editors, on a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${TW3_REALTIME_BUILD_DIR:-build-realtime}
export CCACHE_SLOPPINESS=time_macros
# The sanitizer build compiles JUCE exactly as this one would (JUCE is never instrumented): link its library
# where scripts/test.sh has built it.
juce=${TW3_TEST_BUILD_DIR:-build-test}/libtw3_juce.a
[ -f "$juce" ] && juce=$(realpath "$juce") || juce=
# Only the test files of the suites run here are compiled.
# Line tables are all these tests need of the debug info, and they compile much faster.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTW3_BENCH=OFF -DTW3_LINE_TABLES_ONLY=ON \
  "-DTW3_JUCE_LIBRARY=$juce" \
  '-DTW3_ONLY_TEST_SUITES=PluginRealtime|PluginInstall|PluginFork|ForeignLuaHost' >/dev/null
cmake --build "$build" --target tw3_tests_shells_vst tw3_tests_foreign_lua -j "$(nproc)"
xvfb-run -a -s "-ac -noreset -screen 0 1280x1024x24" scripts/display-settings.sh ctest --test-dir "$build" --output-on-failure -j "$(nproc)" \
  -R '^(shells_vst\.(PluginRealtime|PluginInstall|PluginFork|PluginForkSites)|tools\.ForeignLuaHost)$'
