// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The Windows platform helpers against the real system (or wine): tick
// counter, folders, version resources, and the instance lock seen from a
// second process.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestVersions.h"
#include "foundation/Utils.Platform.h"

using namespace trellink;

namespace {

// Passing -1 makes both calls count the terminating null, so "ab" gives length 3 and pop_back
// leaves the two letters. A failed conversion gives length 0; the buffer then still holds one
// character, so pop_back stays valid and the result is empty.
std::wstring ToWide(const std::string& text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
  wide.pop_back();
  return wide;
}

// Keeps the trailing delimiter, so callers append a file name directly. With no delimiter in the
// path, npos + 1 wraps to 0 and the result is empty.
std::string ExeFolder() {
  const std::string exe = GetExeFileName();
  return exe.substr(0, exe.find_last_of("\\/") + 1);
}

// The helper must lie in the same folder as the test program.
std::string HelperPath() {
  return ExeFolder() + "windows_platform_helper.exe";
}

// A name no other run of the tests uses at the same time.
std::string UniqueName(const char* what) {
  // The process id separates runs going on side by side, the counter separates calls within one
  // run: the first call with "lock" in process 4711 gives "Trellink-test-lock-4711-1".
  static int counter = 0;
  return std::string("Trellink-test-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(++counter);
}

// Starts a program and owns its process handle until destruction. Copying is deleted because two
// owners would close the same handle twice.
class TProcess {
 public:
  TProcess(const std::string& exe, const std::vector<std::string>& args) {
    // The quotes keep a path or argument with spaces in one piece. Nothing is escaped, so an
    // argument must not contain a quotation mark or end in a backslash.
    std::wstring commandLine = L"\"" + ToWide(exe) + L"\"";
    for (const std::string& arg : args)
      commandLine += L" \"" + ToWide(arg) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // CreateProcessW may write into the command line, hence the mutable buffer. After a failure
    // FInfo is zeroed, which is what Started() tests; after a success the thread handle is closed
    // at once, as only the process handle is used.
    if (!CreateProcessW(ToWide(exe).c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, nullptr, &startup, &FInfo))
      FInfo = {};
    else
      CloseHandle(FInfo.hThread);
  }
  ~TProcess() {
    if (FInfo.hProcess) {
      // A zero timeout only asks whether the process still runs. Ending it here keeps a test that
      // stopped early at an ASSERT from leaving its helper behind.
      if (WaitForSingleObject(FInfo.hProcess, 0) == WAIT_TIMEOUT)
        TerminateProcess(FInfo.hProcess, 99);
      CloseHandle(FInfo.hProcess);
    }
  }
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  bool Started() const { return FInfo.hProcess != nullptr; }
  HANDLE Handle() const { return FInfo.hProcess; }

  // The exit code, or -1 when the process did not end in time.
  int Wait() {
    // The handle stays open after the wait, so the destructor still has it to close. A process
    // that never started also gives -1.
    if (!Started() || WaitForSingleObject(FInfo.hProcess, 20000) != WAIT_OBJECT_0)
      return -1;
    DWORD code = 0;
    GetExitCodeProcess(FInfo.hProcess, &code);
    return static_cast<int>(code);
  }

 private:
  PROCESS_INFORMATION FInfo{};
};

int RunHelper(const std::vector<std::string>& args) {
  TProcess helper(HelperPath(), args);
  EXPECT_TRUE(helper.Started()) << HelperPath();
  return helper.Wait();
}

// A named event that the helper opens by name. It must exist before the helper starts, because
// Hold gives up when OpenEventW finds nothing.
class TEvent {
 public:
  // Manual reset and initially unsignalled: once set, the event stays set, so it makes no
  // difference whether the other side is already waiting.
  explicit TEvent(const std::string& name)
      : FName(name), FHandle(CreateEventW(nullptr, TRUE, FALSE, ToWide(name).c_str())) {}
  ~TEvent() { CloseHandle(FHandle); }
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;
  const std::string& Name() const { return FName; }
  HANDLE Handle() const { return FHandle; }

 private:
  std::string FName;
  HANDLE FHandle;
};

// Starts a helper that holds the lock Name until Release is signalled.
bool StartHolder(TProcess& holder, const TEvent& ready) {
  if (!holder.Started())
    return false;
  // Waiting on the process too makes a helper that ends early fail at once instead of after 20
  // seconds. Its index is 1, so only the ready event yields WAIT_OBJECT_0.
  HANDLE waits[] = {ready.Handle(), holder.Handle()};
  return WaitForMultipleObjects(2, waits, FALSE, 20000) == WAIT_OBJECT_0;
}

} // namespace

TEST(WindowsTickCountTest, FollowsTheSystemCounterAndCanBeReplaced) {
  const DWORD before = ::GetTickCount();
  const uint32_t now = GetTickCount32();
  const DWORD after = ::GetTickCount();
  // Unsigned differences stay right when the counter wraps: from 0xFFFFFFFE to 3 is 5. A value
  // read from before the first call would show up as a huge difference.
  EXPECT_LE(static_cast<uint32_t>(now - before), static_cast<uint32_t>(after - before));

  // Sleeping 50 ms less one step of about 16 leaves about 34, just above the bound of 30.
  Sleep(50);
  // The system counter moves in steps of about 16 ms.
  EXPECT_GE(static_cast<uint32_t>(GetTickCount32() - now), 30u);

  SetTickCountSource([]() -> uint32_t { return 0xFFFFFFF0u; });
  EXPECT_EQ(GetTickCount32(), 0xFFFFFFF0u);
  // The replaced source outlives this test, so it must be taken out again or later callers in this
  // process would get the fixed value.
  SetTickCountSource(nullptr);
  EXPECT_GE(static_cast<uint32_t>(GetTickCount32() - now), 30u);
}

TEST(WindowsFolderTest, LocalAppDataIsAnExistingFolderWithATrailingDelimiter) {
  const std::string folder = GetLocalAppDataFolder();
  // An ASSERT, because back() and folder[1] below need a string long enough.
  ASSERT_GT(folder.size(), 3u);
  EXPECT_EQ(folder.back(), '\\');
  EXPECT_EQ(folder[1], ':') << folder;
  const DWORD attributes = GetFileAttributesW(ToWide(folder).c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << folder;
  EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY);

  EXPECT_EQ(JoinPath(folder, "Trellink\\Settings.xml"), folder + "Trellink\\Settings.xml");
}

TEST(WindowsErrorTextTest, SocketErrorsAreInTheSystemsWords) {
  // The C++ library's own text for these is "Unknown error code". Windows
  // has a text for each; wine lacks some, and there the number stands
  // ("error 10060"), which at least names the fault.
  for (const int code : {WSAECONNREFUSED, WSAEADDRINUSE, WSAETIMEDOUT, WSAEHOSTUNREACH}) {
    const std::string text = ErrorText({code, std::system_category()});
    EXPECT_EQ(text.find("Unknown error"), std::string::npos) << code << ": " << text;
    EXPECT_FALSE(text.empty()) << code;
  }
  // Other categories keep their own words.
  EXPECT_EQ(ErrorText(std::make_error_code(std::errc::timed_out)),
            std::make_error_code(std::errc::timed_out).message());
}

TEST(WindowsFolderTest, DelimiterAndJoin) {
  struct TCase {
    const char* Folder;
    const char* Name;
    const char* Joined;
  };
  // In turn: a missing delimiter is added, an existing one is kept, a forward slash counts as one,
  // a doubled one is merged, and an empty folder leaves the name alone.
  const TCase cases[] = {
      {"C:\\Data", "Trellink\\Settings.xml", "C:\\Data\\Trellink\\Settings.xml"},
      {"C:\\Data\\", "Trellink", "C:\\Data\\Trellink"},
      {"C:/Data/", "Trellink", "C:/Data/Trellink"},
      {"C:\\Data\\", "\\Trellink", "C:\\Data\\Trellink"},
      {"", "Trellink", "Trellink"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(JoinPath(c.Folder, c.Name), c.Joined) << c.Folder << " + " << c.Name;

  EXPECT_EQ(IncludeTrailingPathDelimiter("C:\\Data"), "C:\\Data\\");
  EXPECT_EQ(IncludeTrailingPathDelimiter("C:\\Data\\"), "C:\\Data\\");
  EXPECT_EQ(IncludeTrailingPathDelimiter("C:/Data/"), "C:/Data/");
  // Empty stays empty, since a lone delimiter would mean the root of the current drive.
  EXPECT_EQ(IncludeTrailingPathDelimiter(""), "");
}

TEST(WindowsVersionTest, ReadsTheVersionResourceOfThisProgram) {
  const TFileVersion expected{TEST_VERSION_MAJOR, TEST_VERSION_MINOR, TEST_VERSION_RELEASE,
                              TEST_VERSION_BUILD};
  EXPECT_EQ(GetExeVersion(), expected);
  // The literal must change together with the TEST_VERSION_ values.
  EXPECT_EQ(FileVersionToString(GetExeVersion()), "1.0.1.0");
  const std::string exe = GetExeFileName();
  EXPECT_EQ(exe.substr(exe.find_last_of('\\') + 1), "windows_platform_test.exe") << exe;
}

TEST(WindowsVersionTest, ReadsEveryWordInItsPlace) {
  const TFileVersion expected{HELPER_VERSION_MAJOR, HELPER_VERSION_MINOR, HELPER_VERSION_RELEASE,
                              HELPER_VERSION_BUILD};
  EXPECT_EQ(GetFileVersion(HelperPath()), expected);
  EXPECT_EQ(FileVersionToString(expected), "2.3.5.7");
}

TEST(WindowsVersionTest, FilesWithoutAVersionReadAsZero) {
  const TFileVersion none;
  EXPECT_EQ(GetFileVersion(ExeFolder() + "no-such-file.exe"), none);
  EXPECT_EQ(GetFileVersion(""), none);

  const std::string text = ExeFolder() + UniqueName("plain") + ".txt";
  // Share mode 0 shuts out other opens, so the handle must be closed before GetFileVersion reads
  // the file.
  HANDLE file = CreateFileW(ToWide(text).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, "plain text", 10, &written, nullptr);
  CloseHandle(file);
  EXPECT_EQ(GetFileVersion(text), none);
  DeleteFileW(ToWide(text).c_str());
}

// Names beyond ASCII pass through UTF-8 both ways: into the version reader,
// and out of GetExeFileName in a program started from such a folder.
TEST(WindowsVersionTest, FolderNamesBeyondAscii) {
  // The literal is split because "f" is a hex digit and would otherwise be taken into the escape
  // \xBC. The bytes spell "ü" and "€" in UTF-8.
  const std::string folder = ExeFolder() + UniqueName("Pr\xC3\xBC"
                                                      "fung-\xE2\x82\xAC");
  ASSERT_TRUE(CreateDirectoryW(ToWide(folder).c_str(), nullptr));
  const std::string copy = folder + "\\helper \xC3\xA4.exe";
  ASSERT_TRUE(CopyFileW(ToWide(HelperPath()).c_str(), ToWide(copy).c_str(), FALSE));

  // The outer parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(GetFileVersion(copy), (TFileVersion{HELPER_VERSION_MAJOR, HELPER_VERSION_MINOR,
                                                HELPER_VERSION_RELEASE, HELPER_VERSION_BUILD}));
  {
    // The helper compares its own GetExeFileName with this argument, so the path must come back
    // byte for byte. The inner scope closes the process handle before the copy is deleted.
    TProcess helper(copy, {"version", copy});
    ASSERT_TRUE(helper.Started());
    EXPECT_EQ(helper.Wait(), HELPER_EXIT_OK);
  }
  // The file goes first, as RemoveDirectoryW removes only empty folders.
  DeleteFileW(ToWide(copy).c_str());
  RemoveDirectoryW(ToWide(folder).c_str());
}

