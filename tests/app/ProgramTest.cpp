// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The built program as a process: one instance per user (a second start
// ends and the running copy shows itself), and a run that bridges the fake
// peers from start to end without anybody touching it.
// TRELLINK_TEST_PROGRAM in the environment names another copy to test (the
// installed one, or a script that runs the built one under an emulator); by
// default the one built beside this test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <csignal>

#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/Trellink.h"
#include "foundation/Utils.Platform.h"
#include "settings/AppSettings.h"
#include "tests/fakes/FakeRocrailServer.h"
#include "tests/fakes/FakeSimulator.h"

namespace trellink {
namespace {

using namespace std::chrono_literals;

QString ProgramPath() {
  const QString chosen = qEnvironmentVariable("TRELLINK_TEST_PROGRAM");
  return chosen.isEmpty() ? QStringLiteral(TRELLINK_EXECUTABLE) : chosen;
}

class ProgramTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(FTemp.isValid()); }

  void TearDown() override {
    // Never leave a copy running, whatever the test did.
    for (QProcess* process : {&FProgram, &FSecond})
      if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
      }
  }

  QString Path(const char* Name) const { return FTemp.filePath(QString::fromUtf8(Name)); }

  // A private environment: its own data folder and runtime folder (where the
  // instance lock lives), Qt's offscreen platform and English texts.
  QProcessEnvironment Environment(const QString& Platform = QStringLiteral("offscreen")) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_DATA_HOME"), Path("data"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path("run"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), Platform);
    environment.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    return environment;
  }

  // No display of any kind and no platform chosen: a program that created a
  // window system's application object would abort.
  QProcessEnvironment NoDisplay() const {
    QProcessEnvironment environment = Environment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
      environment.remove(QString::fromLatin1(name));
    return environment;
  }

  static void Start(QProcess& Process, const QProcessEnvironment& Environment,
                    const QStringList& Arguments = {}) {
    Process.setProcessEnvironment(Environment);
    Process.setProgram(ProgramPath());
    Process.setArguments(Arguments);
    Process.start();
    ASSERT_TRUE(Process.waitForStarted(5000)) << Process.errorString().toStdString();
  }

  void WriteSettings(const TFakeRocrailServer& Roc, const TFakeSimulator& Simulator) {
    TAppSettings settings;
    TGeneralSettings* general = settings.GeneralSettings();
    general->SetAutoConnect(true);
    general->SetRocHost("127.0.0.1");
    general->SetRocPort(Roc.Port());
    general->SetVXMHost("127.0.0.1");
    general->SetVXMCommandPort(Simulator.CommandPort());
    general->SetVXMEventPort(Simulator.EventPort());
    settings.SaveToFile(Path("data/Trellink/Settings.xml").toStdString());
  }

  // Holds the instance lock as a running copy would, inside this test's
  // runtime folder.
  std::unique_ptr<TSingleInstanceLock> HoldInstanceLock() {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", Path("run").toStdString().c_str(), 1);
    auto lock = std::make_unique<TSingleInstanceLock>(SingleInstanceLockName);
    if (old)
      setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
    return lock;
  }

  // Auto connect: the program asks Rocrail for its plan on its own, and the
  // plan's switch reaches the simulator as command 305.
  static void ExpectBridging(QProcess& Program, TFakeRocrailServer& Roc,
                             TFakeSimulator& Simulator) {
    ASSERT_TRUE(Roc.WaitForClient(10s))
        << "state " << Program.state() << ", exit " << Program.exitCode() << ": "
        << Program.readAllStandardError().toStdString();
    ASSERT_TRUE(Roc.WaitForReceived(1, 10s));
    EXPECT_NE(Roc.Received()[0].Payload.find("<model cmd=\"plan\" />"), std::string::npos)
        << Roc.Received()[0].Payload;

    Roc.SendPlanAnswer("<plan><swlist><sw id=\"sw1\" state=\"turnout\"/></swlist></plan>");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool pushed = false;
    while (!pushed && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& line : Simulator.Commands())
        pushed = pushed || line.rfind("305;sw1;", 0) == 0;
      if (!pushed)
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(pushed) << "commands received: " << Simulator.Commands().size();
  }

  QTemporaryDir FTemp;
  QProcess FProgram;
  QProcess FSecond;
};

