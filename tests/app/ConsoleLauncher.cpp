// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Starts a program the way Windows starts a windowed program from a console
// whose user redirected its output ("trellink.exe --version > v.txt" in cmd):
// CreateProcess with standard handles of the launcher's choosing, from a
// process that has a console the program can attach to.
//
//   console_launcher_helper <stdout> <stderr> <seconds> <program> [arguments...]
//
// <stdout> and <stderr> name files to create, or are "-" for a handle left
// missing. The launcher prints the program's process id on its own standard
// output, waits for the program at most <seconds> (then ends it) and returns
// its exit code; 125 when it could not be started.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::wstring Widen(const char* Text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, Text, -1, nullptr, 0);
  std::wstring result(length > 0 ? length - 1 : 0, L'\0');
  if (length > 1)
    MultiByteToWideChar(CP_UTF8, 0, Text, -1, result.data(), length);
  return result;
}

HANDLE OpenTarget(const char* Name) {
  if (std::string(Name) == "-")
    return nullptr;
  SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
  return CreateFileW(Widen(Name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     &inherited, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s <stdout> <stderr> <seconds> <program> [arguments...]\n",
                 argv[0]);
    return 125;
  }
  // A console of its own for the program to find, as cmd has one (whatever
  // this launcher was started with).
  FreeConsole();
  AllocConsole();
  const HANDLE output = OpenTarget(argv[1]);
  const HANDLE error = OpenTarget(argv[2]);
  if (output == INVALID_HANDLE_VALUE || error == INVALID_HANDLE_VALUE)
    return 125;
  std::wstring commandLine;
  for (int i = 4; i < argc; ++i) {
    if (!commandLine.empty())
      commandLine += L' ';
    commandLine += L'"' + Widen(argv[i]) + L'"';
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  // Windows gives a windowed program no console of its parent's; wine hands
  // the connection down, and the program could then never attach to the
  // console itself. Detached, it starts as it would on Windows.
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                      nullptr, nullptr, &startup, &process))
    return 125;
  std::printf("%lu\n", static_cast<unsigned long>(process.dwProcessId));
  std::fflush(stdout);
  if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(std::atoi(argv[3])) * 1000) !=
      WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 124);
    WaitForSingleObject(process.hProcess, 10000);
  }
  DWORD exitCode = 125;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (output)
    CloseHandle(output);
  if (error)
    CloseHandle(error);
  return static_cast<int>(exitCode);
}
