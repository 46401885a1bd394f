#!/bin/bash
# SPDX-FileCopyrightText: 2026 The Trellink developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README pictures of the Windows build under wine: the tray menu
# and the settings dialog, on a private X server with a small tray panel
# (wine docks its notification-area icons into it), with Trellink connected
# to the demo peers.
#
#   docs/screenshots/take-windows-screenshots.sh [TRELLINK-EXE [DEMO-PEERS]]
#
# TRELLINK-EXE is the cross-built program (build-windows/build/app/trellink.exe
# by default), DEMO-PEERS the native demo peers (build/tools/trellink-demo-peers
# by default), which write the settings into the wine prefix's local
# application-data folder. The wine prefix is a fresh one in a temporary
# folder. Needs wine, Xvfb, trayer, ImageMagick (import, convert, display),
# xdotool and xwininfo (x11-utils). SHOT_DISPLAY picks the display (:58).
# Writes windows-tray-menu.png and windows-settings.png next to this script
# (or into OUT_DIR).
set -euo pipefail

root=$(realpath "$(dirname "$0")/../..")
program=$(realpath "${1:-$root/build-windows/build/app/trellink.exe}")
peers=$(realpath "${2:-$root/build/tools/trellink-demo-peers}")
[[ -f $program ]] || { echo "$0: no program at $program (./build.sh windows)" >&2; exit 1; }
[[ -x $peers ]] || { echo "$0: no demo peers at $peers (./build.sh build)" >&2; exit 1; }
out_dir=$(realpath "${OUT_DIR:-$(dirname "$0")}")
wine_cmd=$(command -v wine || command -v wine64)

work=$(mktemp -d)
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=${SHOT_DISPLAY:-:58}
# Everything started here, ended in reverse order.
pids=()
cleanup() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  wineserver -k 2>/dev/null || true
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
# The same calm background as the Linux pictures.
convert -size 1024x768 gradient:'#4f7196'-'#9db3c9' "$work/background.png"
timeout 15 display -window root "$work/background.png" || true
trayer --edge top --align right --margin 48 --widthtype pixel --width 64 --height 28 \
  --transparent false --SetDockType true >"$work/trayer.log" 2>&1 &
pids+=($!)
sleep 1

wineboot --init >/dev/null 2>&1 || true
wineserver -w || true
user=$(basename "$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)")
"$peers" --quiet --roc-port 8051 --command-port 31285 --event-port 31286 "$WINEPREFIX/drive_c/users/$user/AppData/Local" >"$work/peers.log" 2>&1 &
pids+=($!)
sleep 2
LANG=en_US.UTF-8 "$wine_cmd" "$program" >"$work/program.log" 2>&1 &
pids+=($!)
sleep "${TRAFFIC_WAIT:-15}"

# The panel holds one icon, ours: click its middle.
read -r width height x y < <(xwininfo -root -tree | awk '/"panel"/ {print; exit}' |
  sed -E 's/.* ([0-9]+)x([0-9]+)\+(-?[0-9]+)\+(-?[0-9]+) .*/\1 \2 \3 \4/')
xdotool mousemove $((x + width - height / 2)) $((y + height / 2)) click 1
sleep 2
timeout 15 import -window root "$work/root.png"
convert "$work/root.png" -crop 330x262+694+0 +repage -strip "$out_dir/windows-tray-menu.png"

# Settings is the fifth entry of the menu.
xdotool key Down Down Down Down Down Return
sleep 3
dialog=$(xwininfo -root -children | awk 'index($0, "\"Settings\": (") {print $1; exit}')
[[ -n $dialog ]] || { echo "$0: no settings dialog" >&2; exit 1; }
timeout 15 import -window "$dialog" "$work/settings.png"
convert "$work/settings.png" -strip "$out_dir/windows-settings.png"