TEST_F(ProgramTest, SecondInstanceEndsAtOnceWithoutCreatingAnyWindow) {
  ASSERT_TRUE(QDir().mkpath(Path("run")));
  const auto lock = HoldInstanceLock();
  ASSERT_TRUE(lock->Acquired());
  // As a copy with a window listens: it shows itself, not the second start.
  const TSecondStartWatcher listener(*lock, [] {});
  ASSERT_TRUE(listener.Listening());

  // A platform that does not exist: a program that went as far as creating
  // its application object would abort on it.
  const QProcessEnvironment environment = Environment(QStringLiteral("no-such-platform"));
  Start(FSecond, environment);
  ASSERT_TRUE(FSecond.waitForFinished(5000));
  EXPECT_EQ(FSecond.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(FSecond.exitCode(), 0);
  EXPECT_TRUE(FSecond.readAllStandardError().isEmpty());
  EXPECT_FALSE(QDir(Path("data/Trellink")).exists());
}

TEST_F(ProgramTest, ASecondStartThatNoCopyAnswersSaysWhyNothingShows) {
  // The lock's holder does not listen (a copy setting the password, or one
  // still starting): after a moment the second start says so itself.
  ASSERT_TRUE(QDir().mkpath(Path("run")));
  const auto lock = HoldInstanceLock();
  ASSERT_TRUE(lock->Acquired());
  Start(FSecond, NoDisplay());
  ASSERT_TRUE(FSecond.waitForFinished(15000));
  EXPECT_EQ(FSecond.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(FSecond.exitCode(), 0);
  EXPECT_TRUE(
      FSecond.readAllStandardError().startsWith("Trellink already runs for this user but does "
                                                "not answer"));
}

TEST_F(ProgramTest, ASecondStartWhoseHolderEndsMeanwhileGoesOn) {
  // The holder ends while the second start asks it (Exit, and a start at
  // once): the second start takes the lock and goes on to its window, which
  // the bogus platform ends.
  ASSERT_TRUE(QDir().mkpath(Path("run")));
  auto lock = HoldInstanceLock();
  ASSERT_TRUE(lock->Acquired());
  Start(FSecond, Environment(QStringLiteral("no-such-platform")));
  ASSERT_TRUE(FSecond.waitForStarted(10000));
  std::this_thread::sleep_for(500ms);
  lock.reset();
  ASSERT_TRUE(FSecond.waitForFinished(15000));
  EXPECT_FALSE(FSecond.exitStatus() == QProcess::NormalExit && FSecond.exitCode() == 0);
  EXPECT_FALSE(FSecond.readAllStandardError().contains("already runs"));
}

TEST_F(ProgramTest, WithoutARunningCopyTheProgramGoesOnToCreateItsWindow) {
  // The control case of the test above: the same start without the lock
  // reaches the application object, which the bogus platform ends.
  ASSERT_TRUE(QDir().mkpath(Path("run")));
  Start(FSecond, Environment(QStringLiteral("no-such-platform")));
  ASSERT_TRUE(FSecond.waitForFinished(10000));
  EXPECT_FALSE(FSecond.exitStatus() == QProcess::NormalExit && FSecond.exitCode() == 0);
}

TEST_F(ProgramTest, BridgesThePeersFromTheSettingsFile) {
  TFakeRocrailServer roc;
  TFakeSimulator simulator;
  WriteSettings(roc, simulator);
  ASSERT_TRUE(QDir().mkpath(Path("run")));

  Start(FProgram, Environment());
  ExpectBridging(FProgram, roc, simulator);

  // A second start while this one runs ends at once; the first keeps going.
  Start(FSecond, Environment());
  ASSERT_TRUE(FSecond.waitForFinished(5000));
  EXPECT_EQ(FSecond.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(FSecond.exitCode(), 0);
  EXPECT_EQ(FProgram.state(), QProcess::Running);
  EXPECT_EQ(roc.ClientCount(), 1u);

  FProgram.kill();
  ASSERT_TRUE(FProgram.waitForFinished(5000));
}

#ifndef _WIN32
// The program's windows that the X server shows, as xdotool finds them:
// those straight on the screen (TopLevel), or all, the tray icon inside the
// panel among them.
QStringList VisibleWindows(const QString& Xdotool, qint64 Process, bool TopLevel) {
  QStringList arguments{QStringLiteral("search")};
  if (TopLevel)
    arguments << QStringLiteral("--maxdepth") << QStringLiteral("1");
  arguments << QStringLiteral("--onlyvisible") << QStringLiteral("--pid")
            << QString::number(Process);
  QProcess search;
  search.start(Xdotool, arguments);
  if (!search.waitForFinished(10000))
    return {};
  return QString::fromUtf8(search.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// On an X server of its own with a tray whose icon nobody may notice: a
// second start ends at once with 0, and the running copy, until then only
// the icon, opens its status window on the screen.
TEST_F(ProgramTest, RealDisplayAStartAgainOpensTheRunningCopysStatusWindow) {
  if (!qEnvironmentVariableIsSet("TRELLINK_TEST_REAL_DISPLAY") ||
      qEnvironmentVariableIsEmpty("DISPLAY"))
    GTEST_SKIP() << "needs the X server of its own run (under xvfb-run)";
  const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
  const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
  if (trayer.isEmpty() || xdotool.isEmpty())
    GTEST_SKIP() << "needs trayer (the tray) and xdotool (to see the windows)";
  QProcess panel;
  panel.start(trayer, {QStringLiteral("--edge"), QStringLiteral("top")});
  ASSERT_TRUE(panel.waitForStarted(5000));
  const auto stopPanel = [&panel] {
    panel.terminate();
    if (!panel.waitForFinished(5000))
      panel.kill();
  };

  TFakeRocrailServer roc;
  TFakeSimulator simulator;
  WriteSettings(roc, simulator);
  ASSERT_TRUE(QDir().mkpath(Path("run")));
  Start(FProgram, Environment(QStringLiteral("xcb")));
  ExpectBridging(FProgram, roc, simulator);
  // Once its icon is in the panel (at once, or when the panel came late),
  // nothing of it is on the screen.
  const qint64 program = FProgram.processId();
  const auto giveUp = std::chrono::steady_clock::now() + 20s;
  const auto onlyTheIcon = [&] {
    return !VisibleWindows(xdotool, program, false).isEmpty() &&
           VisibleWindows(xdotool, program, true).isEmpty();
  };
  while (!onlyTheIcon() && std::chrono::steady_clock::now() < giveUp)
    std::this_thread::sleep_for(100ms);
  if (!onlyTheIcon()) {
    stopPanel();
    FAIL() << "the icon never was the program's only window";
  }

  const auto started = std::chrono::steady_clock::now();
  Start(FSecond, Environment(QStringLiteral("xcb")));
  ASSERT_TRUE(FSecond.waitForFinished(10000));
  RecordProperty("SecondStartMilliseconds",
                 int(std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count()));
  EXPECT_EQ(FSecond.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(FSecond.exitCode(), 0);
  EXPECT_TRUE(FSecond.readAllStandardError().isEmpty());

  QStringList shown;
  while (shown.isEmpty() && std::chrono::steady_clock::now() < giveUp + 20s) {
    shown = VisibleWindows(xdotool, program, true);
    if (shown.isEmpty())
      std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(shown.size(), 1) << shown.join(' ').toStdString();
  QProcess name;
  name.start(xdotool, {QStringLiteral("getwindowname"), shown[0]});
  ASSERT_TRUE(name.waitForFinished(10000));
  EXPECT_EQ(name.readAllStandardOutput().trimmed().toStdString(), "Trellink");
  EXPECT_EQ(FProgram.state(), QProcess::Running);
  EXPECT_EQ(roc.ClientCount(), 1u);

  FProgram.kill();
  FProgram.waitForFinished(5000);
  stopPanel();
}
#endif

// --- The command line ------------------------------------------------------------

TEST_F(ProgramTest, HelpAndVersionNeedNoDisplay) {
  Start(FProgram, NoDisplay(), {QStringLiteral("--help")});
  ASSERT_TRUE(FProgram.waitForFinished(10000));
  EXPECT_EQ(FProgram.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(FProgram.exitCode(), 0);
  const QString help = QString::fromUtf8(FProgram.readAllStandardOutput());
  EXPECT_TRUE(help.contains(QStringLiteral("Trellink couples the Rocrail control server")))
      << help.toStdString();
  for (const char* option : {"--help", "--version", "--headless", "SIGINT or SIGTERM",
                             "--web-listen <ADDRESS>", "--set-web-password"})
    EXPECT_TRUE(help.contains(QString::fromLatin1(option))) << option;

  Start(FSecond, NoDisplay(), {QStringLiteral("--version")});
  ASSERT_TRUE(FSecond.waitForFinished(10000));
  EXPECT_EQ(FSecond.exitCode(), 0);
  // As GNU programs say it: the version, the copyright, then the licence.
  EXPECT_EQ(FSecond.readAllStandardOutput().toStdString(),
            "Trellink " TRELLINK_VERSION "\n"
            "Copyright (C) 2026 The Trellink developers\n"
            "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n");
}

// For a machine without a screen: the web page beyond this computer in one
// command, the password from standard input when it is no terminal.
TEST_F(ProgramTest, WebListenAndPasswordFromTheCommandLine) {
  const QString file = Path("data/Trellink/Settings.xml");
  Start(FProgram, NoDisplay(),
        {QStringLiteral("--web-listen"), QStringLiteral("any"),
         QStringLiteral("--set-web-password")});
  FProgram.write("twelve chars\n");
  FProgram.closeWriteChannel();
  ASSERT_TRUE(FProgram.waitForFinished(20000));
  const std::string error = FProgram.readAllStandardError().toStdString();
  EXPECT_EQ(FProgram.exitCode(), 0) << error;
  EXPECT_NE(error.find("saved in \"" + file.toStdString() + "\""), std::string::npos) << error;
  EXPECT_NE(error.find("systemctl --user restart trellink"), std::string::npos) << error;
  TAppSettings settings;
  settings.LoadFromFile(file.toStdString());
  EXPECT_EQ(settings.WebPageSettings()->Listen(), "any");
  EXPECT_FALSE(settings.WebPageSettings()->PasswordHash().empty());

  // Without a password on the input, nothing changes.
  Start(FSecond, NoDisplay(), {QStringLiteral("--set-web-password")});
  FSecond.closeWriteChannel();
  ASSERT_TRUE(FSecond.waitForFinished(20000));
  EXPECT_EQ(FSecond.exitCode(), 1);
  EXPECT_NE(FSecond.readAllStandardError().toStdString().find("No password on standard input"),
            std::string::npos);
}

// The README's steps for a computer without a screen quote what the command
// line says, for the settings file of the user "pi": a changed message must
// change them too. (Where the sources are not at hand, as in the clean
// system, there is nothing to compare.)
TEST_F(ProgramTest, TheReadmeQuotesWhatSettingTheWebPasswordSays) {
  std::ifstream in(std::filesystem::path(TRELLINK_SOURCE_DIR) / "README.md", std::ios::binary);
  if (!in)
    GTEST_SKIP() << "no README.md in " << TRELLINK_SOURCE_DIR;
  const std::string readme{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::string file = Path("data/Trellink/Settings.xml").toStdString();
  for (const char* password : {"short", "model railway"}) {
    SCOPED_TRACE(password);
    Start(FProgram, NoDisplay(),
          {QStringLiteral("--web-listen"), QStringLiteral("any"),
           QStringLiteral("--set-web-password")});
    FProgram.write((std::string(password) + "\n").c_str());
    FProgram.closeWriteChannel();
    ASSERT_TRUE(FProgram.waitForFinished(20000));
    std::string said = FProgram.readAllStandardError().trimmed().toStdString();
    if (const size_t at = said.find(file); at != std::string::npos)
      said.replace(at, file.size(), "/home/pi/.local/share/Trellink/Settings.xml");
    EXPECT_NE(readme.find(said), std::string::npos) << said;
  }
}

// While a copy runs, it would save its own settings over the change: the
// change is refused before a password is asked, and nothing is written.
TEST_F(ProgramTest, WebSettingsAreRefusedWhileACopyRuns) {
  ASSERT_TRUE(QDir().mkpath(Path("run")));
  const auto lock = HoldInstanceLock();
  ASSERT_TRUE(lock->Acquired());
  for (const QStringList& arguments :
       {QStringList{QStringLiteral("--web-listen"), QStringLiteral("any")},
        QStringList{QStringLiteral("--set-web-password")}}) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    QProcess program;
    Start(program, NoDisplay(), arguments);
    program.write("twelve chars\n");
    program.closeWriteChannel();
    ASSERT_TRUE(program.waitForFinished(20000));
    const std::string error = program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitCode(), 1) << error;
    EXPECT_EQ(error, "Trellink already runs for this user; nothing was changed. Change the web "
                     "page's settings in the running program's settings dialog or on its web "
                     "page, or stop it first (as the service: systemctl --user stop trellink) "
                     "and run this command again.\n");
    EXPECT_FALSE(QFile::exists(Path("data/Trellink/Settings.xml")));
  }
}

#ifndef _WIN32
// What the terminal shows, read from its other side until Text has come or
// the program closed it; false then.
bool ReadTerminalUntil(int Master, std::string& Shown, const std::string& Text) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (Shown.find(Text) == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wait{Master, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&wait, 1, int(left.count())) <= 0)
      return false;
    char buffer[256];
    const ssize_t read = ::read(Master, buffer, sizeof buffer);
    if (read <= 0)
      return false;
    Shown.append(buffer, size_t(read));
  }
  return true;
}

// On a terminal the password is asked for twice and what is typed never
// shows.
TEST_F(ProgramTest, SetWebPasswordOnATerminalShowsNothingTyped) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int fd : {0, 1, 2})
    posix_spawn_file_actions_adddup2(&actions, slave, fd);
  posix_spawn_file_actions_addclose(&actions, master);
  std::vector<std::string> environment;
  for (const QString& entry : NoDisplay().toStringList())
    environment.push_back(entry.toStdString());
  std::vector<char*> envp;
  for (std::string& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = ProgramPath().toStdString();
  std::string option = "--set-web-password";
  char* argv[] = {program.data(), option.data(), nullptr};
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(slave);
  ASSERT_EQ(spawned, 0);

  std::string shown;
  const std::string password = "typed on a terminal";
  EXPECT_TRUE(ReadTerminalUntil(master, shown, "New password for the web page: ")) << shown;
  ASSERT_EQ(::write(master, (password + "\n").data(), password.size() + 1),
            ssize_t(password.size() + 1));
  EXPECT_TRUE(ReadTerminalUntil(master, shown, "The same password again: ")) << shown;
  ASSERT_EQ(::write(master, (password + "\n").data(), password.size() + 1),
            ssize_t(password.size() + 1));
  EXPECT_TRUE(ReadTerminalUntil(master, shown, "systemctl --user restart trellink")) << shown;
  // Ends however the program does: a program still waiting for input after
  // a generous time is ended, and the test fails.
  int status = 0;
  pid_t ended = 0;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  if (ended == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    ::close(master);
    FAIL() << "the program still waited after a minute; the terminal showed: " << shown;
  }
  ASSERT_EQ(ended, child);
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  EXPECT_EQ(shown.find(password), std::string::npos) << shown;
  TAppSettings settings;
  settings.LoadFromFile(Path("data/Trellink/Settings.xml").toStdString());
  EXPECT_FALSE(settings.WebPageSettings()->PasswordHash().empty());
}
#endif

TEST_F(ProgramTest, UnknownOptionIsRefusedOnStandardError) {
  // Among Qt's own options too: the program still refuses what nobody knows.
  for (const QStringList& arguments :
       {QStringList{QStringLiteral("--frobnicate")},
        QStringList{QStringLiteral("-style"), QStringLiteral("fusion"),
                    QStringLiteral("--tray-less")}}) {
    QProcess program;
    Start(program, NoDisplay(), arguments);
    ASSERT_TRUE(program.waitForFinished(10000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 2);
    const std::string error = program.readAllStandardError().toStdString();
    EXPECT_NE(error.find("Unknown option '" + arguments.last().mid(2).toStdString() + "'."),
              std::string::npos)
        << error;
    EXPECT_NE(error.find("--help"), std::string::npos) << error;
  }
}

TEST_F(ProgramTest, QtsOwnOptionsReachQt) {
  // A desktop restoring its session starts the program with "-session <id>";
  // a user may choose Qt's platform or style. Qt takes these: the program
  // starts and bridges. "-platform offscreen" without a display works only
  // when Qt got it.
  struct TCase {
    QStringList Arguments;
    bool PlatformFromEnvironment;
  };
  const TCase cases[] = {
      {{QStringLiteral("-session"), QStringLiteral("1019a2b3c4d5e6f7")}, true},
      {{QStringLiteral("-platform"), QStringLiteral("offscreen")}, false},
      {{QStringLiteral("-style"), QStringLiteral("fusion")}, true},
      {{QStringLiteral("--style=fusion"), QStringLiteral("-reverse")}, true},
  };
  ASSERT_TRUE(QDir().mkpath(Path("run")));
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Arguments.join(QLatin1Char(' ')).toStdString());
    TFakeRocrailServer roc;
    TFakeSimulator simulator;
    WriteSettings(roc, simulator);
    QProcess program;
    Start(program, test.PlatformFromEnvironment ? Environment() : NoDisplay(), test.Arguments);
    ExpectBridging(program, roc, simulator);
    EXPECT_EQ(program.state(), QProcess::Running);
    program.kill();
    ASSERT_TRUE(program.waitForFinished(5000));
  }
}

TEST_F(ProgramTest, GermanHelpAndErrorsAreGermanThroughout) {
  // Qt's own words in the help and its errors come from our catalogue too.
  QProcessEnvironment german = NoDisplay();
  german.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));
  Start(FProgram, german, {QStringLiteral("--help")});
  ASSERT_TRUE(FProgram.waitForFinished(10000));
  EXPECT_EQ(FProgram.exitCode(), 0);
  const std::string help = FProgram.readAllStandardOutput().toStdString();
  EXPECT_NE(help.find("Aufruf: "), std::string::npos) << help;
  EXPECT_NE(help.find("[Optionen]"), std::string::npos) << help;
  EXPECT_NE(help.find("Optionen:"), std::string::npos) << help;
  EXPECT_NE(help.find("Zeigt diese Hilfe und endet."), std::string::npos) << help;
  EXPECT_EQ(help.find("Usage:"), std::string::npos) << help;
  EXPECT_EQ(help.find("Options:"), std::string::npos) << help;

  Start(FSecond, german, {QStringLiteral("--frobnicate")});
  ASSERT_TRUE(FSecond.waitForFinished(10000));
  EXPECT_EQ(FSecond.exitCode(), 2);
  const std::string error = FSecond.readAllStandardError().toStdString();
  EXPECT_NE(error.find("Unbekannte Option 'frobnicate'."), std::string::npos) << error;
  EXPECT_NE(error.find("Siehe "), std::string::npos) << error;

  Start(FProgram, german, {QStringLiteral("--version")});
  ASSERT_TRUE(FProgram.waitForFinished(10000));
  const std::string version = FProgram.readAllStandardOutput().toStdString();
  EXPECT_NE(version.find("\nLizenz GPLv3+: GNU GPL Version 3 oder neuer"), std::string::npos)
      << version;
}

// Standard error of a process, gathered until it holds Text.
bool WaitForError(QProcess& Process, std::string& Gathered, const std::string& Text,
                  std::chrono::milliseconds Timeout = 15s) {
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  while (Gathered.find(Text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    Process.waitForReadyRead(100);
    Gathered += Process.readAllStandardError().toStdString();
  }
  return Gathered.find(Text) != std::string::npos;
}

size_t Occurrences(const std::string& Text, const std::string& Part) {
  size_t count = 0;
  for (size_t at = Text.find(Part); at != std::string::npos; at = Text.find(Part, at + 1))
    ++count;
  return count;
}

// A port on loopback where nobody listens.
uint16_t RefusingPort() {
  TFakeRocrailServer closed;
  return closed.Port();
}

// Settings whose peers both refuse: the program keeps trying and says so.
void WriteRefusingSettings(const QString& File) {
  const uint16_t port = RefusingPort();
  TAppSettings settings;
  settings.GeneralSettings()->SetRocHost("127.0.0.1");
  settings.GeneralSettings()->SetRocPort(port);
  settings.GeneralSettings()->SetVXMHost("127.0.0.1");
  settings.GeneralSettings()->SetVXMCommandPort(port);
  settings.GeneralSettings()->SetVXMEventPort(port);
  settings.SaveToFile(File.toStdString());
}

TEST_F(ProgramTest, HeadlessBridgesWithoutADisplayAndStopsOnSigterm) {
#ifdef _WIN32
  GTEST_SKIP() << "SIGTERM is POSIX";
#else
  TFakeRocrailServer roc;
  TFakeSimulator simulator;
  WriteSettings(roc, simulator);
  ASSERT_TRUE(QDir().mkpath(Path("run")));

  Start(FProgram, NoDisplay(), {QStringLiteral("--headless")});
  std::string error;
  const std::string peers =
      "Rocrail at 127.0.0.1:" + std::to_string(roc.Port()) +
      " and the simulator at 127.0.0.1:" + std::to_string(simulator.CommandPort()) + "/" +
      std::to_string(simulator.EventPort());
  ASSERT_TRUE(WaitForError(FProgram, error, "Connected to " + peers)) << error;
  EXPECT_NE(error.find("Connecting to " + peers), std::string::npos) << error;
  ASSERT_TRUE(roc.WaitForReceived(1, 10s));
  roc.SendPlanAnswer("<plan><swlist><sw id=\"sw1\" state=\"turnout\"/></swlist></plan>");
  ASSERT_TRUE(simulator.WaitForCommands(1, 10s));
  EXPECT_EQ(simulator.Commands()[0].rfind("305;sw1;", 0), 0u) << simulator.Commands()[0];

  // A second headless start is refused while this one runs.
  Start(FSecond, NoDisplay(), {QStringLiteral("--headless")});
  ASSERT_TRUE(FSecond.waitForFinished(10000));
  EXPECT_EQ(FSecond.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(FSecond.exitCode(), 3);
  const std::string refused = FSecond.readAllStandardError().toStdString();
  EXPECT_NE(refused.find("Trellink already runs for this user"), std::string::npos) << refused;
  EXPECT_EQ(roc.ClientCount(), 1u);

  FProgram.terminate();
  ASSERT_TRUE(FProgram.waitForFinished(10000));
  EXPECT_EQ(FProgram.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(FProgram.exitCode(), 0);
  error += FProgram.readAllStandardError().toStdString();
  EXPECT_NE(error.find("Disconnected from " + peers), std::string::npos) << error;
  EXPECT_TRUE(roc.WaitForDisconnect(5s));
#endif
}

// A start while a headless copy runs, with --headless or without: it ends
// at once as before, and the running copy writes a line for each, so that
// whoever watches its output sees why nothing new came up.
TEST_F(ProgramTest, AStartWithAWindowWhileAHeadlessCopyRunsSaysWhyNothingShows) {
  WriteRefusingSettings(Path("data/Trellink/Settings.xml"));
  ASSERT_TRUE(QDir().mkpath(Path("run")));
  Start(FProgram, NoDisplay(), {QStringLiteral("--headless")});
  std::string error;
  // Its loop runs: a failed attempt is reported from there.
  ASSERT_TRUE(WaitForError(FProgram, error, "Could not connect to the simulator")) << error;

  const std::string line =
      "Trellink was started again; the new start ended, and this copy keeps running.";
  // A second start without a window is refused and leaves the running copy
  // alone (a service started beside the tray's copy must not call it up); a
  // start with a window says why nothing shows, and the copy says so too, but
  // once only for starts in a row.
  const struct {
    QStringList Arguments;
    int ExitCode;
    const char* Says;
    size_t Lines;
  } starts[] = {{{QStringLiteral("--headless")}, 3, "Trellink already runs for this user", 0},
                {{}, 0, "Trellink already runs for this user without a window", 1},
                {{}, 0, "Trellink already runs for this user without a window", 1}};
  for (const auto& start : starts) {
    SCOPED_TRACE(start.Arguments.join(' ').toStdString());
    QProcess second;
    Start(second, NoDisplay(), start.Arguments);
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), start.ExitCode);
    const std::string said = second.readAllStandardError().toStdString();
    EXPECT_EQ(said.find(start.Says), 0u) << said;
    const auto giveUp = std::chrono::steady_clock::now() + (start.Lines ? 15s : 1s);
    while (Occurrences(error, line) < start.Lines && std::chrono::steady_clock::now() < giveUp) {
      FProgram.waitForReadyRead(100);
      error += FProgram.readAllStandardError().toStdString();
    }
    FProgram.waitForReadyRead(200);
    error += FProgram.readAllStandardError().toStdString();
    EXPECT_EQ(Occurrences(error, line), start.Lines) << error;
  }
  EXPECT_EQ(FProgram.state(), QProcess::Running);
  FProgram.terminate();
  ASSERT_TRUE(FProgram.waitForFinished(10000));
  EXPECT_EQ(FProgram.exitCode(), 0);
}

TEST_F(ProgramTest, HeadlessWithABrokenSettingsFileSaysWhatHappens) {
  ASSERT_TRUE(QDir().mkpath(Path("data/Trellink")));
  const QString file = Path("data/Trellink/Settings.xml");
  {
    QFile broken(file);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("<settings><general_settings><roc_host>pi.local");
  }
  ASSERT_TRUE(QDir().mkpath(Path("run")));
  Start(FProgram, NoDisplay(), {QStringLiteral("--headless")});
  std::string error;
  ASSERT_TRUE(WaitForError(FProgram, error, "Connecting to Rocrail")) << error;
  FProgram.terminate();
  ASSERT_TRUE(FProgram.waitForFinished(10000));
  error += FProgram.readAllStandardError().toStdString();
  // Nothing is saved without a window: no new file is promised, none appears.
  EXPECT_NE(error.find(file.toStdString() + ".bad"), std::string::npos) << error;
  EXPECT_EQ(error.find("saves them"), std::string::npos) << error;
  EXPECT_NE(error.find("does not save them"), std::string::npos) << error;
  EXPECT_FALSE(QFile::exists(file));
}

TEST_F(ProgramTest, HeadlessEndsCleanlyOnSigint) {
#ifdef _WIN32
  GTEST_SKIP() << "SIGINT is POSIX";
#else
  WriteRefusingSettings(Path("data/Trellink/Settings.xml"));
  ASSERT_TRUE(QDir().mkpath(Path("run")));
  Start(FProgram, NoDisplay(), {QStringLiteral("--headless")});
  std::string error;
  ASSERT_TRUE(WaitForError(FProgram, error, "Could not connect to the simulator")) << error;
  ::kill(static_cast<pid_t>(FProgram.processId()), SIGINT);
  ASSERT_TRUE(FProgram.waitForFinished(10000));
  EXPECT_EQ(FProgram.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(FProgram.exitCode(), 0);
#endif
}

} // namespace
} // namespace trellink

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
