// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The program's command line: --help, --version and --headless. It is read
// before any window exists, so that none of these needs a display.
#pragma once

#include <string>

namespace trellink {

enum class TProgramMode { pmWindow, pmHelp, pmVersion, pmHeadless, pmError };

struct TProgramOptions {
  TProgramMode Mode = TProgramMode::pmWindow;
  // For pmError: what was wrong.
  std::string Error;
};

// Reads the arguments; needs no application object.
TProgramOptions ParseProgramOptions(int argc, char** argv);

// Runs a mode other than pmWindow: prints the help, the version or the
// error, or runs the headless bridge. Returns the exit code.
int RunWithoutWindow(const TProgramOptions& Options, int& argc, char** argv);

} // namespace trellink
