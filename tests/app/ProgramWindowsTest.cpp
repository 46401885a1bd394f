// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// trellink.exe as a process on Windows (and under wine): it reads its
// settings from %LOCALAPPDATA%\Trellink\Settings.xml and bridges the fake
// peers, also where that folder's name goes beyond ASCII; a second copy ends
// at once and the first shows its status window; the executable carries its version information,
// its icon and the GUI subsystem; started from a console with its output redirected, the output
// reaches the files.
//
// The program finds its settings where every user's copy does, so the tests
// use the real local application-data folder of this account (under wine:
// of the wine prefix) and put back whatever file was there before.
// TRELLINK_TEST_PROGRAM in the environment names another copy to test (the
// installed one); by default the one built beside this test.
// The window checks need the user-interface part of <windows.h>, which the
// build's Windows settings leave out; before anything includes it.
#undef NOUSER
#include <gtest/gtest.h>

#include <windows.h>
#include <winver.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "app/Trellink.h"
#include "foundation/Utils.Platform.h"
#include "settings/AppSettings.h"
#include "tests/app/WindowsTestSupport.h"
#include "tests/fakes/FakeRocrailServer.h"
#include "tests/fakes/FakeSimulator.h"

namespace trellink {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A fresh program under wine loads fonts and the like first: be patient.
constexpr auto StartTimeout = 30s;

QString ProgramPath() {
  const QString chosen = qEnvironmentVariable("TRELLINK_TEST_PROGRAM");
  return chosen.isEmpty() ? QStringLiteral(TRELLINK_EXECUTABLE) : chosen;
}

// The same folder, however its separators are written (equivalent() cannot
// open folders under wine).
bool SameFolder(const fs::path& A, const fs::path& B) {
  const auto normal = [](const fs::path& Path) {
    fs::path path = Path.lexically_normal();
    return path.has_filename() ? path : path.parent_path();
  };
  return normal(A) == normal(B);
}

std::optional<std::string> ReadFile(const fs::path& Path) {
  std::ifstream stream(Path, std::ios::binary);
  if (!stream)
    return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

// The titles of the windows of a process that are shown.
std::vector<std::wstring> VisibleWindowTitles(DWORD Process) {
  struct TSearch {
    DWORD Process;
    std::vector<std::wstring> Titles;
  } search{Process, {}};
  EnumWindows(
      [](HWND Window, LPARAM Data) -> BOOL {
        auto& search = *reinterpret_cast<TSearch*>(Data);
        DWORD owner = 0;
        GetWindowThreadProcessId(Window, &owner);
        if (owner == search.Process && IsWindowVisible(Window)) {
          wchar_t title[256] = {};
          GetWindowTextW(Window, title, int(std::size(title)));
          search.Titles.emplace_back(title);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.Titles;
}

class ProgramWindowsTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(FTemp.isValid()); }

  void TearDown() override {
    // Never leave a copy running, whatever the test did.
    for (QProcess* process : {&FProgram, &FSecond})
      if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(10000);
      }
    if (!FSettingsFile.empty()) {
      std::error_code error;
      if (FSavedSettings) {
        std::ofstream(FSettingsFile, std::ios::binary | std::ios::trunc) << *FSavedSettings;
      } else {
        fs::remove(FSettingsFile, error);
        fs::remove(FSettingsFile.parent_path(), error); // only when empty
      }
    }
  }

  // The settings file of this account, kept for TearDown to put back.
  fs::path TakeOverSettingsFile() {
    const std::string folder = GetLocalAppDataFolder();
    EXPECT_FALSE(folder.empty());
    FSettingsFile = PathFromUTF8(JoinPath(folder, "Trellink\\Settings.xml"));
    FSavedSettings = ReadFile(FSettingsFile);
    return FSettingsFile;
  }

  static void WriteSettingsFor(const fs::path& File, const TFakeRocrailServer& Roc,
                               const TFakeSimulator& Simulator) {
    TAppSettings settings;
    TGeneralSettings* general = settings.GeneralSettings();
    general->SetAutoConnect(true);
    general->SetRocHost("127.0.0.1");
    general->SetRocPort(Roc.Port());
    general->SetVXMHost("127.0.0.1");
    general->SetVXMCommandPort(Simulator.CommandPort());
    general->SetVXMEventPort(Simulator.EventPort());
    settings.SaveToFile(PathToUTF8(File));
  }

  // The program's own environment: English texts, its normal platform.
  static QProcessEnvironment Environment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
    return environment;
  }

  static void Start(QProcess& Process, const QProcessEnvironment& Environment) {
    Process.setProcessEnvironment(Environment);
    Process.setProgram(ProgramPath());
    Process.start();
    ASSERT_TRUE(Process.waitForStarted(10000)) << Process.errorString().toStdString();
  }

  // Starts the program on settings that point at the fakes and checks that
  // it bridges them: Rocrail is asked for the plan, and the plan's switch
  // reaches the simulator as command 305.
  void ExpectBridging(TFakeRocrailServer& Roc, TFakeSimulator& Simulator) {
    Start(FProgram, Environment());
    ASSERT_TRUE(Roc.WaitForClient(StartTimeout))
        << "exit " << FProgram.exitCode() << ": " << FProgram.readAllStandardError().toStdString();
    ASSERT_TRUE(Roc.WaitForReceived(1, StartTimeout));
    EXPECT_NE(Roc.Received()[0].Payload.find("<model cmd=\"plan\" />"), std::string::npos)
        << Roc.Received()[0].Payload;

    Roc.SendPlanAnswer("<plan><swlist><sw id=\"sw1\" state=\"turnout\"/></swlist></plan>");
    const auto deadline = std::chrono::steady_clock::now() + StartTimeout;
    bool pushed = false;
    while (!pushed && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& line : Simulator.Commands())
        pushed = pushed || line.rfind("305;sw1;", 0) == 0;
      if (!pushed)
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(pushed) << "commands received: " << Simulator.Commands().size();
  }

  QTemporaryDir FTemp;
  QProcess FProgram;
  QProcess FSecond;
  fs::path FSettingsFile;
  std::optional<std::string> FSavedSettings;
};

TEST_F(ProgramWindowsTest, BridgesThePeersFromTheSettingsFileAndASecondCopyEndsAtOnce) {
  TFakeRocrailServer roc;
  TFakeSimulator simulator;
  WriteSettingsFor(TakeOverSettingsFile(), roc, simulator);
  ExpectBridging(roc, simulator);
  if (HasFatalFailure())
    return;

  // In the tray only: no window shows.
  const DWORD program = static_cast<DWORD>(FProgram.processId());
  EXPECT_TRUE(VisibleWindowTitles(program).empty());

  // The named mutex: a second start while this one runs ends at once, and
  // the first keeps its connection. The named event: the first shows its
  // status window.
  const auto started = std::chrono::steady_clock::now();
  Start(FSecond, Environment());
  ASSERT_TRUE(FSecond.waitForFinished(20000));
  RecordProperty("SecondStartMilliseconds",
                 int(std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count()));
  EXPECT_EQ(FSecond.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(FSecond.exitCode(), 0);
  EXPECT_EQ(FProgram.state(), QProcess::Running);
  EXPECT_EQ(roc.ClientCount(), 1u);
  std::vector<std::wstring> shown;
  const auto giveUp = std::chrono::steady_clock::now() + StartTimeout;
  while (shown.empty() && std::chrono::steady_clock::now() < giveUp) {
    shown = VisibleWindowTitles(program);
    if (shown.empty())
      std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], L"Trellink");
}

TEST_F(ProgramWindowsTest, WhileTheMutexIsHeldTheProgramEndsBeforeItsApplicationObject) {
  // A platform that does not exist: a program that went as far as creating
  // its application object would end on it with an error.
  QProcessEnvironment environment = Environment();
  environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
  {
    const TSingleInstanceLock lock(SingleInstanceLockName);
    ASSERT_TRUE(lock.Acquired());
    // As a copy with a window listens: it shows itself, not the second start.
    const TSecondStartWatcher listener(lock, [] {});
    ASSERT_TRUE(listener.Listening());
    Start(FSecond, environment);
    ASSERT_TRUE(FSecond.waitForFinished(20000));
    EXPECT_EQ(FSecond.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(FSecond.exitCode(), 0);
  }
  // The control case: without the mutex held the program goes on (on its
  // normal platform; Qt would stop a bogus one with a message box that waits
  // for a click).
  Start(FSecond, Environment());
  EXPECT_FALSE(FSecond.waitForFinished(5000));
  EXPECT_EQ(FSecond.state(), QProcess::Running);
}

TEST_F(ProgramWindowsTest, ReadsItsSettingsFromAFolderNamedBeyondASCII) {
  if (!test::RunningUnderWine())
    GTEST_SKIP() << "moves this account's local application-data folder: only under wine";
  // As for a user named "Jürgen Müller" whose folders are not in the ANSI
  // code page's letters.
  const fs::path localAppData = PathFromUTF8(FTemp.path().toStdString()) /
                                PathFromUTF8("J\xC3\xBCrgen M\xC3\xBCller \xE2\x86\x92 \xCE\xB1") /
                                "AppData" / "Local";
  fs::create_directories(localAppData);
  const test::TScopedLocalAppData moved(localAppData);
  ASSERT_TRUE(moved.Set());
  ASSERT_TRUE(SameFolder(PathFromUTF8(GetLocalAppDataFolder()), localAppData))
      << GetLocalAppDataFolder();

  TFakeRocrailServer roc;
  TFakeSimulator simulator;
  const fs::path settingsFile = TakeOverSettingsFile();
  ASSERT_TRUE(SameFolder(settingsFile.parent_path().parent_path(), localAppData));
  WriteSettingsFor(settingsFile, roc, simulator);
  const std::optional<std::string> written = ReadFile(settingsFile);

  // Default settings would aim at ports where nobody listens: reaching the
  // fakes proves the file was found and read.
  ExpectBridging(roc, simulator);
  FProgram.kill();
  ASSERT_TRUE(FProgram.waitForFinished(10000));
  EXPECT_EQ(ReadFile(settingsFile), written);
}

// Reads one text of the version information's English (US), UTF-16 table.
std::wstring VersionText(const std::vector<BYTE>& Info, const wchar_t* Name) {
  void* text = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + Name;
  if (!VerQueryValueW(Info.data(), path.c_str(), &text, &length) || !text || length == 0)
    return {};
  return std::wstring(static_cast<const wchar_t*>(text), length - 1);
}

// --- Started from a console with redirected streams ---------------------------

// The file's text with the line ends a text-mode stream wrote turned into "\n".
std::string TextOf(const QString& File) {
  std::string text = ReadFile(fs::path(File.toStdWString())).value_or("");
  std::string result;
  for (const char c : text)
    if (c != '\r')
      result += c;
  return result;
}

// Runs trellink.exe through the launcher (a console of its own, the given
// files as standard output and error; "-" leaves one missing) and returns the
// program's process id.
DWORD StartFromConsole(QProcess& Launcher, const QString& Output, const QString& Error, int Seconds,
                       const QStringList& Arguments) {
  Launcher.setProgram(QStringLiteral(TRELLINK_CONSOLE_LAUNCHER));
  Launcher.setArguments(QStringList{Output, Error, QString::number(Seconds), ProgramPath()} +
                        Arguments);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
  environment.insert(QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8"));
  Launcher.setProcessEnvironment(environment);
  Launcher.start();
  if (!Launcher.waitForStarted(10000) || !Launcher.waitForReadyRead(30000))
    return 0;
  return static_cast<DWORD>(Launcher.readLine().trimmed().toULong());
}

TEST_F(ProgramWindowsTest, VersionAndHelpRedirectedFromAConsoleReachTheFile) {
  // The program attaches to the launcher's console for a missing stream
  // only; the file it was given stays its standard output.
  const QString version = FTemp.filePath(QStringLiteral("version.txt"));
  QProcess launcher;
  ASSERT_NE(
      StartFromConsole(launcher, version, QStringLiteral("-"), 60, {QStringLiteral("--version")}),
      0u)
      << launcher.readAllStandardError().toStdString();
  ASSERT_TRUE(launcher.waitForFinished(90000));
  EXPECT_EQ(launcher.exitCode(), 0);
  EXPECT_EQ(TextOf(version),
            "Trellink " TRELLINK_TEST_VERSION "\n"
            "Copyright (C) 2026 The Trellink developers\n"
            "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n");

  // The help names the stop request a Windows user can give.
  const QString help = FTemp.filePath(QStringLiteral("help.txt"));
  QProcess second;
  ASSERT_NE(StartFromConsole(second, help, QStringLiteral("-"), 60, {QStringLiteral("--help")}),
            0u);
  ASSERT_TRUE(second.waitForFinished(90000));
  const std::string text = TextOf(help);
  EXPECT_NE(text.find("--headless"), std::string::npos) << text;
  EXPECT_NE(text.find("Ctrl+C"), std::string::npos) << text;
  EXPECT_EQ(text.find("SIGINT"), std::string::npos) << text;
  EXPECT_EQ(text.find("SIGTERM"), std::string::npos) << text;
}

TEST_F(ProgramWindowsTest, HeadlessFromAConsoleWritesItsStateLinesToRedirectedStandardError) {
  TFakeRocrailServer roc;
  TFakeSimulator simulator;
  WriteSettingsFor(TakeOverSettingsFile(), roc, simulator);
  const QString error = FTemp.filePath(QStringLiteral("error.txt"));
  QProcess launcher;
  const DWORD id =
      StartFromConsole(launcher, QStringLiteral("-"), error, 120, {QStringLiteral("--headless")});
  ASSERT_NE(id, 0u) << launcher.readAllStandardError().toStdString();
  const std::string connected =
      "Connected to Rocrail at 127.0.0.1:" + std::to_string(roc.Port()) +
      " and the simulator at 127.0.0.1:" + std::to_string(simulator.CommandPort()) + "/" +
      std::to_string(simulator.EventPort());
  const auto deadline = std::chrono::steady_clock::now() + StartTimeout;
  while (TextOf(error).find(connected) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  const std::string text = TextOf(error);
  if (const HANDLE program = OpenProcess(PROCESS_TERMINATE, FALSE, id)) {
    TerminateProcess(program, 0);
    CloseHandle(program);
  }
  EXPECT_TRUE(launcher.waitForFinished(30000));
  EXPECT_NE(text.find("runs without a window"), std::string::npos) << text;
  EXPECT_NE(text.find(connected), std::string::npos) << text;
}

TEST_F(ProgramWindowsTest, ExecutableCarriesVersionIconAndTheGUISubsystem) {
  const std::wstring program = ProgramPath().toStdWString();
  EXPECT_EQ(FileVersionToString(GetFileVersion(ProgramPath().toStdString())),
            TRELLINK_TEST_VERSION);

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, info.data()));
  const std::wstring version = QString::fromLatin1(TRELLINK_TEST_VERSION).toStdWString();
  EXPECT_EQ(VersionText(info, L"ProductName"), L"Trellink");
  EXPECT_EQ(VersionText(info, L"FileVersion"), version);
  EXPECT_EQ(VersionText(info, L"ProductVersion"), version);
  for (const wchar_t* name : {L"FileDescription", L"CompanyName", L"LegalCopyright"})
    EXPECT_FALSE(VersionText(info, name).empty()) << QString::fromWCharArray(name).toStdString();

  const HMODULE image = LoadLibraryExW(program.c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(image, nullptr);
  // RT_GROUP_ICON, spelt out: the user-interface part of <windows.h> is left out.
  const auto groupIcon = reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(14));
  EXPECT_NE(FindResourceW(image, L"IDI_ICON1", groupIcon), nullptr);
  FreeLibrary(image);

  // No console window: the subsystem in the PE header.
  std::ifstream file(fs::path(program), std::ios::binary);
  IMAGE_DOS_HEADER dos{};
  file.read(reinterpret_cast<char*>(&dos), sizeof dos);
  ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  file.seekg(dos.e_lfanew);
  IMAGE_NT_HEADERS64 nt{};
  file.read(reinterpret_cast<char*>(&nt), sizeof nt);
  ASSERT_TRUE(file);
  ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
}

} // namespace
} // namespace trellink

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
