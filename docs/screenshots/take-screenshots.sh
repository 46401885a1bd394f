#!/bin/bash
# SPDX-FileCopyrightText: 2026 The Trellink developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README pictures again: the tray menu (with "Start at login" on),
# the settings dialog and the notification after the peers went away, and the
# layout window, the debug window and the about box in English and in German,
# on a private X server with a small tray panel, with Trellink connected to
# the demo peers. Trellink gets a configuration folder of its own, so that
# "Start at login" writes its entry there and not into yours.
#
#   docs/screenshots/take-screenshots.sh [PROGRAM [PEERS-COMMAND]]
#
# PROGRAM is the built program (build/app/trellink by default). PEERS-COMMAND
# is started before each run of the program with a fresh data folder as its
# last argument; it writes Trellink/Settings.xml into that folder, pointing
# at peers it serves, sends traffic once the program has connected, and is
# ended after the run. By default it is the demo peers built beside the
# program (tools/trellink-demo-peers) on the usual ports, so that the settings
# dialog shows them, with their mismatches (the simulator knows switch w3 as W3
# and signal sg2 as SG2) for the layout window to show; pass another command
# if those ports are taken. Both mismatches are linked in the layout window
# before its picture, each from its own row as a user would (w3 to the W3 the
# simulator reports, sg2 to the SG2 it never reports, typed), so that it shows
# the links and nothing not confirmed; the notification comes after that, as
# it ends the peers.
#
# Needs Xvfb, trayer, ImageMagick (import, convert), xdotool and xwininfo
# (x11-utils). SHOT_DISPLAY picks the display (:57), TRAFFIC_WAIT the seconds
# between the start and the first picture (8). Writes the pictures next to
# this script (or into OUT_DIR).
set -euo pipefail

root=$(realpath "$(dirname "$0")/../..")
program=$(realpath "${1:-$root/build/app/trellink}")
peers=${2:-"$(dirname "$program")/../tools/trellink-demo-peers --quiet --mismatch --roc-port 8051 --command-port 31285 --event-port 31286"}
[[ -x $program ]] || { echo "$0: no program at $program; build it first (./build.sh build)" >&2; exit 1; }
out_dir=$(realpath "${OUT_DIR:-$(dirname "$0")}")
display_number=${SHOT_DISPLAY:-:57}
traffic_wait=${TRAFFIC_WAIT:-8}

work=$(mktemp -d)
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
}
cleanup() {
  stop_started
  rm -rf "$work"
}
trap cleanup EXIT

# The id of the first window of the given size.
window_of_size() {
  xwininfo -root -tree | awk -v size="$1" '$0 ~ " " size "\\+" {print $1; exit}'
}

# Opens the tray menu with a click on the icon; prints the menu's geometry as
# "WIDTH HEIGHT X Y".
open_tray_menu() {
  local icon menu x y
  icon=$(xwininfo -root -tree | awk '/"trellink"/ && / 22x26\+/ {print $NF; exit}')
  # "+1001+1" -> centre of the 22 by 26 icon.
  x=$(echo "$icon" | cut -d+ -f2)
  y=$(echo "$icon" | cut -d+ -f3)
  xdotool mousemove $((x + 11)) $((y + 13)) click 1
  sleep 1
  # The popup is the top-most window of the program (xwininfo lists the
  # top of the stack first).
  menu=$(xwininfo -root -children | awk '/\("trellink" / {print; exit}')
  echo "$menu" | sed -E 's/.* ([0-9]+)x([0-9]+)\+(-?[0-9]+)\+(-?[0-9]+) .*/\1 \2 \3 \4/'
}

# Opens the tray menu and chooses the entry in the given row (counting menu
# items from 0, separators not counted).
choose_from_tray_menu() {
  local row=$1 x y width
  read -r width _ x y < <(open_tray_menu)
  # Rows of 22 pixels below the state line and its separator (36 down for
  # the first); each further separator takes 2 more.
  local offset=$((36 + 22 * row))
  ((row >= 3)) && offset=$((offset + 2))
  ((row >= 10)) && offset=$((offset + 2))
  xdotool mousemove $((x + width / 2)) $((y + offset)) click 1
  sleep 1.5
  # Away from the links, whose underline follows the mouse.
  xdotool mousemove 3 760
  sleep 0.5
}

# The id of the first window with the given title.
window_named() {
  xwininfo -root -children | awk -v title="\"$1\": (" 'index($0, title) {print $1; exit}'
}

# The picture of a window, found by its size (WIDTHxHEIGHT) or its title,
# stripped, as the named file.
shoot_window() {
  local window=$1 name=$2 id
  if [[ $window =~ ^[0-9]+x[0-9]+$ ]]; then
    id=$(window_of_size "$window")
  else
    id=$(window_named "$window")
  fi
  [[ -n $id ]] || { echo "$0: no window $window for $name" >&2; exit 1; }
  timeout 15 import -window "$id" "$work/shot.png"
  convert "$work/shot.png" -strip "$out_dir/$name"
}

