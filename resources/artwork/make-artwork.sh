#!/bin/sh
# SPDX-FileCopyrightText: 2026 The Trellink developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Renders the program's artwork from the SVG sources next to this script with
# ImageMagick. The PNG files are kept in the repository, so building the
# program does not need ImageMagick; run this after changing a picture.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
icons="$here/../icons"
mkdir -p "$icons"

# The tray emblem in colour (connected) and in grey (not connected), in every
# size a desktop asks for: 16 to 32 px for the tray at 100 to 200 % scaling
# (20 and 24 at 125 and 150 %), 40 to 64 px for lists and panels, 256 px for
# large tiles and the Start menu.
sizes="16 20 24 32 40 48 64 256"
for size in $sizes; do
  convert -background none "MSVG:$here/emblem.svg" -resize "${size}x${size}" \
    -depth 8 "PNG32:$icons/trellink-$size.png"
  convert "$icons/trellink-$size.png" -colorspace Gray -colorspace sRGB \
    -depth 8 "PNG32:$icons/trellink-grey-$size.png"
done

# The about box's picture: the drawing over a night-sky gradient.
convert -size 164x314 gradient:'#0e3566-#2a78c9' \
  \( -background none "MSVG:$here/about-logo.svg" \) -composite \
  -depth 8 "PNG24:$here/about-logo.png"

# The Windows program icon (in trellink.exe, shown by Explorer, the taskbar,
# the Start menu and the Apps list): the colour emblem in every size, the
# small ones as bitmaps and 256 px as PNG, as Windows expects.
set --
for size in $sizes; do
  set -- "$@" "$icons/trellink-$size.png"
done
convert "$@" "$icons/trellink.ico"

# --- The installer's finish-page picture (kept apart from the blocks above) ---
# The wizard's side picture, 164x314 as the installer's pages expect it, in
# the 24-bit BMP they load: the emblem large over the about box's night-sky
# gradient.
convert -size 164x314 gradient:'#0e3566-#2a78c9' \
  \( -background none "$here/emblem.svg" -resize 132x132 \) \
  -gravity north -geometry +0+56 -composite \
  -type TrueColor -depth 8 "BMP3:$here/installer-finish.bmp"
