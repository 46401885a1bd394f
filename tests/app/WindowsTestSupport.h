// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Windows test helpers: telling wine from Windows, and moving this account's
// local application-data folder for the length of one test.
#pragma once

#include <windows.h>

#include <filesystem>
#include <string>
#include <vector>

namespace trellink::test {

inline bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// The registry value behind CSIDL_LOCAL_APPDATA, replaced for one test and
// put back afterwards.
class TScopedLocalAppData {
 public:
  static constexpr const wchar_t* Key =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
  static constexpr const wchar_t* Value = L"Local AppData";

  explicit TScopedLocalAppData(const std::filesystem::path& Folder) {
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Key, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &FKey) !=
        ERROR_SUCCESS) {
      FKey = nullptr;
      return;
    }
    DWORD size = 0;
    if (RegQueryValueExW(FKey, Value, nullptr, &FOldType, nullptr, &size) == ERROR_SUCCESS) {
      FOld.resize(size);
      RegQueryValueExW(FKey, Value, nullptr, &FOldType, FOld.data(), &size);
      FHadOld = true;
    }
    const std::wstring folder = Folder.wstring();
    FSet =
        RegSetValueExW(FKey, Value, 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                       static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  ~TScopedLocalAppData() {
    if (!FKey)
      return;
    if (FHadOld)
      RegSetValueExW(FKey, Value, 0, FOldType, FOld.data(), static_cast<DWORD>(FOld.size()));
    else
      RegDeleteValueW(FKey, Value);
    RegCloseKey(FKey);
  }
  TScopedLocalAppData(const TScopedLocalAppData&) = delete;
  TScopedLocalAppData& operator=(const TScopedLocalAppData&) = delete;

  bool Set() const { return FSet; }

 private:
  HKEY FKey = nullptr;
  bool FHadOld = false;
  bool FSet = false;
  DWORD FOldType = REG_EXPAND_SZ;
  std::vector<BYTE> FOld;
};

} // namespace trellink::test
