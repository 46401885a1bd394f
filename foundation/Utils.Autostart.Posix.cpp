// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Start at login on Linux and other XDG desktops: an autostart entry in the
// user's configuration folder, which the session starts at login.
#include "Utils.Autostart.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "Utils.Platform.h"

namespace trellink {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view EntryName = "trellink.desktop";

std::string ConfigFolder() {
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  if (configHome && configHome[0] == '/')
    return configHome;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/')
    return JoinPath(home, ".config");
  return {};
}

// Characters that make a desktop entry's Exec argument need quotes.
bool NeedsQuotes(std::string_view Text) {
  return Text.find_first_of(" \t\n\"'\\><~|&;$*?#()`") != std::string_view::npos;
}

// GLib-based sessions look for the Exec line's program before they turn "%%"
// back into "%", and so find no program at a path holding "%": such a path is
// handed to env, which they do find.
constexpr std::string_view Launcher = "env";

// The Exec value that starts Program: quoted where needed, with the escapes
// of a quoted argument, then those of a string value (a tab as "\t", which
// the file format wants escaped), and "%" doubled, which would otherwise
// start a field code.
std::string ExecValue(const std::string& Program) {
  std::string argument;
  if (NeedsQuotes(Program)) {
    argument = "\"";
    for (const char c : Program) {
      if (c == '"' || c == '`' || c == '$' || c == '\\')
        argument += '\\';
      argument += c;
    }
    argument += '"';
  } else {
    argument = Program;
  }
  std::string value;
  if (Program.find('%') != std::string::npos)
    value = std::string(Launcher) + " ";
  for (const char c : argument) {
    if (c == '\\')
      value += "\\\\";
    else if (c == '\t')
      value += "\\t";
    else if (c == '%')
      value += "%%";
    else
      value += c;
  }
  return value;
}

// The arguments of an Exec value: string escapes undone, split and unquoted,
// "%%" turned back into "%".
std::vector<std::string> ExecArguments(std::string_view Value) {
  std::string text;
  for (size_t i = 0; i < Value.size(); ++i) {
    if (Value[i] != '\\' || i + 1 == Value.size()) {
      text += Value[i];
      continue;
    }
    switch (Value[++i]) {
    case 's':
      text += ' ';
      break;
    case 't':
      text += '\t';
      break;
    case 'n':
      text += '\n';
      break;
    case 'r':
      text += '\r';
      break;
    default:
      text += Value[i];
      break;
    }
  }
  std::vector<std::string> arguments;
  size_t i = 0;
  for (;;) {
    i = text.find_first_not_of(" \t", i);
    if (i == std::string::npos)
      break;
    std::string argument;
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\' && i + 1 < text.size())
          ++i;
        argument += text[i];
      }
      ++i;
    } else {
      for (; i < text.size() && text[i] != ' ' && text[i] != '\t'; ++i)
        argument += text[i];
    }
    std::string unescaped;
    for (size_t j = 0; j < argument.size(); ++j) {
      unescaped += argument[j];
      if (argument[j] == '%' && j + 1 < argument.size() && argument[j + 1] == '%')
        ++j;
    }
    arguments.push_back(std::move(unescaped));
  }
  return arguments;
}

// The program an Exec value starts: its first argument, or the one after
// env.
std::string ExecProgram(std::string_view Value) {
  const std::vector<std::string> arguments = ExecArguments(Value);
  if (arguments.empty())
    return {};
  const fs::path first = PathFromUTF8(arguments[0]);
  if (first.filename() == Launcher && arguments.size() > 1)
    return arguments[1];
  return arguments[0];
}

bool SameProgram(const std::string& A, const std::string& B) {
  if (A.empty() || B.empty())
    return false;
  const fs::path a = PathFromUTF8(A);
  const fs::path b = PathFromUTF8(B);
  if (a.lexically_normal() == b.lexically_normal())
    return true;
  std::error_code error;
  return fs::equivalent(a, b, error) && !error;
}

struct TEntry {
  bool Exists = false;
  bool Disabled = false;
  std::string Program;
};

