#!/bin/sh
# Renders the program's artwork from the SVG sources next to this script with
# ImageMagick. The PNG files are kept in the repository, so building the
# program does not need ImageMagick; run this after changing a picture.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
icons="$here/../icons"
mkdir -p "$icons"

# The tray emblem in colour (connected) and in grey (not connected).
for size in 16 32 48 64; do
  convert -background none "MSVG:$here/emblem.svg" -resize "${size}x${size}" \
    -depth 8 "PNG32:$icons/trellink-$size.png"
  convert "$icons/trellink-$size.png" -colorspace Gray -colorspace sRGB \
    -depth 8 "PNG32:$icons/trellink-grey-$size.png"
done

# The about box's picture: the drawing over a night-sky gradient.
convert -size 164x314 gradient:'#0e3566-#2a78c9' \
  \( -background none "MSVG:$here/about-logo.svg" \) -composite \
  -depth 8 "PNG24:$here/about-logo.png"

# The Windows program icon (in trellink.exe, shown by Explorer and the Start
# menu): the colour emblem in all four sizes.
convert "$icons/trellink-16.png" "$icons/trellink-32.png" "$icons/trellink-48.png" \
  "$icons/trellink-64.png" "$icons/trellink.ico"

# --- The installer's finish-page picture (kept apart from the blocks above) ---
# The wizard's side picture, 164x314 as the installer's pages expect it, in
# the 24-bit BMP they load: the emblem large over the about box's night-sky
# gradient.
convert -size 164x314 gradient:'#0e3566-#2a78c9' \
  \( -background none "$here/emblem.svg" -resize 132x132 \) \
  -gravity north -geometry +0+56 -composite \
  -type TrueColor -depth 8 "BMP3:$here/installer-finish.bmp"
