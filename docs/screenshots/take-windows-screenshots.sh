#!/bin/bash
# SPDX-FileCopyrightText: 2026 The Trellink developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README pictures of the Windows build under wine: the tray menu
# and the settings dialog in English and in German (the German file names end
# in -de), on a private X server with a small tray panel (wine docks its
# notification-area icons into it), and the layout window in German with
# Windows scaling the screen to 150 % and to 200 % (wine's dots per inch, 144
# and 192, on a 1920x1080 screen), with Trellink connected to the demo peers
# and their mismatches (the simulator knows switch w3 as W3 and signal sg2 as
# SG2).
#
#   docs/screenshots/take-windows-screenshots.sh [TRELLINK-EXE [DEMO-PEERS]]
#
# TRELLINK-EXE is the cross-built program (build-windows/build/app/trellink.exe
# by default), DEMO-PEERS the native demo peers (build/tools/trellink-demo-peers
# by default), which write the settings into the wine prefix's local
# application-data folder, afresh for each run. The wine prefix is a fresh one
# in a temporary folder. Needs wine, Xvfb, trayer, ImageMagick (import,
# convert, display), xdotool and xwininfo (x11-utils). SHOT_DISPLAY picks the
# display (:58), TRAFFIC_WAIT the seconds between the start and the first
# picture (15). Writes windows-tray-menu.png, windows-settings.png (each also
# with -de), windows-layout-150-de.png and windows-layout-200-de.png next to
# this script (or into OUT_DIR); a picture over 150 KB is reduced to 256
# colours.
set -euo pipefail

root=$(realpath "$(dirname "$0")/../..")
program=$(realpath "${1:-$root/build-windows/build/app/trellink.exe}")
peers=$(realpath "${2:-$root/build/tools/trellink-demo-peers}")
[[ -f $program ]] || { echo "$0: no program at $program (./build.sh windows)" >&2; exit 1; }
[[ -x $peers ]] || { echo "$0: no demo peers at $peers (./build.sh build)" >&2; exit 1; }
out_dir=$(realpath "${OUT_DIR:-$(dirname "$0")}")
wine_cmd=$(command -v wine || command -v wine64)
traffic_wait=${TRAFFIC_WAIT:-15}

work=$(mktemp -d)
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=${SHOT_DISPLAY:-:58}
# Everything started here, ended in reverse order; a process is taken off the
# list once it has been waited for, so no stale id is ever signalled.
pids=()
stop_started() {
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  pids=()
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
}
cleanup() {
  stop_started
  rm -rf "$work"
}
trap cleanup EXIT

# Writes the picture, stripped, as the named file; one over 150 KB in 256
# colours (without dithering, so that texts stay sharp).
save_picture() {
  local from=$1 name=$2
  convert "$from" -strip "$out_dir/$name"
  if (($(stat -c %s "$out_dir/$name") > 150000)); then
    convert "$from" -strip -dither None -colors 256 "$out_dir/$name"
  fi
  echo "$out_dir/$name"
}

# The id of the visible window with the given title, once it is there; empty
# after fifteen seconds without.
window_named() {
  local id=
  for _ in $(seq 75); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1) || true
    [[ -n $id ]] && break
    sleep 0.2
  done
  echo "$id"
}

# The picture of the window with the given title as the named file.
shoot_window() {
  local title=$1 name=$2 id
  id=$(window_named "$title")
  [[ -n $id ]] || { echo "$0: no window \"$title\" for $name" >&2; exit 1; }
  # Mapped before it is painted.
  sleep 2
  timeout 15 import -window "$id" "$work/shot.png"
  save_picture "$work/shot.png" "$name"
}

# A display of the given size with the tray panel, and a wine session on it
# at the given dots per inch.
start_session() {
  local size=$1 dpi=$2
  if xwininfo -root >/dev/null 2>&1; then
    echo "$0: display $DISPLAY is taken; choose another with SHOT_DISPLAY" >&2
    exit 1
  fi
  Xvfb "$DISPLAY" -screen 0 "${size}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do
    xwininfo -root >/dev/null 2>&1 && break
    sleep 0.1
  done
  # The same calm background as the Linux pictures.
  convert -size "$size" gradient:'#4f7196'-'#9db3c9' "$work/background.png"
  timeout 15 display -window root "$work/background.png" || true
  trayer --edge top --align right --margin 48 --widthtype pixel --width 64 --height 28 \
    --transparent false --SetDockType true >"$work/trayer.log" 2>&1 &
  pids+=($!)
  sleep 1
  if [[ ! -d $WINEPREFIX ]]; then
    wineboot --init >/dev/null 2>&1 || true
    wineserver -w || true
  fi
  # What Windows' display settings call the scale: 96 dots per inch are
  # 100 %.
  "$wine_cmd" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
    >/dev/null 2>&1
  wineserver -w || true
}

