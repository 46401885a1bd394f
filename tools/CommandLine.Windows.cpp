// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tools/CommandLine.h"

#include <windows.h>

#include <shellapi.h>

namespace trellink {

// argv holds the arguments in the ANSI code page, which loses whatever it
// cannot show; the wide command line has them all.
std::vector<std::string> CommandLineArguments(int, char**) {
  std::vector<std::string> result;
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments)
    return result;
  for (int i = 1; i < count; ++i) {
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, arguments[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(length > 0 ? static_cast<size_t>(length) : 1, '\0');
    if (length > 0)
      WideCharToMultiByte(CP_UTF8, 0, arguments[i], -1, text.data(), length, nullptr, nullptr);
    text.pop_back(); // the terminating NUL counted by the call
    result.push_back(std::move(text));
  }
  LocalFree(arguments);
  return result;
}

} // namespace trellink
