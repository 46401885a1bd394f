// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// What the program needs of the terminal when it runs without a window:
// output that reaches the terminal it was started from, a line read without
// showing it (a password), and a stop request
// from the system (SIGINT and SIGTERM on POSIX; Ctrl+C, closing the console,
// logoff and shutdown on Windows). One source file per system.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <QString>

namespace trellink {

// Makes standard output and standard error reach the terminal the program
// was started from, in UTF-8. POSIX: nothing to do. Windows: a program built
// as a windowed one attaches to its parent's console, when it has one.
void AttachToTerminal();

// Writes one line of UTF-8 text to standard error at once.
void WriteErrorLine(const std::string& Text);

// Writes Text to standard error at once, without a line break (a prompt).
void WritePrompt(const std::string& Text);

// True when standard input comes from a terminal (a console on Windows).
bool StandardInputIsTerminal();
// True when standard input is a file or a pipe: neither a terminal nor
// missing.
bool StandardInputIsRedirected();
// What ReadInputLine found.
enum class TInputLine {
  ilLine,    // a line (perhaps empty)
  ilEnd,     // the end of the input, nothing read
  ilTooLong, // a line longer than MaxInputLine bytes, read to its end and dropped
};
// True when standard error goes to a terminal (a console on Windows): a
// start by hand, not a service whose lines go to a journal.
bool StandardErrorIsTerminal();
// True when a window could show: always on Windows; elsewhere when an X or
// Wayland display, or a Qt platform, is named (else Qt could not start).
bool DisplayNamed();
// Reads one line of standard input, in UTF-8, without its line break (nor a
// carriage return before it). With Echo false a terminal does not show what
// is typed: echo goes off before Prompt is written (so that nothing typed
// after the prompt shows) and nothing typed ahead is discarded; echo comes
// back afterwards, also when a stop request (SIGINT, SIGTERM, SIGHUP,
// SIGQUIT; Ctrl+C on Windows) ends the program meanwhile, and a stop from the
// terminal (Ctrl+Z) waits until it is back. Prompt goes to standard error.
// Blocks until the line is complete or the input ends.
inline constexpr size_t MaxInputLine = 4096;
TInputLine ReadInputLine(std::string& Line, bool Echo = true, const std::string& Prompt = {});

// The help's words for --headless, which name the stop requests of this
// system, translated.
QString HeadlessOptionDescription();

// While it lives, a stop request from the system runs OnStop on the thread
// that runs Qt's event loop (never inside a signal handler), once per
// request. Create it on that thread after the application object.
class TStopRequestWatcher {
 public:
  explicit TStopRequestWatcher(std::function<void()> OnStop);
  ~TStopRequestWatcher();
  TStopRequestWatcher(const TStopRequestWatcher&) = delete;
  TStopRequestWatcher& operator=(const TStopRequestWatcher&) = delete;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

} // namespace trellink