TEntry ReadEntry(const std::string& FileName) {
  TEntry entry;
  std::ifstream file(PathFromUTF8(FileName));
  if (!file)
    return entry;
  entry.Exists = true;
  bool inMainGroup = false;
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty() || line[0] == '#')
      continue;
    if (line[0] == '[') {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    const size_t equals = line.find('=');
    if (!inMainGroup || equals == std::string::npos)
      continue;
    std::string key = line.substr(0, equals);
    while (!key.empty() && key.back() == ' ')
      key.pop_back();
    std::string_view value(line);
    value.remove_prefix(equals + 1);
    while (!value.empty() && value.front() == ' ')
      value.remove_prefix(1);
    if (key == "Exec")
      entry.Program = ExecProgram(value);
    else if (key == "Hidden" && value == "true")
      entry.Disabled = true;
    else if (key == "X-GNOME-Autostart-enabled" && value == "false")
      entry.Disabled = true;
  }
  return entry;
}

std::string SystemMessage(int Error) {
  return std::generic_category().message(Error);
}

} // namespace

std::string AutostartLocation() {
  const std::string folder = ConfigFolder();
  if (folder.empty())
    return {};
  return JoinPath(JoinPath(folder, "autostart"), std::string(EntryName));
}

bool AutostartEnabled(const std::string& ExeFileName) {
  const std::string fileName = AutostartLocation();
  if (fileName.empty())
    return false;
  const TEntry entry = ReadEntry(fileName);
  return entry.Exists && !entry.Disabled && SameProgram(entry.Program, ExeFileName);
}

void SetAutostartEnabled(bool Enabled, const std::string& ExeFileName) {
  const std::string fileName = AutostartLocation();
  if (fileName.empty())
    throw EAutostartError(
        "The autostart entry cannot be written: neither XDG_CONFIG_HOME nor HOME names a folder");
  const fs::path path = PathFromUTF8(fileName);
  if (!Enabled) {
    // Another copy's entry is that copy's business.
    const TEntry entry = ReadEntry(fileName);
    if (!entry.Exists || !SameProgram(entry.Program, ExeFileName))
      return;
    std::error_code error;
    if (!fs::remove(path, error) && error)
      throw EAutostartError("Cannot remove the autostart entry \"" + fileName +
                            "\": " + error.message());
    return;
  }
  if (ExeFileName.empty() || ExeFileName.find_first_of("\n\r") != std::string::npos)
    throw EAutostartError("Cannot write the autostart entry \"" + fileName +
                          "\": the program's path is unusable");
  // env would take such a path for a variable to set.
  if (ExeFileName.find('%') != std::string::npos && ExeFileName.find('=') != std::string::npos)
    throw EAutostartError("Cannot write the autostart entry \"" + fileName + "\": \"" +
                          ExeFileName +
                          "\" cannot start at login, since its path holds both \"%\" and \"=\"; "
                          "move Trellink to another folder");
  // An entry for a file that is gone would silently start nothing.
  std::error_code missing;
  if (!fs::is_regular_file(PathFromUTF8(ExeFileName), missing))
    throw EAutostartError("Cannot write the autostart entry \"" + fileName + "\": the program \"" +
                          ExeFileName +
                          "\" does not exist (moved or removed while Trellink runs?)");

  std::ostringstream text;
  text << "[Desktop Entry]\n"
          "Type=Application\n"
          "Name=Trellink\n"
          "Comment=Connects Rocrail and the Voxmira simulator to control virtual model "
          "railroads\n"
          "Comment[de]=Verbindet Rocrail und den Voxmira-Simulator zur Steuerung virtueller "
          "Modelleisenbahnen\n"
       << "Exec=" << ExecValue(ExeFileName) << "\n"
       << "Icon=trellink\n"
          "Terminal=false\n"
          "X-GNOME-Autostart-enabled=true\n";

  // Written beside the entry and renamed over it, so that a session starting
  // meanwhile finds either the old entry or the whole new one.
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  const fs::path temporary = PathFromUTF8(fileName + ".new");
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (file)
      file << text.str();
    file.close();
    if (!file) {
      const int code = errno;
      std::error_code ignored;
      fs::remove(temporary, ignored);
      throw EAutostartError("Cannot write the autostart entry \"" + fileName +
                            "\": " + SystemMessage(code ? code : EIO));
    }
  }
  fs::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    throw EAutostartError("Cannot write the autostart entry \"" + fileName +
                          "\": " + error.message());
  }
}

} // namespace trellink
