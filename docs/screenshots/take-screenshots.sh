#!/bin/bash
# SPDX-FileCopyrightText: 2026 The Trellink developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README pictures of the Linux program again, each in English and
# in German (the German file names end in -de): the tray menu (with "Start at
# login" on), the settings dialog, the layout window with its links, the
# debug window, the about box, the licence and the notices windows, and the
# notification after the peers went away, on a private X server with a small
# tray panel; a confirmation box in German (Ja/Nein, Qt's own buttons); the
# layout window again at QT_SCALE_FACTOR=2 on a 1280x800 screen; and the
# status window, which stands in for the tray icon when there is no tray (the
# same X server without the panel). Trellink is connected to the demo peers
# and gets a configuration folder of its own each time, so that "Start at
# login" writes its entry there and not into yours.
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
# the links and nothing not confirmed; the German confirmation box is the one
# "Link all that differ only in letter case or spaces" asks, answered No. The
# notification comes after the layout window, as it ends the peers; the debug
# window keeps what it recorded until then.
#
# Needs Xvfb, trayer, ImageMagick (import, convert, display), xdotool and
# xwininfo (x11-utils). SHOT_DISPLAY picks the display (:57), TRAFFIC_WAIT the
# seconds between the start and the first picture (8). Writes the pictures
# next to this script (or into OUT_DIR); a picture over 150 KB is reduced to
# 256 colours.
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

# The window titles the pictures are found by, in both languages.
declare -A title_en=(
  [settings]="Settings" [layout]="Layout" [debug]="Debug window" [about]="About Trellink"
  [licence]="Trellink licence" [notices]="Software contained in Trellink" [confirm]="Link ids"
  [status]="Trellink"
)
declare -A title_de=(
  [settings]="Einstellungen" [layout]="Anlage" [debug]="Debug-Fenster" [about]="Über Trellink"
  [licence]="Lizenz von Trellink" [notices]="In Trellink enthaltene Software"
  [confirm]="Ids verknüpfen" [status]="Trellink"
)
# Set by each run: the language ("en" or "de"), the suffix of its file names
# and the scale factor its pixel offsets are multiplied by.
language=en suffix='' scale=1

title_of() {
  if [[ $language == de ]]; then echo "${title_de[$1]}"; else echo "${title_en[$1]}"; fi
}

# The id of the visible window with the given title (of the kind named in
# the tables above), once it is there; empty after ten seconds without.
window_of() {
  local title id=
  title=$(title_of "$1")
  for _ in $(seq 50); do
    id=$(xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null | head -n 1) || true
    [[ -n $id ]] && break
    sleep 0.2
  done
  echo "$id"
}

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

# Opens the tray menu with a click on the icon; prints the menu's geometry as
# "WIDTH HEIGHT X Y".
open_tray_menu() {
  local icon menu width x y
  # The icon is as high as the panel allows (26) and 22 pixels wide at 1x,
  # 44 at 2x.
  icon=$(xwininfo -root -tree | awk '/"trellink"/ && / [0-9]+x26\+/ {print $(NF - 1), $NF; exit}')
  [[ -n $icon ]] || { echo "$0: no tray icon" >&2; exit 1; }
  # "22x26+0+0 +1001+1" -> centre of the icon.
  width=$(echo "$icon" | cut -dx -f1)
  x=$(echo "$icon" | cut -d' ' -f2 | cut -d+ -f2)
  y=$(echo "$icon" | cut -d' ' -f2 | cut -d+ -f3)
  xdotool mousemove $((x + width / 2)) $((y + 13)) click 1
  sleep 1
  # The popup is the top-most window of the program (xwininfo lists the
  # top of the stack first).
  menu=$(xwininfo -root -children | awk '/\("trellink" / {print; exit}')
  echo "$menu" | sed -E 's/.* ([0-9]+)x([0-9]+)\+(-?[0-9]+)\+(-?[0-9]+) .*/\1 \2 \3 \4/'
}

# Opens the tray menu and chooses the entry in the given row (counting menu
# items from 0 below the state line, separators not counted).
choose_from_tray_menu() {
  local row=$1 x y width height
  read -r width height x y < <(open_tray_menu)
  # Counted from the menu's bottom edge: the state line above the rows
  # wraps a long state (the peers' failure) into several lines. Exit, row
  # 10, is 10 pixels above the edge, each row above it 22 more; the two
  # separators above it take 2 more each.
  local offset=$((10 + 22 * (10 - row)))
  ((row < 10)) && offset=$((offset + 2))
  ((row < 3)) && offset=$((offset + 2))
  xdotool mousemove $((x + width / 2)) $((y + height - offset * scale)) click 1
  sleep 1.5
  # Away from the links, whose underline follows the mouse.
  xdotool mousemove 3 $((screen_height - 8))
  sleep 0.5
}

