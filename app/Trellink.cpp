// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The program entry: the command line first (--help, --version and
// --headless need no display), then one instance per logged-on user, a hidden
// main window with the tray icon, and Qt's event loop until the user chooses
// Exit.
#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include <QApplication>
#include <QMessageBox>

#include "app/CommandLine.h"
#include "app/Console.h"
#include "app/ErrorBox.h"
#include "app/MainFrm.h"
#include "app/QtMainThread.h"
#include "app/Translation.h"
#include "app/Trellink.h"
#include "foundation/FileVersionMarker.h"
#include "foundation/MainThread.h"
#include "foundation/Utils.Platform.h"

// The project's version, handed over by the build.
TRELLINK_DEFINE_FILE_VERSION(TRELLINK_VERSION_MAJOR, TRELLINK_VERSION_MINOR,
                             TRELLINK_VERSION_RELEASE, TRELLINK_VERSION_BUILD)

namespace {

using namespace trellink;

// A start while another copy holds the lock. A copy with a window shows
// itself; one without a window (the service, one setting the password)
// cannot, so this start says so itself. A copy still starting has no
// listener yet: it is asked again for a moment.
int StartedAgain(const TSingleInstanceLock& Lock, int& argc, char** argv) {
  using namespace std::chrono_literals;
  const auto giveUp = std::chrono::steady_clock::now() + 3s;
  for (;;) {
    if (Lock.SignalHolder(TInstanceKind::ikWindow))
      return 0;
    if (Lock.SignalHolder(TInstanceKind::ikHeadless) || std::chrono::steady_clock::now() >= giveUp)
      break;
    std::this_thread::sleep_for(100ms);
  }
  InitTranslation();
  const std::string text = Translate(
      "Trellink already runs for this user without a window (as a service, or from a "
      "terminal). Its web page shows what it does. To use Trellink in the tray instead, end that "
      "copy first.");
  WriteErrorLine(text);
  if (DisplayNamed()) {
    const QApplication application(argc, argv);
    InitTranslation();
    QMessageBox::information(nullptr, QStringLiteral("Trellink"), QString::fromStdString(text));
  }
  return 0;
}

} // namespace

int main(int argc, char* argv[]) {

  QCoreApplication::setApplicationName(QStringLiteral("Trellink"));
  QCoreApplication::setApplicationVersion(QStringLiteral(TRELLINK_VERSION_TEXT));
  // Until a window can show it, a catalogue problem goes to the terminal.
  SetTranslationErrorHook([](const std::string& Message) { WriteErrorLine(Message); });
  const TProgramOptions options = ParseProgramOptions(argc, argv);
  if (options.Mode != TProgramMode::pmWindow)
    return RunWithoutWindow(options, argc, argv);
  SetTranslationErrorHook(nullptr);

  // Before anything that could show: a second start ends at once, and the
  // running copy shows its status window instead (its tray icon may be out
  // of sight, and a start that shows nothing looks broken).
  const TSingleInstanceLock instanceLock(SingleInstanceLockName);
  if (!instanceLock.Acquired())
    return StartedAgain(instanceLock, argc, argv);

  QApplication application(argc, argv);
  // The tray program has no window whose closing ends it; Exit does.
  QApplication::setQuitOnLastWindowClosed(false);

  const TQtMainThread mainThread;
  // Errors escaping queued work or a timer tick are shown like those of a
  // menu handler. One box at a time: a tick that keeps failing would
  // otherwise open box after box in nested loops.
  MainThread::SetErrorHandler([](std::exception_ptr Error) {
    static bool showing = false;
    if (showing)
      return;
    showing = true;
    RunGuarded(nullptr, [&Error] { std::rethrow_exception(Error); });
    showing = false;
  });
  InitTranslation();

  int exitCode = 1;
  try {
    TMainForm mainForm;
    const TSecondStartWatcher secondStarts(instanceLock, [&mainForm] { mainForm.StartedAgain(); });
    exitCode = QApplication::exec();
  } catch (const std::exception& error) {
    ShowErrorBox(nullptr, error.what());
  }
  MainThread::SetErrorHandler(nullptr);
  return exitCode;
}
