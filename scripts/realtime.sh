#!/usr/bin/env bash
# Builds the plug-in and its tests without sanitizers, where the real-time probe interposes malloc and the
# mutex lock and the plug-in library may load its engine with its own symbol binding, and runs the tests
# that need both: the plug-in's edge allocating nothing and taking no lock, and the plug-in inside a host
# that exports a Lua of its own. The fork tests run here too: a forked child's allocations are sound only
# with an allocator that takes part in the fork, as glibc's does and the sanitizers' do not. They show
# editors, on a virtual display. So does the exit beside a host thread inside Xlib, whose end the sanitizers'
# own exit does not meet.
set -euo pipefail
cd "$(dirname "$0")/.."
# The build scripts/render-editor.sh installs from (scripts/configure-plain.sh): what it has built of the
# plug-in is not built again, and only the test files of the suites run here are compiled.
build=$(scripts/configure-plain.sh)
export CCACHE_SLOPPINESS=time_macros
cmake --build "$build" --target tw3_tests_shells_vst tw3_tests_foreign_lua -j "$(nproc)"
xvfb-run -a -s "-ac -noreset -screen 0 1280x1024x24" scripts/display-settings.sh ctest --test-dir "$build" --output-on-failure -j "$(nproc)" \
  -R '^(shells_vst\.(PluginRealtime|PluginInstall|PluginFork|PluginForkSites)|tools\.ForeignLuaHost)$'
# Its hundreds of hosts run alone: beside them, the install tests found memory of closed instances not given back.
xvfb-run -a -s "-ac -noreset -screen 0 1280x1024x24" scripts/display-settings.sh ctest --test-dir "$build" --output-on-failure \
  -R '^shells_vst\.PluginExitBesideXlib$'
