#!/usr/bin/env bash
# Runs a command on the X display DISPLAY names with an XSETTINGS owner there, as a desktop has one:
#   xvfb-run -a -s "..." scripts/display-settings.sh COMMAND...
# JUCE's start asks the display for the theme name and the window scaling factor and, on a display that does
# not say, forks children that run gsettings and dconf, each waited for up to 200 ms: a child of a threaded
# process that allocates before its exec, which under AddressSanitizer may wait for ever on a lock another
# thread held at the fork. The owner (xsettingsd) answers both with a plain GNOME desktop's values, the ones
# the tests' own X servers give (tests/support/bare_x_server.h), and ends with the command.
set -euo pipefail
[ -n "${DISPLAY:-}" ] || { echo "display-settings.sh: no DISPLAY" >&2; exit 2; }
settings=$(mktemp)
said=$(mktemp)
owner=
end() {
  [ -z "$owner" ] || kill "$owner" 2>/dev/null || true
  rm -f "$settings" "$said"
}
trap end EXIT
printf 'Net/ThemeName "Adwaita"\nGdk/WindowScalingFactor 1\n' >"$settings"
xsettingsd -c "$settings" 2>"$said" &
owner=$!
# It says so once the server holds the settings; a minute at most, for a busy machine.
for _ in $(seq 600); do
  grep -q "Took ownership of selection" "$said" && break
  kill -0 "$owner" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "Took ownership of selection" "$said"; then
  cat "$said" >&2
  echo "display-settings.sh: xsettingsd did not take the display's settings (scripts/install-deps.sh installs it)" >&2
  exit 1
fi
status=0
"$@" || status=$?
exit "$status"
