#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Trellink developers
# SPDX-License-Identifier: GPL-3.0-or-later
# The installer's own texts (cmake/NSIS.template.in): each one it shows is
# there in English and in German; the licence page says nothing of an
# agreement to accept (NSIS's default texts there do); and the start-at-login
# choice has the name of the program's menu item that keeps it afterwards,
# in both languages the one the program's catalogue gives.
#   bash tests/ci/InstallerTextsTest.sh <source folder>
set -euo pipefail
export LC_ALL=C.UTF-8
SOURCE=$(cd "$1" && pwd)
TEMPLATE=$SOURCE/cmake/NSIS.template.in
CATALOGUE=$SOURCE/resources/locale/de_DE/LC_MESSAGES/default.po
FAILED=0
fail() {
  echo "FAIL: $*"
  FAILED=1
}

# The text of a LangString for one language; empty when there is none.
lang_string() { # <name> <ENGLISH|GERMAN>
  sed -n "s/^ *LangString $1 \${LANG_$2} \"\(.*\)\"\$/\1/p" "$TEMPLATE" | head -n 1
}

# Every text the template names as $(Name) is given in both languages.
mapfile -t used < <(grep -o '\$([A-Za-z][A-Za-z0-9_]*)' "$TEMPLATE" | sort -u | sed 's/^\$(\(.*\))$/\1/')
[ ${#used[@]} -gt 0 ] || fail "the template uses no texts of its own"
for name in "${used[@]}"; do
  for language in ENGLISH GERMAN; do
    [ -n "$(lang_string "$name" $language)" ] || fail "$name has no $language text"
  done
done

# The licence page sets all three of its texts: NSIS's own speak of an
# agreement ("Press Page Down to see the rest of the agreement").
licence_page=$(sed -n '/MUI_PAGE_HEADER_TEXT/,/MUI_PAGE_LICENSE/p' "$TEMPLATE")
for setting in MUI_LICENSEPAGE_TEXT_TOP MUI_LICENSEPAGE_TEXT_BOTTOM MUI_LICENSEPAGE_BUTTON; do
  grep -q "!define $setting " <<<"$licence_page" || fail "the licence page keeps NSIS's $setting"
done
while read -r name; do
  for language in ENGLISH GERMAN; do
    if grep -qiE 'agreement|I agree|Abkommen|Annehmen' <<<"$(lang_string "$name" $language)"; then
      fail "the licence page's $name ($language) speaks of an agreement"
    fi
  done
done < <(sed -n 's/^ *!define MUI_\(LICENSEPAGE\|PAGE_HEADER\)_[A-Z_]* "\$(\([A-Za-z]*\))"$/\2/p' <<<"$licence_page")

# The start-at-login choice: the menu item's text, without its accelerator.
menu=$(sed -n 's/.*CreateAction("\(Start at [^"]*\)".*/\1/p' "$SOURCE/app/MainFrm.cpp" | head -n 1)
[ -n "$menu" ] || fail "no Start at login item found in app/MainFrm.cpp"
german=$(awk -v id="msgid \"$menu\"" '$0 == id { getline; sub(/^msgstr "/, ""); sub(/"$/, ""); print; exit }' \
  "$CATALOGUE")
[ -n "$german" ] || fail "the catalogue has no German text for \"$menu\""
[ "$(lang_string AutostartSection ENGLISH)" = "${menu//&/}" ] ||
  fail "the component is \"$(lang_string AutostartSection ENGLISH)\", the menu item \"${menu//&/}\""
[ "$(lang_string AutostartSection GERMAN)" = "${german//&/}" ] ||
  fail "the German component is \"$(lang_string AutostartSection GERMAN)\", the menu item \"${german//&/}\""

[ "$FAILED" -eq 0 ] && echo "installer texts: complete"
exit "$FAILED"
