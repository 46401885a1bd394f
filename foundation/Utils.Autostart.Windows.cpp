// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Start at login on Windows: the per-user Run value, which Explorer starts at
// logon. The installer writes the same value, so either can turn it off.
#include "Utils.Autostart.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <vector>

#include "Utils.Platform.Windows.h"

namespace trellink {

namespace {

constexpr const wchar_t* RunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Where Windows' startup settings (Task Manager, Settings > Apps > Startup)
// record an entry the user switched off, without touching the Run value.
constexpr const wchar_t* StartupApprovedKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr const wchar_t* ValueName = L"Trellink";

class TKey {
 public:
  ~TKey() {
    if (FKey)
      RegCloseKey(FKey);
  }
  HKEY* Put() { return &FKey; }
  HKEY Get() const { return FKey; }

 private:
  HKEY FKey = nullptr;
};

// The value's bytes, or false when it is not there.
bool ReadValue(const wchar_t* Key, DWORD& Type, std::vector<BYTE>& Data) {
  TKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, Key, 0, KEY_QUERY_VALUE, key.Put()) != ERROR_SUCCESS)
    return false;
  for (int tries = 0; tries < 4; ++tries) {
    DWORD size = static_cast<DWORD>(Data.size());
    const LSTATUS status = RegQueryValueExW(key.Get(), ValueName, nullptr, &Type,
                                            Data.empty() ? nullptr : Data.data(), &size);
    if (status == ERROR_SUCCESS && !Data.empty()) {
      Data.resize(size);
      return true;
    }
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
      return false;
    Data.resize(size + sizeof(wchar_t));
  }
  return false;
}

// The program a Run value starts: the quoted path, or without quotes the text
// up to ".exe".
std::wstring RunValueProgram(std::wstring Value) {
  if (!Value.empty() && Value.back() == L'\0')
    Value.resize(wcsnlen(Value.c_str(), Value.size()));
  const size_t first = Value.find_first_not_of(L" \t");
  if (first == std::wstring::npos)
    return {};
  if (Value[first] == L'"') {
    const size_t end = Value.find(L'"', first + 1);
    return Value.substr(first + 1, end == std::wstring::npos ? end : end - first - 1);
  }
  std::wstring lower = Value;
  CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
  const size_t exe = lower.find(L".exe", first);
  return Value.substr(first, exe == std::wstring::npos ? exe : exe + 4 - first);
}

std::wstring ExpandVariables(const std::wstring& Text) {
  const DWORD length = ExpandEnvironmentStringsW(Text.c_str(), nullptr, 0);
  if (length == 0)
    return Text;
  std::wstring expanded(length, L'\0');
  ExpandEnvironmentStringsW(Text.c_str(), expanded.data(), length);
  expanded.resize(wcsnlen(expanded.c_str(), expanded.size()));
  return expanded;
}

// A full, long-named path, so that C:/x/../Trellink and the 8.3 name of the
// same file compare equal.
std::wstring CanonicalPath(const std::wstring& Path) {
  std::wstring full(MAX_PATH, L'\0');
  DWORD length =
      GetFullPathNameW(Path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length >= full.size()) {
    full.resize(length);
    length = GetFullPathNameW(Path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  if (length == 0 || length >= full.size())
    return Path;
  full.resize(length);
  std::wstring longName(MAX_PATH, L'\0');
  length = GetLongPathNameW(full.c_str(), longName.data(), static_cast<DWORD>(longName.size()));
  if (length >= longName.size()) {
    longName.resize(length);
    length = GetLongPathNameW(full.c_str(), longName.data(), static_cast<DWORD>(longName.size()));
  }
  if (length == 0 || length >= longName.size())
    return full;
  longName.resize(length);
  return longName;
}

bool SameProgram(const std::wstring& A, const std::wstring& B) {
  if (A.empty() || B.empty())
    return false;
  const std::wstring a = CanonicalPath(A);
  const std::wstring b = CanonicalPath(B);
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The program the Run value starts, or empty when there is none.
std::wstring RegisteredProgram() {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (!ReadValue(RunKey, type, data) || (type != REG_SZ && type != REG_EXPAND_SZ))
    return {};
  std::wstring value(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
  value = RunValueProgram(value);
  return type == REG_EXPAND_SZ ? ExpandVariables(value) : value;
}

bool SwitchedOffInWindows() {
  DWORD type = 0;
  std::vector<BYTE> data;
  return ReadValue(StartupApprovedKey, type, data) && type == REG_BINARY && !data.empty() &&
         (data[0] & 1) != 0;
}

[[noreturn]] void Fail(const char* What, LSTATUS Status) {
  throw EAutostartError(std::string(What) + " \"" + AutostartLocation() +
                        "\": " + SystemErrorMessage(static_cast<unsigned long>(Status)));
}

void DeleteValue(const wchar_t* Key, const char* What) {
  TKey key;
  LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, Key, 0, KEY_SET_VALUE, key.Put());
  if (status == ERROR_FILE_NOT_FOUND)
    return;
  if (status == ERROR_SUCCESS)
    status = RegDeleteValueW(key.Get(), ValueName);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
    Fail(What, status);
}

} // namespace

std::string AutostartLocation() {
  return "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Trellink";
}

bool AutostartEnabled(const std::string& ExeFileName) {
  return SameProgram(RegisteredProgram(), Utf8ToWide(ExeFileName)) && !SwitchedOffInWindows();
}

void SetAutostartEnabled(bool Enabled, const std::string& ExeFileName) {
  const std::wstring program = Utf8ToWide(ExeFileName);
  if (!Enabled) {
    // Another copy's value is that copy's business (and its installer's).
    if (!SameProgram(RegisteredProgram(), program))
      return;
    DeleteValue(RunKey, "Cannot remove the start at login");
    DeleteValue(StartupApprovedKey, "Cannot remove the start at login");
    return;
  }
  if (program.empty())
    throw EAutostartError("Cannot write \"" + AutostartLocation() +
                          "\": the program's path is unknown");
  const std::wstring value = L"\"" + program + L"\"";
  TKey key;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, RunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                   key.Put(), nullptr);
  if (status == ERROR_SUCCESS)
    status = RegSetValueExW(key.Get(), ValueName, 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  if (status != ERROR_SUCCESS)
    Fail("Cannot write", status);
  // A startup switched off in Windows' settings would keep the new value
  // from running.
  DeleteValue(StartupApprovedKey, "Cannot write");
}

} // namespace trellink