# The tray menu, open, with the icon above it: the top right corner of the
# screen.
shoot_tray_menu() {
  open_tray_menu >/dev/null
  timeout 15 import -window root "$work/root.png"
  convert "$work/root.png" -crop 330x284+694+0 +repage -strip "$out_dir/tray-menu.png"
  xdotool key Escape
  sleep 0.5
}

# The notification a lost link brings: the peers end, the next connection
# check finds Rocrail gone, and a few seconds later the tray says so (with an
# XEmbed tray such as trayer's, Qt shows it as a balloon at the icon).
shoot_notification() {
  local peers_pid=$1 i
  kill "$peers_pid" 2>/dev/null || true
  wait "$peers_pid" 2>/dev/null || true
  for i in "${!pids[@]}"; do
    [[ ${pids[i]} == "$peers_pid" ]] && unset 'pids[i]'
  done
  pids=("${pids[@]}")
  sleep 9
  timeout 15 import -window root "$work/root.png"
  convert "$work/root.png" -crop 480x170+544+0 +repage -strip "$out_dir/notification.png"
}

# Links a Rocrail object to a simulator id in the layout window as a user
# does by the keyboard: the filter box finds its row, the context-menu key
# opens the row's menu, whose first entry asks for the id.
link_from_row() {
  local window=$1 roc=$2 vxm=$3
  xdotool mousemove --window "$window" 90 16 click 1 key ctrl+a BackSpace
  xdotool type --delay 50 "$roc"
  sleep 0.5
  # The first row, the only one left.
  xdotool mousemove --window "$window" 60 59 click 1
  sleep 0.3
  xdotool key Menu
  sleep 0.5
  xdotool key Down Return
  sleep 1
  xdotool key ctrl+a
  xdotool type --delay 50 "$vxm"
  xdotool key Return
  sleep 0.5
  xdotool mousemove --window "$window" 90 16 click 1 key ctrl+a BackSpace
  # Away from the table, whose rows show where the mouse is.
  xdotool mousemove 3 760
  sleep 0.5
}

shoot() {
  local lang=$1 suffix=$2
  local data="$work/data$suffix" run="$work/run$suffix"
  mkdir -p "$data" "$run"
  chmod 700 "$run"
  local peers_pid=
  if [[ -n $peers ]]; then
    $peers "$data" >"$work/peers$suffix.log" 2>&1 &
    peers_pid=$!
    pids+=("$peers_pid")
    for _ in $(seq 100); do
      [[ -f $data/Trellink/Settings.xml ]] && break
      sleep 0.1
    done
    [[ -f $data/Trellink/Settings.xml ]] || {
      cat "$work/peers$suffix.log" >&2
      echo "$0: the peers wrote no settings" >&2
      exit 1
    }
  fi
  env XDG_DATA_HOME="$data" XDG_RUNTIME_DIR="$run" XDG_CONFIG_HOME="$work/config$suffix" \
    LANG="$lang" LANGUAGE= LC_ALL= LC_MESSAGES= \
    "$program" >"$work/program$suffix.log" 2>&1 &
  local app=$!
  pids+=("$app")
  sleep "$traffic_wait"

  if [[ -z $suffix ]]; then
    choose_from_tray_menu 7 # Start at login
    shoot_tray_menu
    choose_from_tray_menu 6 # Settings
    shoot_window Settings settings.png
    xdotool key Escape
    sleep 0.5
  fi
  choose_from_tray_menu 3 # Layout
  # The mismatches show once w3 and sg2 are unconfirmed for two seconds.
  sleep 3
  if [[ -n $peers_pid ]]; then
    local layout
    layout=$(window_of_size 1000x560)
    link_from_row "$layout" w3 W3
    link_from_row "$layout" sg2 SG2
    # The simulator answers under its ids.
    sleep 3
  fi
  shoot_window 1000x560 "layout-window$suffix.png"
  # It reaches under the tray, whose icon the next choice clicks.
  xdotool windowunmap "$(window_of_size 1000x560)"
  sleep 0.5
  # Once no window covers the corner; the debug window keeps what it has
  # recorded until then.
  [[ -n $suffix || -z $peers_pid ]] || shoot_notification "$peers_pid"
  choose_from_tray_menu 4 # Debug window
  shoot_window 654x521 "debug-window$suffix.png"
  choose_from_tray_menu 9 # About
  shoot_window 727x359 "about$suffix.png"
}

start_display() {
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
  # A calm background for the tray menu's picture.
  convert -size 1024x768 gradient:'#4f7196'-'#9db3c9' "$work/background.png"
  timeout 15 display -window root "$work/background.png" || true
  trayer --edge top --align right --margin 48 --widthtype pixel --width 64 --height 28 \
    --transparent false --SetDockType true >"$work/trayer.log" 2>&1 &
  pids+=($!)
  sleep 1
}

# A fresh display for each language, so that no tray icon or window of the
# previous run is left over.
export DISPLAY=$display_number
for run in "en_US.UTF-8 " "de_DE.UTF-8 -de"; do
  start_display
  shoot "${run% *}" "${run#* }"
  stop_started
done