TEST(WindowsSingleInstanceTest, SecondProcessIsRefusedWhileThisOneHoldsIt) {
  const std::string name = UniqueName("lock");
  {
    TSingleInstanceLock lock(name);
    ASSERT_TRUE(lock.Acquired());
    EXPECT_EQ(RunHelper({"lock", name}), HELPER_EXIT_REFUSED);
    // A second lock in the same process is refused as well.
    EXPECT_FALSE(TSingleInstanceLock(name).Acquired());
  }
  // The scope above has released the lock, so the helper now gets it. RunHelper returns after the
  // helper has ended, which leaves the name free for the next line.
  EXPECT_EQ(RunHelper({"lock", name}), HELPER_EXIT_OK);
  EXPECT_TRUE(TSingleInstanceLock(name).Acquired());
}

TEST(WindowsSingleInstanceTest, RefusedWhileAnotherProcessHoldsItAndFreeOnceItLetsGo) {
  const std::string name = UniqueName("held");
  // Declared before the holder, so both events exist when the helper opens them and outlive the
  // process object.
  TEvent ready(UniqueName("ready")), release(UniqueName("release"));
  TProcess holder(HelperPath(), {"hold", name, ready.Name(), release.Name()});
  ASSERT_TRUE(StartHolder(holder, ready));

  EXPECT_FALSE(TSingleInstanceLock(name).Acquired());
  // A refused attempt must not keep the name alive once the holder lets go.
  SetEvent(release.Handle());
  // Waiting for the exit comes before the last check, because the helper drops its lock only on
  // returning from Hold, some time after the signal.
  EXPECT_EQ(holder.Wait(), HELPER_EXIT_OK);
  EXPECT_TRUE(TSingleInstanceLock(name).Acquired());
}

TEST(WindowsSingleInstanceTest, ReleasedWhenTheHoldingProcessIsKilled) {
  const std::string name = UniqueName("killed");
  TEvent ready(UniqueName("ready")), release(UniqueName("release"));
  TProcess holder(HelperPath(), {"hold", name, ready.Name(), release.Name()});
  ASSERT_TRUE(StartHolder(holder, ready));
  ASSERT_FALSE(TSingleInstanceLock(name).Acquired());

  // The release event is never set and the helper's destructors do not run, so the lock can only
  // come free through the system's own clean-up of the process.
  TerminateProcess(holder.Handle(), 9);
  // TerminateProcess returns before the process is gone, so the wait is needed. Code 9 shows that
  // the kill ended it.
  EXPECT_EQ(holder.Wait(), 9);
  EXPECT_TRUE(TSingleInstanceLock(name).Acquired());
}
