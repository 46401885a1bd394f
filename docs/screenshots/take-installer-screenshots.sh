#!/bin/bash
# SPDX-FileCopyrightText: 2026 The Trellink developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README pictures of the Windows installer's licence page, its first
# page, in English and in German, under wine on a private X server.
#
#   docs/screenshots/take-installer-screenshots.sh [SETUP-EXE]
#
# SETUP-EXE is the installer (dist/Trellink-<version>-win64-setup.exe by
# default). Nothing is installed: the installer is ended on its first page.
# Needs wine, Xvfb, ImageMagick (import, convert), xdotool and xwininfo
# (x11-utils). SHOT_DISPLAY picks the display (:59). Writes
# installer-licence.png and installer-licence-de.png next to this script (or
# into OUT_DIR).
set -euo pipefail

root=$(realpath "$(dirname "$0")/../..")
setup=${1:-$(ls "$root"/dist/Trellink-*-win64-setup.exe 2>/dev/null | head -n 1)}
[[ -f $setup ]] || { echo "$0: no installer (./build.sh windows)" >&2; exit 1; }
setup=$(realpath "$setup")
out_dir=$(realpath "${OUT_DIR:-$(dirname "$0")}")
wine_cmd=$(command -v wine || command -v wine64)

work=$(mktemp -d)
export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=${SHOT_DISPLAY:-:59}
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
wineboot --init >/dev/null 2>&1 || true
wineserver -w || true

# shoot <LANG> <file>: the installer in that language, its window alone.
shoot() {
  LANG=$1 LC_ALL=$1 "$wine_cmd" "$setup" >"$work/setup.log" 2>&1 &
  local pid=$! window=
  for _ in $(seq 60); do
    window=$(xdotool search --name 'Trellink [0-9]' 2>/dev/null | head -n 1) && [ -n "$window" ] && break
    sleep 1
  done
  [ -n "$window" ] || { echo "$0: the installer's window did not appear" >&2; exit 1; }
  sleep 3
  timeout 15 import -window "$window" -strip "$out_dir/$2"
  # Cancel, as a user would; the next start finds the prefix idle.
  kill "$pid" 2>/dev/null || true
  wineserver -k 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  echo "$out_dir/$2"
}
shoot de_DE.UTF-8 installer-licence-de.png
shoot en_US.UTF-8 installer-licence.png
