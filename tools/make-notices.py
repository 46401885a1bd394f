#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Trellink developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""Writes NOTICES.txt: the notices and licence texts of everything the
program contains or ships with it.

    tools/make-notices.py QT_SOURCE_DIR > NOTICES.txt
    tools/make-notices.py --windows QT_SOURCE_DIR > NOTICES-windows.txt

The second is the same for the Windows packages (installed there as
NOTICES.txt, and shown by the about box of the Windows program): where the
Debian texts point into a Debian system's /usr/share/common-licenses, it
points to LICENSE.txt beside it or to the licence texts it gives in full at
its end.

QT_SOURCE_DIR is the unpacked qt6-base source the Windows packages are built
from (bash .ci/qt-windows --source-package DIR, then dpkg-source -x). The other
texts come from the Debian packages the builds use: libasio-dev,
libpugixml-dev, mingw-w64-x86-64-dev, gcc-12-base, qt6-translations-l10n and
base-files' common
licences. Run it again when Qt or one of these changes, and commit the result.
"""
import json
import os
import re
import sys

# The third-party code inside the Qt libraries and plugins the Windows
# packages ship (Qt6Core, Qt6Gui, Qt6Widgets, qwindows, qwindowsvistastyle),
# as Qt's attribution files name it. libjpeg is left out: only the JPEG image
# plugin holds it, and that plugin is not shipped.
QT_ATTRIBUTIONS = [
    "src/3rdparty/blake2",
    "src/3rdparty/double-conversion",
    "src/3rdparty/easing",
    "src/3rdparty/freetype",
    "src/3rdparty/harfbuzz-ng",
    "src/3rdparty/icc",
    "src/3rdparty/libpng",
    "src/3rdparty/md4",
    "src/3rdparty/md4c",
    "src/3rdparty/md5",
    "src/3rdparty/pcre2",
    "src/3rdparty/pixman",
    "src/3rdparty/rfc6234",
    "src/3rdparty/sha1",
    "src/3rdparty/sha3",
    "src/3rdparty/tinycbor",
    "src/3rdparty/zlib",
    "src/corelib/text",
    "src/corelib/tools",
    "src/gui/painting",
    "src/gui/text",
    "util/gradientgen",
]

QT_DEB_VERSION = "6.4.2+dfsg-10"
# Debian's qt6-translations, whose qtbase_de.qm the Windows packages ship.
QT_TRANSLATIONS_DEB_VERSION = "6.4.2-1"

RULE = "=" * 78
THIN = "-" * 78


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().replace("\r\n", "\n").rstrip() + "\n"


def section(title, body):
    return f"{RULE}\n{title}\n{RULE}\n\n{body.rstrip()}\n\n"


def between(text, start, end):
    i = text.index(start)
    j = text.index(end, i)
    return text[i:j]


def qt_third_party(qt):
    out = []
    seen_files = {}
    for folder in QT_ATTRIBUTIONS:
        with open(os.path.join(qt, folder, "qt_attribution.json"), encoding="utf-8") as f:
            entries = json.loads(f.read(), strict=False)
        if isinstance(entries, dict):
            entries = [entries]
        for e in entries:
            # Entries for other systems or for tools that do not ship.
            usage = e.get("QtUsage", "")
            if "macOS" in usage and "Windows" not in usage:
                continue
            lines = [f"{e['Name']}" + (f" {e['Version']}" if e.get("Version") else "")]
            lines.append(THIN[: len(lines[0])])
            if usage:
                lines.append(usage.strip())
            copyright_text = e.get("Copyright")
            if isinstance(copyright_text, list):
                copyright_text = "\n".join(copyright_text)
            if copyright_text:
                lines.append("")
                lines.append(copyright_text.strip())
            lines.append("")
            licence = e.get("License", "")
            if e.get("LicenseId"):
                licence += f" ({e['LicenseId']})"
            lines.append(f"Licence: {licence}")
            files = e.get("LicenseFile") or e.get("LicenseFiles") or []
            if isinstance(files, str):
                files = [files]
            for name in files:
                path = os.path.normpath(os.path.join(qt, folder, name))
                lines.append("")
                if path in seen_files:
                    lines.append(f"(The licence text is given above, under {seen_files[path]}.)")
                    continue
                seen_files[path] = e["Name"]
                lines.append(read(path))
            out.append("\n".join(lines).rstrip() + "\n")
    return "\n".join(out)


# The licences that Debian's statements name by their file in
# /usr/share/common-licenses, given in full at the end of the Windows notices
# (GPL-3 is LICENSE.txt there).
APPENDIX = [
    ("GPL-2", "GNU General Public License, version 2"),
    ("LGPL-2", "GNU Library General Public License, version 2"),
    ("LGPL-2.1", "GNU Lesser General Public License, version 2.1"),
]
APPENDIX_SECTION = 8

DEBIAN_POINTER = re.compile(
    r"On Debian systems,? the (full|complete) text of the (.+?)\s+(?:can be found in|is also"
    r" available at)(?: the)?\s+`?/usr/share/common-licenses/([\w.+-]+)'?(?: file)?\.",
    re.S,
)


def windows_pointers(text):
    """The sentences of Debian's statements that name a file of a Debian
    system, made to name where the Windows packages have that text."""

    def where(match):
        name = match.group(3)
        if name == "GPL-3":
            place = "is the file LICENSE.txt beside this one"
        else:
            number = [n for n, _ in APPENDIX].index(name) + 1
            place = f"is in section {APPENDIX_SECTION}.{number} of this file"
        return f"The {match.group(1)} text of the {match.group(2)} {place}."

    return DEBIAN_POINTER.sub(where, text)


def main():
    args = sys.argv[1:]
    windows = "--windows" in args
    args = [a for a in args if a != "--windows"]
    if len(args) != 1:
        sys.exit(__doc__)
    qt = args[0]
    doc = "/usr/share/doc"
    text = []
    licence_place = (
        "The licence text is in the\nfile LICENSE.txt beside this one; the about box shows it too."
        if windows
        else "The licence text is in the\nfile LICENSE.txt beside this one (in the Debian package:\n"
        "/usr/share/common-licenses/GPL-3); the about box shows it too."
    )
    text.append(
        f"""Trellink: notices of the software it contains
