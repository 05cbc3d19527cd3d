#!/usr/bin/env bash
# Installs the dependencies, builds with AddressSanitizer and UBSan, and runs every test on a virtual X display.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=${TW3_TEST_BUILD_DIR:-build-test}
export CCACHE_SLOPPINESS=time_macros
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTW3_SANITIZE=ON -DTW3_BENCH=OFF
cmake --build "$build" -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"
# The editor's tests open windows: they get a virtual display of their own. Like a desktop's, it does not reset
# when its last client leaves, and it lets every local client in: a client that once failed to find the
# display's cookie was refused, which is no fault of the program under test.
xvfb-run -a -s "-ac -noreset -screen 0 1280x1024x24" scripts/display-settings.sh ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
