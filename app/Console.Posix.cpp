// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal on POSIX: the signal handler only writes the signal's number
// into a pipe (async-signal-safe); Qt's loop reads it and acts.
#include "app/Console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <optional>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <QSocketNotifier>

#include "app/Translation.h"

namespace trellink {

namespace {

constexpr int StopSignals[] = {SIGINT, SIGTERM};

// The pipe's write end, for the handler. -1 while no watcher lives.
volatile sig_atomic_t StopPipeWriteEnd = -1;

extern "C" void StopSignalHandler(int Signal) {
  const int savedErrno = errno;
  const int fd = StopPipeWriteEnd;
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(Signal);
    // A full pipe already holds a request; nothing is lost by dropping this.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

// The terminal's settings while a line is read without echo, for the
// handler that puts them back when a stop request ends the program then.
struct termios SavedTerminal = {};
volatile sig_atomic_t TerminalSaved = 0;

extern "C" void RestoreTerminalAndStop(int Signal) {
  if (TerminalSaved)
    ::tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
  // Ends the program as the signal would have.
  ::signal(Signal, SIG_DFL);
  ::raise(Signal);
}

// Echo off for as long as it lives, on a terminal.
class TEchoOff {
 public:
  TEchoOff() {
    struct termios terminal = {};
    if (::tcgetattr(STDIN_FILENO, &terminal) != 0)
      return;
    SavedTerminal = terminal;
    TerminalSaved = 1;
    struct sigaction action = {};
    action.sa_handler = RestoreTerminalAndStop;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(StopSignals); ++i)
      ::sigaction(StopSignals[i], &action, &FPrevious[i]);
    // The line break the user types still shows.
    terminal.c_lflag &= ~tcflag_t(ECHO);
    terminal.c_lflag |= ECHONL;
    FOff = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &terminal) == 0;
  }
  ~TEchoOff() {
    if (!TerminalSaved)
      return;
    if (FOff)
      ::tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
    TerminalSaved = 0;
    for (size_t i = 0; i < std::size(StopSignals); ++i)
      ::sigaction(StopSignals[i], &FPrevious[i], nullptr);
  }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

 private:
  bool FOff = false;
  struct sigaction FPrevious[std::size(StopSignals)] = {};
};

} // namespace

void AttachToTerminal() {}

void WritePrompt(const std::string& Text) {
  std::fwrite(Text.data(), 1, Text.size(), stderr);
  std::fflush(stderr);
}

bool StandardInputIsTerminal() {
  return ::isatty(STDIN_FILENO) == 1;
}

bool StandardErrorIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

bool ReadInputLine(std::string& Line, bool Echo) {
  Line.clear();
  std::optional<TEchoOff> echoOff;
  if (!Echo && StandardInputIsTerminal())
    echoOff.emplace();
  bool any = false;
  for (int c = std::fgetc(stdin); c != EOF; c = std::fgetc(stdin)) {
    any = true;
    if (c == '\n')
      break;
    if (Line.size() < MaxInputLine)
      Line += static_cast<char>(c);
  }
  if (!Line.empty() && Line.back() == '\r')
    Line.pop_back();
  return any;
}

QString HeadlessOptionDescription() {
  return _("Runs the bridge without a window or tray icon, with the settings file of the tray "
           "program; no display is needed. Each change of the connection state is written to "
           "standard error. Ends on SIGINT or SIGTERM.");
}

void WriteErrorLine(const std::string& Text) {
  std::fwrite(Text.data(), 1, Text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

struct TStopRequestWatcher::TImpl {
  int Pipe[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> Notifier;
  struct sigaction Previous[std::size(StopSignals)] = {};
};

TStopRequestWatcher::TStopRequestWatcher(std::function<void()> OnStop)
    : FImpl(std::make_unique<TImpl>()) {
  if (::pipe2(FImpl->Pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  FImpl->Notifier = std::make_unique<QSocketNotifier>(FImpl->Pipe[0], QSocketNotifier::Read);
  const int readEnd = FImpl->Pipe[0];
  QObject::connect(FImpl->Notifier.get(), &QSocketNotifier::activated,
                   [readEnd, OnStop = std::move(OnStop)] {
                     unsigned char bytes[16];
                     bool requested = false;
                     while (::read(readEnd, bytes, sizeof bytes) > 0)
                       requested = true;
                     if (requested && OnStop)
                       OnStop();
                   });
  StopPipeWriteEnd = FImpl->Pipe[1];
  struct sigaction action = {};
  action.sa_handler = StopSignalHandler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(StopSignals); ++i)
    ::sigaction(StopSignals[i], &action, &FImpl->Previous[i]);
}

TStopRequestWatcher::~TStopRequestWatcher() {
  if (FImpl->Pipe[0] < 0)
    return;
  for (size_t i = 0; i < std::size(StopSignals); ++i)
    ::sigaction(StopSignals[i], &FImpl->Previous[i], nullptr);
  StopPipeWriteEnd = -1;
  FImpl->Notifier.reset();
  ::close(FImpl->Pipe[0]);
  ::close(FImpl->Pipe[1]);
}

} // namespace trellink
