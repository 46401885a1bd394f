// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The program's command line: --help, --version, --headless, and
// --web-listen and --set-web-password, which change the web page's settings
// in the settings file and end (for a machine without a screen). It is read
// before any window exists, so that none of these needs a display.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace trellink {

enum class TProgramMode { pmWindow, pmHelp, pmVersion, pmHeadless, pmWebSettings, pmError };

struct TProgramOptions {
  TProgramMode Mode = TProgramMode::pmWindow;
  // For pmError: what was wrong.
  std::string Error;
  // For pmWebSettings: the listen value as given, and whether a new password
  // is to be read.
  std::optional<std::string> WebListen;
  bool SetWebPassword = false;
};

// Reads the arguments; needs no application object.
TProgramOptions ParseProgramOptions(int argc, char** argv);

// Reads the new password: twice without echo from a terminal, else one line
// of standard input. Nothing when there is none (said on WriteLine).
using TReadPassword = std::function<std::optional<std::string>()>;
using TWriteLine = std::function<void(const std::string& Line)>;

// The new password for --set-web-password: twice without echo from a
// terminal (on Windows, where the console is not the program's own, twice in
// a small window unless standard input is redirected), else one line of
// standard input. A password longer than MaxInputLine bytes is refused, not
// cut. Nothing when there is none (said on WriteLine).
std::optional<std::string> ReadPasswordFromInput(const TWriteLine& WriteLine);

// What pmWebSettings does to FileName: loads it (a file that fails to load
// is left as it is, and nothing changes), reads the password when asked
// for, checks and stores the values as the settings dialog does (beyond
// loopback only with a password), saves the file and says where, and that a
// running program takes the change when it starts again. Returns the exit
// code: 0 when saved, 1 when not.
int ChangeWebSettings(const std::string& FileName, const TProgramOptions& Options,
                      const TReadPassword& ReadPassword, const TWriteLine& WriteLine);

// Runs a mode other than pmWindow: prints the help, the version or the
// error, or runs the headless bridge. Returns the exit code.
int RunWithoutWindow(const TProgramOptions& Options, int& argc, char** argv);

} // namespace trellink
