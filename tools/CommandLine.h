// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The program's arguments as UTF-8 text, whatever the system's own encoding
// of the command line.
#pragma once

#include <string>
#include <vector>

namespace trellink {

// The arguments after the program's name.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

} // namespace trellink