=============================================

Trellink is free software, copyright 2026 The Trellink developers. You may
pass it on and change it under the terms of the GNU General Public License,
version 3 or (at your option) any later version. {licence_place} Trellink comes
with no warranty, to the extent permitted by law.

Trellink is built with the components below. Each section says what of it
ships in which package and gives the component's licence in full.

  1. Asio                       compiled into every build
  2. pugixml                    compiled into the Windows program (the Debian
                                packages use Debian's libpugixml1v5)
  3. Qt 6 (qtbase)              its DLLs and two plugins ship with the
                                Windows program
  4. Third-party code in Qt     inside those Qt DLLs
  5. GCC runtime libraries      linked into the Windows programs
  6. mingw-w64 runtime and      linked into the Windows programs
     winpthreads
  7. Qt's German texts          translations/qtbase_de.qm, ships with the
     (qttranslations)           Windows program
"""
    )
    if windows:
        text.append(
            f"""  {APPENDIX_SECTION}. Licence texts              named in sections 1 to 7

"""
        )
    else:
        text.append("\n")
    asio = read(f"{doc}/libasio-dev/copyright")
    text.append(
        section(
            "1. Asio (compiled into every build, from its headers)",
            between(asio, "Files: *", "Files: debian/*")
            + "\n"
            + between(asio, "License: Boost\n Boost Software License", "\nLicense: GPL"),
        )
    )
    pugi = read(f"{doc}/libpugixml-dev/copyright")
    text.append(
        section(
            "2. pugixml (compiled into the Windows program)",
            between(pugi, "Files: src/pugiconfig.hpp", "Files: debian/*")
            + "\n"
            + pugi[pugi.index("License: Expat\n Permission") :].split("\nLicense: ")[0],
        )
    )
    text.append(
        section(
            "3. Qt 6 (qtbase) " + QT_DEB_VERSION.split("+")[0],
            f"""The Windows packages ship the Qt libraries Qt6Core.dll, Qt6Gui.dll and
Qt6Widgets.dll and the plugins platforms/qwindows.dll and
styles/qwindowsvistastyle.dll.

Copyright (C) The Qt Company Ltd. and other contributors.

Qt is licensed under the GNU Lesser General Public License, version 3, whose
text follows; it adds permissions to the GNU General Public License, version
3, which is the file LICENSE.txt beside this one.

Source code. These libraries are built unchanged from Debian's source package
qt6-base {QT_DEB_VERSION}. Every release of Trellink publishes that source
package beside its Windows packages, in the folder qt6-base-source (the .dsc
file and its tarballs; "dpkg-source -x" unpacks them), together with
BUILD.txt, which gives the exact options Qt is configured and built with. The
same source package is kept in Debian's archive at
https://snapshot.debian.org/package/qt6-base/{QT_DEB_VERSION.replace('+', '%2B')}/ .
Whoever passes the Windows packages on must offer this source with them.

You may replace the Qt DLLs in Trellink's folder with your own build of a
compatible Qt version: Trellink loads them from its folder at start.

{read('/usr/share/common-licenses/LGPL-3')}""",
        )
    )
    text.append(
        section(
            "4. Third-party code inside the Qt libraries",
            "As Qt's own attribution files name it for the parts in the libraries\n"
            "and plugins above.\n\n" + qt_third_party(qt),
        )
    )
    gcc = read(f"{doc}/gcc-12-base/copyright")
    text.append(
        section(
            "5. GCC runtime libraries (libstdc++, libgcc; linked into the Windows programs)",
            """Copyright (C) Free Software Foundation, Inc.

The GCC runtime libraries are licensed under the GNU General Public License,
version 3 (the file LICENSE.txt beside this one), with the GCC Runtime
Library Exception, version 3.1, which follows.

"""
            + between(gcc, "GCC RUNTIME LIBRARY EXCEPTION", "\nlibquadmath/"),
        )
    )
    text.append(
        section(
            "6. mingw-w64 runtime and winpthreads (linked into the Windows programs)",
            "The statement of copyright and licences of Debian's mingw-w64 package,\n"
            "which the Windows programs are built with, in full:\n\n"
            + read(f"{doc}/mingw-w64-x86-64-dev/copyright"),
        )
    )
    translations = read(f"{doc}/qt6-translations-l10n/copyright")
    text.append(
        section(
            "7. Qt's German texts (qttranslations) "
            + QT_TRANSLATIONS_DEB_VERSION.split("-")[0]
            + " (ship with the Windows program)",
            f"""The Windows packages ship translations/qtbase_de.qm, Qt's German texts (its
standard buttons and dialogs), unchanged from Debian's binary package
qt6-translations-l10n {QT_TRANSLATIONS_DEB_VERSION}.