# The picture of a window (of a kind named in the tables above) as the named
# file.
shoot_window() {
  local kind=$1 name=$2 id
  id=$(window_of "$kind")
  [[ -n $id ]] || { echo "$0: no window \"$(title_of "$kind")\" for $name" >&2; exit 1; }
  timeout 15 import -window "$id" "$work/shot.png"
  save_picture "$work/shot.png" "$name"
}

# The tray menu, open, with the icon above it: the top right corner of the
# screen.
shoot_tray_menu() {
  open_tray_menu >/dev/null
  timeout 15 import -window root "$work/root.png"
  convert "$work/root.png" -crop 330x284+694+0 +repage "$work/crop.png"
  save_picture "$work/crop.png" "tray-menu$suffix.png"
  xdotool key Escape
  sleep 0.5
}

# Ends the peers and takes them off the list.
end_peers() {
  local peers_pid=$1 i
  kill "$peers_pid" 2>/dev/null || true
  wait "$peers_pid" 2>/dev/null || true
  for i in "${!pids[@]}"; do
    [[ ${pids[i]} == "$peers_pid" ]] && unset 'pids[i]'
  done
  pids=("${pids[@]}")
}

# The notification a lost link brings: the peers end, the next connection
# check finds Rocrail gone, and a few seconds later the tray says so (with an
# XEmbed tray such as trayer's, Qt shows it as a balloon at the icon).
shoot_notification() {
  end_peers "$1"
  sleep 9
  timeout 15 import -window root "$work/root.png"
  convert "$work/root.png" -crop 480x170+544+0 +repage "$work/crop.png"
  save_picture "$work/crop.png" "notification$suffix.png"
  # The balloon goes with a click, and leaves the icon free.
  sleep 8
}

# Links a Rocrail object to a simulator id in the layout window as a user
# does by the keyboard: the filter box finds its row, the context-menu key
# opens the row's menu, whose first entry asks for the id.
link_from_row() {
  local window=$1 roc=$2 vxm=$3
  xdotool mousemove --window "$window" $((90 * scale)) $((16 * scale)) click 1 key ctrl+a BackSpace
  xdotool type --delay 50 "$roc"
  sleep 0.5
  # The first row, the only one left; at twice the size the window is
  # narrow, and the link buttons take a row of their own above the table.
  local first_row=59
  ((scale == 1)) || first_row=85
  xdotool mousemove --window "$window" $((60 * scale)) $((first_row * scale)) click 1
  sleep 0.3
  xdotool key Menu
  sleep 0.5
  xdotool key Down Return
  sleep 1
  xdotool key ctrl+a
  xdotool type --delay 50 "$vxm"
  xdotool key Return
  sleep 0.5
  xdotool mousemove --window "$window" $((90 * scale)) $((16 * scale)) click 1 key ctrl+a BackSpace
  # Away from the table, whose rows show where the mouse is.
  xdotool mousemove 3 $((screen_height - 8))
  sleep 0.5
}

# The box "Link all that differ only in letter case or spaces" asks (w3 and
# W3 differ so), answered No.
shoot_confirmation() {
  local layout=$1 box
  xdotool windowactivate --sync "$layout" 2>/dev/null || xdotool windowfocus --sync "$layout"
  # Its key is A in both languages.
  xdotool key alt+a
  box=$(window_of confirm)
  [[ -n $box ]] || { echo "$0: no confirmation box" >&2; exit 1; }
  sleep 0.5
  timeout 15 import -window "$box" "$work/shot.png"
  save_picture "$work/shot.png" "confirm$suffix.png"
  xdotool key Escape
  sleep 0.5
}

