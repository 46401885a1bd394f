#!/bin/bash
# Takes the README pictures of the Windows build under wine: the tray menu
# and the settings dialog, on a private X server with a small tray panel
# (wine docks its notification-area icons into it).
#
#   docs/screenshots/take-windows-screenshots.sh BUILD-WINDOWS/build/app/trellink.exe
#
# Runs the program with its default settings in the wine prefix WINEPREFIX
# (default: build-windows/wineprefix beside this repository's root), so the
# menu shows the state while it looks for its peers. Needs Xvfb, trayer,
# ImageMagick (import, convert, display), xdotool and xwininfo (x11-utils).
# SHOT_DISPLAY picks the display (:58). Writes windows-tray-menu.png and
# windows-settings.png next to this script (or into OUT_DIR).
set -euo pipefail

program=$(realpath "${1:?usage: $0 PATH/TO/trellink.exe}")
root=$(cd "$(dirname "$0")/../.." && pwd)
out_dir=$(realpath "${OUT_DIR:-$(dirname "$0")}")
export WINEPREFIX=${WINEPREFIX:-$root/build-windows/wineprefix}
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=${SHOT_DISPLAY:-:58}
wine_cmd=$(command -v wine || command -v wine64)

work=$(mktemp -d)
# Everything started here, ended in reverse order.
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

if xwininfo -root >/dev/null 2>&1; then
  echo "$0: display $DISPLAY is taken; choose another with SHOT_DISPLAY" >&2
  exit 1
fi
Xvfb "$DISPLAY" -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do
  xwininfo -root >/dev/null 2>&1 && break
  sleep 0.1
done
# The same backdrop as the Linux pictures.
convert -size 1024x768 gradient:'#4a6a8e-#8ea8c4' "$work/backdrop.png"
display -window root "$work/backdrop.png"
trayer --edge top --align right --widthtype request --height 28 --transparent false \
  --SetDockType true >"$work/trayer.log" 2>&1 &
pids+=($!)
sleep 1

[ -f "$WINEPREFIX/system.reg" ] || { wineboot --init >/dev/null 2>&1; wineserver -w; }
LANG=en_US.UTF-8 "$wine_cmd" "$program" >"$work/program.log" 2>&1 &
pids+=($!)
# The icon docks once the program is up; under wine that takes a while.
icon=
for _ in $(seq 60); do
  icon=$(xwininfo -root -tree | awk '/ 2[0-9]x2[0-9]\+[0-9]+\+[0-9]+ / && /\+0\+0|\+1\+/ {print $NF}' | head -n 1)
  xwininfo -root -tree | grep -q 'Wine\|wine\|trellink' && [ -n "$icon" ] && break
  sleep 1
done
sleep 3

# The trayer panel sits at the top right; its only icon is ours.
read -r tx ty tw th < <(xwininfo -root -tree | awk '/"panel"/ {print; exit}' |
  sed -E 's/.* ([0-9]+)x([0-9]+)\+(-?[0-9]+)\+(-?[0-9]+) .*/\3 \4 \1 \2/')
xdotool mousemove $((tx + tw / 2)) $((ty + th / 2)) click 1
sleep 2
timeout 15 import -window root "$work/screen.png"
convert "$work/screen.png" -gravity NorthEast -crop 330x260+0+0 +repage -strip \
  "$out_dir/windows-tray-menu.png"

# Settings: the sixth entry (Down five times from the first), then the dialog
# alone.
xdotool key Down Down Down Down Down Down Return
sleep 3
dialog=$(xwininfo -root -tree | awk '/"Settings"/ {print $1; exit}')
timeout 15 import -window "$dialog" "$work/settings.png"
convert "$work/settings.png" -strip "$out_dir/windows-settings.png"
xdotool key Escape
"$wine_cmd" wineboot --end-session >/dev/null 2>&1 || true