Copyright (C) The Qt Company Ltd.

It is licensed under the GNU General Public License, version 3 (the file
LICENSE.txt beside this one), with The Qt Company GPL Exception 1.0, which
Debian's statement of copyright gives in full:

"""
            + between(translations, "License: GPL-3 with Qt-1.0 exception\n This", "License: LGPL-2.1")
            .replace("License: GPL-3 with Qt-1.0 exception\n", "", 1)
            .rstrip()
            + f"""

Source code. The file is built from Debian's source package qt6-translations
{QT_TRANSLATIONS_DEB_VERSION}. Every release of Trellink publishes that source package beside
its Windows packages, in the folder qt6-translations-source; Debian's archive
keeps it at
https://snapshot.debian.org/package/qt6-translations/{QT_TRANSLATIONS_DEB_VERSION}/ .""",
        )
    )
    if windows:
        body = "As the sections above name them, in full.\n\n"
        for number, (name, title) in enumerate(APPENDIX, 1):
            body += f"{APPENDIX_SECTION}.{number} {title}\n{THIN[: len(title) + 4]}\n\n"
            body += read(f"/usr/share/common-licenses/{name}") + "\n"
        text.append(section(f"{APPENDIX_SECTION}. Licence texts named above", body))
    out = "".join(text)
    if windows:
        out = windows_pointers(out)
        # Nothing may point into a Debian system any more.
        left = [line for line in out.splitlines() if "/usr/share" in line]
        if left:
            sys.exit("Debian paths left in the Windows notices:\n" + "\n".join(left))
    sys.stdout.write(out.rstrip() + "\n")


if __name__ == "__main__":
    main()
