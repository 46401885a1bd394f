// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A second process for the Windows platform tests:
//   lock <name>                      take the instance lock and end at once
//   hold <name> <ready> <release>    take it, signal the event <ready>, keep it
//                                    until the event <release> is signalled
//   version <expected exe path>      check GetExeFileName and GetExeVersion
// The exit code tells the outcome (TestVersions.h).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

#include "TestVersions.h"
#include "foundation/Utils.Platform.h"

using namespace trellink;

namespace {

std::string ToUtf8(const wchar_t* text) {
  const int length = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1)
    return {};
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, narrow.data(), length, nullptr, nullptr);
  narrow.pop_back();
  return narrow;
}

int Hold(const std::string& name, const wchar_t* readyName, const wchar_t* releaseName) {
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, readyName);
  HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, releaseName);
  if (!ready || !release)
    return HELPER_EXIT_USAGE;
  TSingleInstanceLock lock(name);
  if (!lock.Acquired())
    return HELPER_EXIT_REFUSED;
  SetEvent(ready);
  // Bounded: a test that died must not leave the lock held for good.
  WaitForSingleObject(release, 20000);
  CloseHandle(ready);
  CloseHandle(release);
  return HELPER_EXIT_OK;
}

} // namespace

int main() {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!args)
    return HELPER_EXIT_USAGE;
  std::vector<const wchar_t*> argv(args, args + count);
  int result = HELPER_EXIT_USAGE;
  const std::wstring mode = count > 1 ? argv[1] : L"";
  if (mode == L"lock" && count == 3) {
    TSingleInstanceLock lock(ToUtf8(argv[2]));
    result = lock.Acquired() ? HELPER_EXIT_OK : HELPER_EXIT_REFUSED;
  } else if (mode == L"hold" && count == 5) {
    result = Hold(ToUtf8(argv[2]), argv[3], argv[4]);
  } else if (mode == L"version" && count == 3) {
    const TFileVersion expected{HELPER_VERSION_MAJOR, HELPER_VERSION_MINOR, HELPER_VERSION_RELEASE,
                                HELPER_VERSION_BUILD};
    result = GetExeFileName() == ToUtf8(argv[2]) && GetExeVersion() == expected
                 ? HELPER_EXIT_OK
                 : HELPER_EXIT_WRONG_VERSION;
  }
  LocalFree(args);
  return result;
}
