#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Trellink developers
# SPDX-License-Identifier: GPL-3.0-or-later
# The German catalogue holds a translation for every text of the program:
# each text the code passes to _(), Translate() or TranslateQ() as a literal,
# each translatable text of the windows' layouts and each text the web page
# passes to T() in resources/web/app.js; none of them fuzzy, and
# no message of the catalogue fuzzy or left untranslated, and no line of
# the catalogues outside a message.
#   bash tests/ci/CatalogueTest.sh <source folder>
set -euo pipefail
export LC_ALL=C.UTF-8
SOURCE=$(cd "$1" && pwd)
CATALOGUE=$SOURCE/resources/locale/de_DE/LC_MESSAGES/default.po
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# The layouts' texts as calls that xgettext reads: every <string> without
# notr="true", with the XML entities undone and written as a C literal.
for ui in "$SOURCE"/resources/*.ui; do
  sed -n '/<string[ >]/{/notr="true"/d;s/.*<string[^>]*>\(.*\)<\/string>.*/\1/p}' "$ui" |
    sed -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&quot;/"/g' -e "s/&apos;/'/g" -e 's/&amp;/\&/g' \
      -e 's/\\/\\\\/g' -e 's/"/\\"/g' -e 's/.*/_("&");/'
done >"$WORK/layouts.cpp"

xgettext --language=C++ --from-code=UTF-8 --keyword=_ --keyword=Translate --keyword=TranslateQ \
  --no-location -o "$WORK/texts.pot" "$SOURCE"/app/*.cpp "$SOURCE"/app/*.h \
  "$WORK/layouts.cpp" 2>"$WORK/xgettext.log" || { cat "$WORK/xgettext.log" >&2; exit 1; }
# The web page's own texts: T("...") in its script.
xgettext --language=JavaScript --from-code=UTF-8 --keyword=T --no-location \
  -j -o "$WORK/texts.pot" "$SOURCE"/resources/web/*.js 2>"$WORK/xgettext.log" ||
  { cat "$WORK/xgettext.log" >&2; exit 1; }

FAILED=0
# Each text missing from the catalogue, or only fuzzy or untranslated there.
if ! msgcmp "$CATALOGUE" "$WORK/texts.pot" 2>"$WORK/missing"; then
  echo "FAIL: texts without a German translation:"
  # Messages of the catalogue that no literal names are used through
  # variables: not a fault.
  grep -v 'warning: this message is not used' "$WORK/missing" >&2 || true
  FAILED=1
fi
for kind in only-fuzzy untranslated; do
  msgattrib --$kind --no-obsolete -o "$WORK/$kind.po" "$CATALOGUE"
  if [ -s "$WORK/$kind.po" ] && grep -q '^msgid "[^"]' "$WORK/$kind.po"; then
    echo "FAIL: ${kind#only-} messages in the German catalogue:"
    grep '^msgid' "$WORK/$kind.po"
    FAILED=1
  fi
done
# A string line after an empty line belongs to no message and would be glued
# to the translation above it (a merge's leftover): gettext reads it all the
# same, so it is looked for here.
for po in "$SOURCE"/resources/locale/*/LC_MESSAGES/default.po; do
  if stray=$(awk 'previous == "" && /^"/ { print FILENAME ":" NR ": " $0 } { previous = $0 }' "$po") &&
    [ -n "$stray" ]; then
    echo "FAIL: lines of no message:"
    echo "$stray"
    FAILED=1
  fi
done
[ $FAILED -eq 0 ] && echo "passed"
exit $FAILED
