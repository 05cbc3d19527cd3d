#!/usr/bin/env bash
# The font lookup and the README's picture on a desktop that has more fonts than DejaVu: installs Noto,
# Liberation and URW (OpenType faces with Type 1 copies of the same families beside them), then runs the
# font tests and the editor's tests in the test build of scripts/test.sh (the lookup must follow what
# fontconfig answers there, the picture must not change) and checks the picture against a fresh render of
# the installed plug-in.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --desktop-fonts
build=${TW3_TEST_BUILD_DIR:-build-test}
export CCACHE_SLOPPINESS=time_macros
cmake --build "$build" -j "$(nproc)" --target tw3_tests_ui tw3_tests_tools
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp"
xvfb-run -a -s "-ac -noreset -screen 0 1280x1024x24" scripts/display-settings.sh ctest --test-dir "$build" --output-on-failure \
  -R '^(ui\..*Font.*|tools\.(ProductEditor|ReadmePicture))$'
scripts/render-editor.sh --check
