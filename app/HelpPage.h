// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The help page that ships with the program. Its address is a translatable
// text: an absolute URL is used as it stands; a relative path names a page
// installed with the program, looked up beside the executable (a build tree)
// and in the installed data folder (<prefix>/share/trellink beside
// <prefix>/bin), and handed out as a file URL.
#pragma once

#include <string>

namespace trellink {

// The help address as written in the program (the catalogue's msgid).
inline constexpr const char* HelpAddressText = "help/index.html";

// The address to open for the Help command, in the user's language.
std::string HelpPageAddress();

// Resolves Address against the folders of an executable in ExeFolder. A
// relative address that is found nowhere is returned as a file URL beside the
// executable, so the browser names the missing page.
std::string ResolveHelpAddress(const std::string& Address, const std::string& ExeFolder);

} // namespace trellink
