#!/usr/bin/env bash
# The same track exported four times in Ardour 7 (headless, Dummy backend): first, again right after, after
# its own notes were played live, and after other notes were played live. Each export must give the first's
# samples. See README.md beside this file ("exports.sh").
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ARDOUR_LUA=${ARDOUR_LUA:-ardour7-lua}
ARDOUR_LIB=${ARDOUR_LIB:-/usr/lib/ardour7}
PLAYER="Realhost Note Player"

usage() {
	cat <<EOF2
usage: $(basename "$0") [options] PLUGIN.so

  -r RATE    session sample rate (default 48000)
  -s SECS    seconds each export renders (default 6)
  -c NOTES   the track's chord (default 60,67), on at 0 s, velocity 100
  -f SECS    when the chord ends (default 4)
  -n NOTES   the other notes, NOTE@ON-OFF,... in seconds (default 48@0-0.2,55@0.4-1.4,62@0.4-1.4)
  -l SECS    how long each live pass runs the engine (default: the export's length + 0.5)
  -k         keep the work folder and print its path
  -h         this help

exit: 0 every export equals the first bit for bit; 5 some differ; 3 the first is silent; 1 error
EOF2
}

RATE=48000 SECS=6 CHORD=60,67 OFF=4 OTHER="48@0-0.2,55@0.4-1.4,62@0.4-1.4" LIVE= KEEP=0
while getopts "r:s:c:f:n:l:kh" opt; do
	case $opt in
	r) RATE=$OPTARG ;;
	s) SECS=$OPTARG ;;
	c) CHORD=$OPTARG ;;
	f) OFF=$OPTARG ;;
	n) OTHER=$OPTARG ;;
	l) LIVE=$OPTARG ;;
	k) KEEP=1 ;;
	h) usage; exit 0 ;;
	*) usage >&2; exit 1 ;;
	esac
done
shift $((OPTIND - 1))
[ $# -eq 1 ] || { usage >&2; exit 1; }
PLUGIN=$(realpath -e "$1") || { echo "no such plug-in: $1" >&2; exit 1; }
LIVE=${LIVE:-$(python3 -c "print($SECS + 0.5)")}
for tool in "$ARDOUR_LUA" sox python3; do
	command -v "$tool" >/dev/null || {
		echo "missing $tool: apt-get install -y --no-install-recommends ardour sox python3" >&2
		exit 1
	}
done

WORK=$(mktemp -d /tmp/realhost-exports.XXXXXX)
cleanup() { [ "$KEEP" = 1 ] || rm -rf "$WORK"; }
trap cleanup EXIT
mkdir -p "$WORK"/{vst,home,cache,out} "$WORK"/cfg/ardour7/scripts
PLUG_LINK="$WORK/vst/$(basename "$PLUGIN")"
ln -s "$PLUGIN" "$PLUG_LINK"
export HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/cfg" XDG_CACHE_HOME="$WORK/cache"
export LXVST_PATH="$WORK/vst"
unset VST_PATH VST3_PATH LADSPA_PATH 2>/dev/null || true

if ! LD_LIBRARY_PATH="$ARDOUR_LIB" timeout 120 "$ARDOUR_LIB/ardour-vst-scanner" -f -v "$PLUG_LINK" \
	>"$WORK/scan.log" 2>&1 || ! ls "$WORK"/cache/ardour7/vst/*.v2i >/dev/null 2>&1; then
	echo "ardour-vst-scanner failed on $PLUGIN:" >&2
	tail -20 "$WORK/scan.log" >&2
	KEEP=1; echo "work folder kept: $WORK" >&2
	exit 1
fi

python3 "$HERE/mknotes.py" --out "$WORK/cfg/ardour7/scripts/rh_noteplayer.lua" --name "$PLAYER" \
	--chord "$CHORD" --off "$OFF" >/dev/null
python3 "$HERE/mknotes.py" --out "$WORK/cfg/ardour7/scripts/rh_otherplayer.lua" --name "$PLAYER Other" \
	--notes "$OTHER" >/dev/null
NSAMPLES=$(python3 -c "print(int(round($SECS * $RATE)))")

set +e
(cd "$WORK" && timeout 600 stdbuf -oL -eL "$ARDOUR_LUA" "$HERE/realhost.lua" exports "$WORK/session" \
	"$PLUG_LINK" "$RATE" "$NSAMPLES" - "$PLAYER" "$LIVE" </dev/null >"$WORK/ardour-exports.log" 2>&1)
rc=$?
set -e
if [ $rc -ne 0 ] || ! grep -q "^RH done exports" "$WORK/ardour-exports.log"; then
	echo "Ardour session script (exports) failed (exit $rc):" >&2
	grep -v 'new MIDI buffer of size' "$WORK/ardour-exports.log" | tail -25 >&2
	KEEP=1; echo "work folder kept: $WORK" >&2
	exit 1
fi
while read -r _ _ name _ _ files; do
	IFS='|' read -r -a chans <<<"$files"
	if [ ${#chans[@]} -gt 1 ]; then m=(-M); else m=(); fi
	sox -V1 "${m[@]}" "${chans[@]}" -e floating-point -b 32 "$WORK/out/$name.wav"
done < <(grep -h '^RH render ' "$WORK/ardour-exports.log")
grep -h '^RH live ' "$WORK/ardour-exports.log" | sed 's/^RH live /live pass: /'
grep -h '^Tarnwell TW-3' "$WORK/ardour-exports.log" | sort | uniq -c || true
set +e
python3 "$HERE/exports_report.py" "$WORK/out" "$RATE"
RC=$?
set -e
[ "$KEEP" = 1 ] && echo "work folder: $WORK"
exit $RC
