#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Trellink developers
# SPDX-License-Identifier: GPL-3.0-or-later
# The notices (tools/make-notices.py) give what the licences of the software
# they list ask for, and the Windows notices point to nothing of a Debian
# system: every licence text they name is LICENSE.txt beside them or one of
# their own sections.
#   bash tests/ci/NoticesTest.sh <source folder>
set -euo pipefail
export LC_ALL=C.UTF-8
SOURCE=$(cd "$1" && pwd)
FAILED=0
fail() {
  echo "FAIL: $*"
  FAILED=1
}

# The text of one numbered section ("2. pugixml ...") up to the next rule.
section() { # <file> <number>
  awk -v n="$2" '
    /^=+$/ && length($0) == 78 {
      rule++
      if (on && rule % 2 == 1) exit
      next
    }
    rule % 2 == 1 && index($0, n ". ") == 1 { on = 1; next }
    on { print }' "$1"
}

for notices in NOTICES.txt NOTICES-windows.txt; do
  file=$SOURCE/$notices
  [ -f "$file" ] || {
    fail "$notices is missing"
    continue
  }
  # pugixml and Asio are compiled in: their permission notices must be
  # there in full, not only the name of the licence.
  section "$file" 2 | grep -q "The above copyright notice and this permission notice shall be included" ||
    fail "$notices: section 2 lacks pugixml's licence text (Expat)"
  section "$file" 1 | grep -q "Boost Software License - Version 1.0" ||
    fail "$notices: section 1 lacks Asio's licence text (Boost)"
done

windows=$SOURCE/NOTICES-windows.txt
if [ -f "$windows" ]; then
  if grep -n "/usr/share\|On Debian systems" "$windows"; then
    fail "NOTICES-windows.txt points into a Debian system (lines above)"
  fi
  # Each "section 8.N" named has its heading, which gives a licence text.
  while read -r ref; do
    grep -q "^$ref " "$windows" || fail "NOTICES-windows.txt names section $ref, which it lacks"
  done < <(grep -o "is in section [0-9]*\.[0-9]*" "$windows" | awk '{print $4}' | sort -u)
  grep -q "is in section [0-9]*\.[0-9]*" "$windows" ||
    fail "NOTICES-windows.txt names none of its licence sections"
fi

[ "$FAILED" -eq 0 ] && echo "notices: complete"
exit "$FAILED"