# Starts the peers on a fresh settings folder and the program in the given
# language.
start_program() {
  local lang=$1 user local_data
  user=$(basename "$(find "$WINEPREFIX/drive_c/users" -mindepth 1 -maxdepth 1 -type d ! -name Public | head -n 1)")
  local_data=$WINEPREFIX/drive_c/users/$user/AppData/Local
  rm -rf "$local_data/Trellink"
  "$peers" --quiet --mismatch --roc-port 8051 --command-port 31285 --event-port 31286 \
    "$local_data" >"$work/peers.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do
    [[ -f $local_data/Trellink/Settings.xml ]] && break
    sleep 0.1
  done
  [[ -f $local_data/Trellink/Settings.xml ]] || {
    cat "$work/peers.log" >&2
    echo "$0: the peers wrote no settings" >&2
    exit 1
  }
  LANG=$lang LC_ALL=$lang "$wine_cmd" "$program" >"$work/program.log" 2>&1 &
  pids+=($!)
  sleep "$traffic_wait"
}

# Opens the tray menu with a click on the icon: the panel holds one icon,
# ours, at its right end. Prints the menu's geometry as "WIDTH HEIGHT X Y".
open_tray_menu() {
  local width height x y
  read -r width height x y < <(xwininfo -root -tree | awk '/"panel"/ {print; exit}' |
    sed -E 's/.* ([0-9]+)x([0-9]+)\+(-?[0-9]+)\+(-?[0-9]+) .*/\1 \2 \3 \4/')
  xdotool mousemove $((x + width - height / 2)) $((y + height / 2)) click 1
  sleep 2
  # The popup is the top-most window of the program.
  xwininfo -root -children | awk '/\("trellink.exe" / {print; exit}' |
    sed -E 's/.* ([0-9]+)x([0-9]+)\+(-?[0-9]+)\+(-?[0-9]+) .*/\1 \2 \3 \4/'
}

# The tray menu and the settings dialog in one language.
shoot_menu_and_settings() {
  local lang=$1 suffix=$2 settings=$3 width height x y
  start_session 1024x768 96
  start_program "$lang"
  read -r width height x y < <(open_tray_menu)
  # From a little left of the menu to the screen's right edge, and a little
  # below it: the icon above the menu shows.
  local left=$((x - 24))
  timeout 15 import -window root "$work/root.png"
  convert "$work/root.png" -crop "$((1024 - left))x$((y + height + 24))+$left+0" +repage \
    "$work/crop.png"
  save_picture "$work/crop.png" "windows-tray-menu$suffix.png"
  # The entry's key: S&ettings, &Einstellungen.
  xdotool key e
  shoot_window "$settings" "windows-settings$suffix.png"
  stop_started
}

# The layout window in German at the given scale (in per cent), both
# mismatches linked from their rows as a user would, by the keyboard.
shoot_scaled_layout() {
  local percent=$1 scale_x2=$(($1 / 50)) layout
  start_session 1920x1080 $((96 * percent / 100))
  start_program de_DE.UTF-8
  open_tray_menu >/dev/null
  # The entry's key: An&lage.
  xdotool key l
  # The mismatches show once w3 and sg2 are unconfirmed for two seconds.
  sleep 3
  layout=$(window_named Anlage)
  [[ -n $layout ]] || { echo "$0: no layout window" >&2; exit 1; }
  local roc vxm
  for pair in "w3 W3" "sg2 SG2"; do
    read -r roc vxm <<<"$pair"
    # The filter box, then the first row, the only one left; the
    # context-menu key opens the row's menu, whose first entry asks for the
    # id. Pixel offsets are at 1x, here scaled by percent / 100.
    xdotool mousemove --window "$layout" $((45 * scale_x2)) $((8 * scale_x2)) click 1 \
      key ctrl+a BackSpace
    xdotool type --delay 50 "$roc"
    sleep 0.5
    xdotool mousemove --window "$layout" $((30 * scale_x2)) $((30 * scale_x2)) click 1
    sleep 0.3
    xdotool key Menu
    sleep 0.5
    xdotool key Down Return
    sleep 1.5
    xdotool key ctrl+a
    xdotool type --delay 50 "$vxm"
    xdotool key Return
    sleep 0.5
  done
  xdotool mousemove --window "$layout" $((45 * scale_x2)) $((8 * scale_x2)) click 1 \
    key ctrl+a BackSpace
  xdotool mousemove 3 1070
  # The simulator answers under its ids.
  sleep 3
  shoot_window Anlage "windows-layout-$percent-de.png"
  stop_started
}

shoot_menu_and_settings en_US.UTF-8 "" Settings
shoot_menu_and_settings de_DE.UTF-8 -de Einstellungen
shoot_scaled_layout 150
shoot_scaled_layout 200
