// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal on POSIX: the signal handler only writes the signal's number
// into a pipe (async-signal-safe); Qt's loop reads it and acts.
#include "app/Console.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

// The requests that end the program while echo is off.
constexpr int EchoOffEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void RestoreTerminalAndStop(int Signal) {
  if (TerminalSaved)
    ::tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
  // Ends the program as the signal would have.
  ::signal(Signal, SIG_DFL);
  sigset_t signal;
  sigemptyset(&signal);
  sigaddset(&signal, Signal);
  ::sigprocmask(SIG_UNBLOCK, &signal, nullptr);
  ::raise(Signal);
}

// Echo off for as long as it lives, on a terminal. Nothing typed ahead is
// discarded. A stop from the terminal (SIGTSTP) is held back meanwhile: the
// shell would take the terminal over with echo off.
class TEchoOff {
 public:
  TEchoOff() {
    struct termios terminal = {};
    if (::tcgetattr(STDIN_FILENO, &terminal) != 0)
      return;
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    FStopBlocked = ::sigprocmask(SIG_BLOCK, &stop, &FPreviousMask) == 0;
    SavedTerminal = terminal;
    TerminalSaved = 1;
    struct sigaction action = {};
    action.sa_handler = RestoreTerminalAndStop;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(EchoOffEndSignals); ++i)
      ::sigaction(EchoOffEndSignals[i], &action, &FPrevious[i]);
    // The line break the user types still shows.
    terminal.c_lflag &= ~tcflag_t(ECHO);
    terminal.c_lflag |= ECHONL;
    FOff = ::tcsetattr(STDIN_FILENO, TCSANOW, &terminal) == 0;
  }
  ~TEchoOff() {
    if (!TerminalSaved)
      return;
    if (FOff)
      ::tcsetattr(STDIN_FILENO, TCSANOW, &SavedTerminal);
    TerminalSaved = 0;
    for (size_t i = 0; i < std::size(EchoOffEndSignals); ++i)
      ::sigaction(EchoOffEndSignals[i], &FPrevious[i], nullptr);
    // A stop requested meanwhile takes effect now, with echo back on.
    if (FStopBlocked)
      ::sigprocmask(SIG_SETMASK, &FPreviousMask, nullptr);
  }
  TEchoOff(const TEchoOff&) = delete;
  TEchoOff& operator=(const TEchoOff&) = delete;

 private:
  bool FOff = false;
  bool FStopBlocked = false;
  sigset_t FPreviousMask = {};
  struct sigaction FPrevious[std::size(EchoOffEndSignals)] = {};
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

bool StandardInputIsRedirected() {
  return ::fcntl(STDIN_FILENO, F_GETFD) != -1 && ::isatty(STDIN_FILENO) != 1;
}

bool StandardErrorIsTerminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

bool DisplayNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value)
      return true;
  }
  return false;
}

TInputLine ReadInputLine(std::string& Line, bool Echo, const std::string& Prompt) {
  Line.clear();
  std::optional<TEchoOff> echoOff;
  if (!Echo && StandardInputIsTerminal())
    echoOff.emplace();
  // Only now: what is typed once the prompt shows must not show.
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
