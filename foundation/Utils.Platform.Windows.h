// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Between our UTF-8 text and the UTF-16 of the Win32 API, for the Windows
// helpers of this folder.
#pragma once

#include <cstddef>
#include <string>

namespace trellink {

// Invalid UTF-8 becomes U+FFFD rather than an empty result.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const wchar_t* text, size_t count);

// The system's message for a Win32 error code, without the line break at its
// end.
std::string SystemErrorMessage(unsigned long Error);

} // namespace trellink
