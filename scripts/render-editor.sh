#!/usr/bin/env bash
# Renders the installed plug-in's editor at its default state into docs/editor.png, the README's picture:
# the build without sanitizers that scripts/realtime.sh tests (scripts/configure-plain.sh) is made and
# installed under its install/ folder, and tw3_test_host shows the editor in its own window on a virtual X
# display and captures it. The text is drawn in the fonts of
# docs/fonts.conf only (Debian's DejaVu), whatever else the machine has, so the picture is the same anywhere.
#   scripts/render-editor.sh           writes docs/editor.png
#   scripts/render-editor.sh --check   renders afresh and compares with docs/editor.png; fails when more than
#                                      0.1 % of the pixels lie more than 10 % apart in colour (ImageMagick's
#                                      fuzz distance), room for antialiased edges to come out a shade apart
# Run it whenever the panel changes.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-write}
case "$mode" in write | --check) ;; *)
  echo "usage: scripts/render-editor.sh [--check]" >&2
  exit 2
  ;;
esac

scripts/install-deps.sh
# A virtual display of its own, which tells JUCE the desktop's settings as a desktop does
# (scripts/display-settings.sh).
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-noreset -screen 0 1280x1024x24" scripts/display-settings.sh "$0" "$@"
fi
export CCACHE_SLOPPINESS=time_macros
build=$(scripts/configure-plain.sh)
prefix=$(realpath "$build")/install
# What the install takes, and the host.
cmake --build "$build" -j "$(nproc)" --target tarnwell_tw3_vst tarnwell_tw3_engine tarnwell_tw3_standalone \
  tw3_test_host_program
cmake --install "$build" >/dev/null
plugin="$prefix/lib/vst/libtarnwell_tw3_vst.so"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The installed scripts, not a developer's tree.
unset QEL_LOAD_FROM_BUILD_DIRECTORY PROGRAMFILES
# fontconfig reads only the tree's font file, and the framework's own font scan only its folder.
export FONTCONFIG_FILE="$PWD/docs/fonts.conf"
JUCE_FONT_PATH=$(sed -n 's:.*<dir>\(.*\)</dir>.*:\1:p' "$FONTCONFIG_FILE")
export JUCE_FONT_PATH
"$build/tools/tw3_test_host" --editor "$plugin" 3 --capture "$work/editor.ppm"

if [ "$mode" = write ]; then
  convert "$work/editor.ppm" -strip docs/editor.png
  echo "docs/editor.png: $(identify -format '%w x %h' docs/editor.png)"
  exit 0
fi
differing=$(compare -metric AE -fuzz 10% "$work/editor.ppm" docs/editor.png null: 2>&1 || true)
pixels=$(identify -format '%[fx:w*h]' docs/editor.png)
allowed=$((pixels / 1000))
if ! [[ "$differing" =~ ^[0-9]+$ ]] || [ "$differing" -gt "$allowed" ]; then
  echo "docs/editor.png is not the editor: $differing pixels differ (at most $allowed may)" >&2
  exit 1
fi
echo "docs/editor.png matches the editor ($differing of $pixels pixels differ)"
