// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The program entry: the command line first (--help, --version and
// --headless need no display), then one instance per logged-on user, a hidden
// main window with the tray icon, and Qt's event loop until the user chooses
// Exit.
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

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

// What a start that found the lock taken comes to.
enum class TAgain {
  aShown,   // a copy with a window was told and shows itself
  aRefused, // this start said why it ends
  aFree,    // the holder has gone meanwhile: this start goes on
};

// Says Text on standard error and, where a window can show, in a box that
// closes by itself after a while (no start may wait forever).
void SayWhyNothingShows(const std::string& Text, int& argc, char** argv) {
  WriteErrorLine(Text);
  if (!DisplayNamed())
    return;
  const QApplication application(argc, argv);
  // Nobody could close a box on these platforms.
  const QString platform = QGuiApplication::platformName();
  if (platform == QStringLiteral("offscreen") || platform == QStringLiteral("minimal"))
    return;
  InitTranslation();
  QMessageBox box(QMessageBox::Information, QStringLiteral("Trellink"),
                  QString::fromStdString(Text), QMessageBox::Ok);
  QTimer::singleShot(std::chrono::minutes(2), &box, &QMessageBox::accept);
  box.exec();
}

// A start while another copy holds the lock. A copy with a window shows
// itself; one without a window (the service) cannot, so this start says so.
// A copy that answers neither may be about to listen or to end: it is asked
// again for a moment, and a lock that comes free is taken.
TAgain StartedAgain(std::unique_ptr<TSingleInstanceLock>& Lock, int& argc, char** argv) {
  using namespace std::chrono_literals;
  const auto giveUp = std::chrono::steady_clock::now() + 3s;
  bool headless = false;
  for (;;) {
    if (Lock->SignalHolder(TInstanceKind::ikWindow))
      return TAgain::aShown;
    headless = Lock->SignalHolder(TInstanceKind::ikHeadless);
    if (headless || std::chrono::steady_clock::now() >= giveUp)
      break;
    std::this_thread::sleep_for(100ms);
    auto again = std::make_unique<TSingleInstanceLock>(SingleInstanceLockName);
    if (again->Acquired()) {
      Lock = std::move(again);
      return TAgain::aFree;
    }
  }
  InitTranslation();
  SayWhyNothingShows(
      headless ? Translate("Trellink already runs for this user without a window (as a service, "
                           "or from a terminal). Its web page shows what it does. To use "
                           "Trellink in the tray instead, end that copy first.")
               : Translate("Trellink already runs for this user but does not answer: it may be "
                           "starting, or be waiting for an answer in a terminal. Try again in a "
                           "moment."),
      argc, argv);
  return TAgain::aRefused;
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
  auto instanceLock = std::make_unique<TSingleInstanceLock>(SingleInstanceLockName);
  if (!instanceLock->Acquired() && StartedAgain(instanceLock, argc, argv) != TAgain::aFree)
    return 0;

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

  // Listening before the main window is made: making it may wait on a box
  // (a settings file that cannot be read), and a start meanwhile is served
  // once the window is there. Listening ends before the program does (the
  // window's end, an error's box): a start then finds nobody to answer and
  // waits for the lock instead of being told it was shown.
  TMainForm* shown = nullptr;
  bool calledMeanwhile = false;
  std::optional<TSecondStartWatcher> secondStarts;
  secondStarts.emplace(*instanceLock, [&shown, &calledMeanwhile] {
    if (shown)
      shown->StartedAgain();
    else
      calledMeanwhile = true;
  });
  int exitCode = 1;
  try {
    TMainForm mainForm;
    shown = &mainForm;
    // Gone with the window, also when an error leaves this block.
    struct TForget {
      TMainForm*& Form;
      ~TForget() { Form = nullptr; }
    } forget{shown};
    if (calledMeanwhile)
      mainForm.StartedAgain();
    exitCode = QApplication::exec();
    secondStarts.reset();
  } catch (const std::exception& error) {
    secondStarts.reset();
    ShowErrorBox(nullptr, error.what());
  }
  MainThread::SetErrorHandler(nullptr);
  return exitCode;
}