# Starts the peers on a fresh data folder and the program in the given
# language; started_peers is the peers' process id (empty without peers).
start_program() {
  local lang=$1 name=$2
  local data="$work/data-$name" run="$work/run-$name"
  mkdir -p "$data" "$run"
  chmod 700 "$run"
  local peers_pid=
  if [[ -n $peers ]]; then
    $peers "$data" >"$work/peers-$name.log" 2>&1 &
    peers_pid=$!
    pids+=("$peers_pid")
    for _ in $(seq 100); do
      [[ -f $data/Trellink/Settings.xml ]] && break
      sleep 0.1
    done
    [[ -f $data/Trellink/Settings.xml ]] || {
      cat "$work/peers-$name.log" >&2
      echo "$0: the peers wrote no settings" >&2
      exit 1
    }
  fi
  env XDG_DATA_HOME="$data" XDG_RUNTIME_DIR="$run" XDG_CONFIG_HOME="$work/config-$name" \
    LANG="$lang" LANGUAGE= LC_ALL= LC_MESSAGES= QT_SCALE_FACTOR="$scale" \
    "$program" >"$work/program-$name.log" 2>&1 &
  pids+=($!)
  sleep "$traffic_wait"
  started_peers=$peers_pid
}

# Opens the layout window from the tray and links both mismatches;
# layout_window is its id. In German at 1x the confirmation box is taken
# first.
open_layout() {
  local layout
  choose_from_tray_menu 3 # Layout
  # The mismatches show once w3 and sg2 are unconfirmed for two seconds.
  sleep 3
  layout=$(window_of layout)
  [[ -n $layout ]] || { echo "$0: no layout window" >&2; exit 1; }
  if [[ -n $started_peers ]]; then
    [[ $language == de && $scale == 1 ]] && shoot_confirmation "$layout"
    link_from_row "$layout" w3 W3
    link_from_row "$layout" sg2 SG2
    # The simulator answers under its ids.
    sleep 3
  fi
  layout_window=$layout
}

# Every window at 1x, with the tray.
shoot_all() {
  start_program "$1" "all$suffix"
  choose_from_tray_menu 7 # Start at login
  shoot_tray_menu
  choose_from_tray_menu 6 # Settings
  shoot_window settings "settings$suffix.png"
  xdotool key Escape
  sleep 0.5
  open_layout
  shoot_window layout "layout-window$suffix.png"
  # It reaches under the tray, whose icon the next choices click.
  xdotool windowunmap "$layout_window"
  sleep 0.5
  # Once no window covers the corner.
  [[ -z $started_peers ]] || shoot_notification "$started_peers"
  choose_from_tray_menu 4 # Debug window
  shoot_window debug "debug-window$suffix.png"
  xdotool windowunmap "$(window_of debug)"
  choose_from_tray_menu 9 # About
  shoot_window about "about$suffix.png"
  # The licence text's links, reached by the keyboard: the first is the
  # licence, the second the notices.
  local about
  about=$(window_of about)
  xdotool windowfocus --sync "$about" key Tab Tab Tab Return
  shoot_window licence "licence$suffix.png"
  xdotool windowunmap "$(window_of licence)"
  xdotool windowfocus --sync "$about" key Tab Return
  shoot_window notices "notices$suffix.png"
}

# The layout window at twice the size, with the tray.
shoot_scaled() {
  start_program "$1" "scaled$suffix"
  open_layout
  shoot_window layout "layout-window-2x$suffix.png"
}

# The status window: no tray.
shoot_status() {
  start_program "$1" "status$suffix"
  shoot_window status "status-window$suffix.png"
}

# A fresh display for each run, so that no tray icon or window of the
# previous run is left over.
start_display() {
  local size=$1 tray=$2
  screen_height=${size#*x}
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
  # A calm background for the tray menu's picture.
  convert -size "$size" gradient:'#4f7196'-'#9db3c9' "$work/background.png"
  timeout 15 display -window root "$work/background.png" || true
  if [[ $tray == tray ]]; then
    trayer --edge top --align right --margin 48 --widthtype pixel --width 64 --height 28 \
      --transparent false --SetDockType true >"$work/trayer.log" 2>&1 &
    pids+=($!)
    sleep 1
  fi
}

export DISPLAY=$display_number
started_peers='' layout_window='' screen_height=768
for run in "en en_US.UTF-8 " "de de_DE.UTF-8 -de"; do
  read -r language lang suffix <<<"$run"
  suffix=${suffix:-}
  scale=1
  start_display 1024x768 tray
  shoot_all "$lang"
  stop_started
  scale=2
  start_display 1280x800 tray
  shoot_scaled "$lang"
  stop_started
  scale=1
  start_display 1024x768 notray
  shoot_status "$lang"
  stop_started
done
