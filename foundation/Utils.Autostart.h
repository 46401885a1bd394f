// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Whether the program starts when the user logs in. The program owns the
// choice; the installer on Windows writes the same entry.
//   POSIX: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/trellink.desktop
//          (~/.config/autostart when the variable is unset or relative).
//   Windows: the value "Trellink" under
//          HKCU\Software\Microsoft\Windows\CurrentVersion\Run, holding the
//          quoted full path of trellink.exe.
// An entry counts as this program's only when it starts the given executable:
// one left by another copy (another folder, an older installation) reads as
// off and is replaced when the user turns the option on.
#pragma once

#include <stdexcept>
#include <string>

namespace trellink {

// Writing or removing the entry failed; the message names the entry.
class EAutostartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the entry lives, in words the user can look up: the file's full path,
// or the registry key and value name.
std::string AutostartLocation();

// True when the entry exists, is not disabled (Hidden=true, or a startup
// switched off in Windows' settings) and starts ExeFileName.
bool AutostartEnabled(const std::string& ExeFileName);

// On writes the entry for ExeFileName, replacing whatever was there. Off
// removes it when it is this program's, and leaves another copy's alone.
// Raises EAutostartError.
void SetAutostartEnabled(bool Enabled, const std::string& ExeFileName);

} // namespace trellink
