#!/usr/bin/env bash
# exports.sh on docs/brass.md's route: a copy of the product's scripts whose graph is the route (the plug-in
# tests' fixture), with its pitch correction at each value given, PROGRAMFILES naming the copy.
#   brass_exports.sh PLUGIN.so [RATE [CORRECT_PITCH...]]     (defaults: 48000, 1 and 0)
# Any further exports.sh options go in EXPORTS_OPTIONS.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SOURCE=$(cd "$HERE/../.." && pwd)
[ $# -ge 1 ] || { sed -n '2,5p' "$0" >&2; exit 1; }
PLUGIN=$1
RATE=${2:-48000}
shift $(($# >= 2 ? 2 : 1))
SETTINGS=("$@")
[ ${#SETTINGS[@]} -gt 0 ] || SETTINGS=(1 0)

ROOT=$(mktemp -d /tmp/brass-exports.XXXXXX)
trap 'rm -rf "$ROOT"' EXIT
PRODUCT="$ROOT/Velmora/Tarnwell TW-3"
mkdir -p "$PRODUCT"
cp "$SOURCE"/lua/*.lua "$PRODUCT/"
export PROGRAMFILES=$ROOT
unset QEL_LOAD_FROM_BUILD_DIRECTORY 2>/dev/null || true
status=0
for setting in "${SETTINGS[@]}"; do
	sed "s/'correct_pitch', 1)/'correct_pitch', $setting)/" "$SOURCE/tests/shells_vst/fixtures/brass_route_graph.lua" \
		>"$PRODUCT/tarnwell_tw3_graph.lua"
	grep -q "'correct_pitch', $setting)" "$PRODUCT/tarnwell_tw3_graph.lua" || { echo "no correct_pitch line" >&2; exit 1; }
	echo "== correct_pitch $setting, $RATE Hz"
	# shellcheck disable=SC2086
	"$HERE/exports.sh" -r "$RATE" ${EXPORTS_OPTIONS:-} "$PLUGIN" || status=$?
done
exit $status
