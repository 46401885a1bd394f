// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal on Windows: a windowed program has no console of its own, so
// it borrows its parent's; the console's control handler runs on a thread of
// its own and hands the stop request to Qt's loop.
#include "app/Console.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>

#include <windows.h>

#include <QCoreApplication>
#include <QMetaObject>

#include "app/Translation.h"

namespace trellink {

namespace {

std::function<void()>* StopHandler = nullptr;
std::atomic<bool> Stopped{false};

BOOL WINAPI ConsoleControlHandler(DWORD Type) {
  switch (Type) {
  case CTRL_C_EVENT:
  case CTRL_BREAK_EVENT:
  case CTRL_CLOSE_EVENT:
  case CTRL_LOGOFF_EVENT:
  case CTRL_SHUTDOWN_EVENT:
    break;
  default:
    return FALSE;
  }
  if (QCoreApplication* application = QCoreApplication::instance())
    QMetaObject::invokeMethod(
        application,
        [] {
          if (StopHandler && *StopHandler)
            (*StopHandler)();
        },
        Qt::QueuedConnection);
  // For closing, logoff and shutdown the system ends the process as soon as
  // this returns: give the bridge a moment to close its connections.
  if (Type == CTRL_CLOSE_EVENT || Type == CTRL_LOGOFF_EVENT || Type == CTRL_SHUTDOWN_EVENT) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (!Stopped && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return TRUE;
}

} // namespace

namespace {

// A handle the parent handed over that leads somewhere: a file, a pipe or a
// console. A windowed program started plainly from a console gets none.
bool Usable(HANDLE Handle) {
  if (Handle == nullptr || Handle == INVALID_HANDLE_VALUE)
    return false;
  ::SetLastError(NO_ERROR);
  return ::GetFileType(Handle) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

} // namespace

void AttachToTerminal() {
  // "trellink.exe --version > v.txt" hands over the file as standard output:
  // that one stays, only a missing stream is taken from the parent's console.
  const bool output = Usable(::GetStdHandle(STD_OUTPUT_HANDLE));
  const bool error = Usable(::GetStdHandle(STD_ERROR_HANDLE));
  if ((!output || !error) && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
    if (!output)
      std::freopen("CONOUT$", "w", stdout);
    if (!error)
      std::freopen("CONOUT$", "w", stderr);
  }
  ::SetConsoleOutputCP(CP_UTF8);
}

QString HeadlessOptionDescription() {
  return _("Runs the bridge without a window or tray icon, with the settings file of the tray "
           "program; no display is needed. Each change of the connection state is written to "
           "standard error. Ends on Ctrl+C or when its console window is closed.");
}

void WritePrompt(const std::string& Text) {
  std::fwrite(Text.data(), 1, Text.size(), stderr);
  std::fflush(stderr);
}

bool StandardInputIsTerminal() {
  DWORD mode = 0;
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  return Usable(input) && ::GetFileType(input) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(input, &mode) != 0;
}

bool DisplayNamed() {
  return true;
}

bool StandardErrorIsTerminal() {
  DWORD mode = 0;
  const HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  return Usable(error) && ::GetFileType(error) == FILE_TYPE_CHAR &&
         ::GetConsoleMode(error, &mode) != 0;
}

namespace {

// The console's input mode while a line is read without echo, for the
// handler that puts it back when Ctrl+C ends the program then.
std::atomic<DWORD> SavedInputMode{0};
std::atomic<bool> InputModeSaved{false};

BOOL WINAPI RestoreInputMode(DWORD /*Type*/) {
  if (InputModeSaved)
    ::SetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), SavedInputMode);
  // The next handler (the system's) ends the program.
  return FALSE;
}

} // namespace

bool StandardInputIsRedirected() {
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (!Usable(input))
    return false;
  const DWORD type = ::GetFileType(input);
  return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE;
}

TInputLine ReadInputLine(std::string& Line, bool Echo, const std::string& Prompt) {
  Line.clear();
  const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (!StandardInputIsTerminal()) {
    if (!Prompt.empty())
      WritePrompt(Prompt);
    bool any = false;
    bool tooLong = false;
    for (int c = std::fgetc(stdin); c != EOF; c = std::fgetc(stdin)) {
      any = true;
      if (c == '\n')
        break;
      if (Line.size() < MaxInputLine + 1)
        Line += static_cast<char>(c);
      else
        tooLong = true;
    }
    if (!Line.empty() && Line.back() == '\r')
      Line.pop_back();
    if (tooLong || Line.size() > MaxInputLine) {
      Line.clear();
      return TInputLine::ilTooLong;
    }
    return any ? TInputLine::ilLine : TInputLine::ilEnd;
  }
  // The console hands over UTF-16; its line editing ends at Enter.
  DWORD mode = 0;
  ::GetConsoleMode(input, &mode);
  if (!Echo) {
    SavedInputMode = mode;
    InputModeSaved = true;
    ::SetConsoleCtrlHandler(RestoreInputMode, TRUE);
    ::SetConsoleMode(input, mode & ~DWORD(ENABLE_ECHO_INPUT));
  }
  // Only now: what is typed once the prompt shows must not show.
  if (!Prompt.empty())
    WritePrompt(Prompt);
  std::wstring text;
  bool any = false;
  bool tooLong = false;
  bool done = false;
  while (!done) {
    wchar_t buffer[256];
    DWORD read = 0;
    if (!::ReadConsoleW(input, buffer, DWORD(std::size(buffer)), &read, nullptr) || read == 0)
      break;
    any = true;
    for (DWORD i = 0; i < read && !done; ++i) {
      if (buffer[i] == L'\n')
        done = true;
      else if (buffer[i] != L'\r' && text.size() < MaxInputLine + 1)
        text += buffer[i];
      else if (buffer[i] != L'\r')
        tooLong = true;
    }
  }
  if (!Echo) {
    ::SetConsoleMode(input, mode);
    InputModeSaved = false;
    ::SetConsoleCtrlHandler(RestoreInputMode, FALSE);
    // The line break typed did not show.
    WritePrompt("\n");
  }
  Line = QString::fromWCharArray(text.data(), qsizetype(text.size())).toStdString();
  if (tooLong || Line.size() > MaxInputLine) {
    Line.clear();
    return TInputLine::ilTooLong;
  }
  return any ? TInputLine::ilLine : TInputLine::ilEnd;
}

void WriteErrorLine(const std::string& Text) {
  std::fwrite(Text.data(), 1, Text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

struct TStopRequestWatcher::TImpl {
  std::function<void()> OnStop;
};

TStopRequestWatcher::TStopRequestWatcher(std::function<void()> OnStop)
    : FImpl(std::make_unique<TImpl>()) {
  FImpl->OnStop = std::move(OnStop);
  StopHandler = &FImpl->OnStop;
  Stopped = false;
  ::SetConsoleCtrlHandler(ConsoleControlHandler, TRUE);
}

TStopRequestWatcher::~TStopRequestWatcher() {
  ::SetConsoleCtrlHandler(ConsoleControlHandler, FALSE);
  StopHandler = nullptr;
  Stopped = true;
}

} // namespace trellink
