// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// POSIX platform helpers: tick counter, folders, version marker, shell open
// and the single-instance lock (checked from a second process).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "foundation/FileVersionMarker.h"
#include "foundation/Utils.Platform.h"

// This test program records its own version, as the tray program does.
TRELLINK_DEFINE_FILE_VERSION(1, 0, 1, 0)

namespace trellink {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets environment variables for one test and restores them afterwards.
class TEnvironment {
 public:
  ~TEnvironment() {
    // Goes backwards so that a name set twice ends at its first value. If "a" was replaced by "b"
    // and then by "c", the saved list is "a", "b"; applying "b" and then "a" leaves "a".
    for (auto it = FSaved.rbegin(); it != FSaved.rend(); ++it)
      Apply(it->first, it->second);
  }
  void Set(const std::string& name, std::optional<std::string> value) {
    const char* old = std::getenv(name.c_str());
    // The old text is copied before Apply changes the environment, since setenv may invalidate the
    // pointer. No value means the variable was not set, which differs from an empty one.
    FSaved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    Apply(name, value);
  }

 private:
  static void Apply(const std::string& name, const std::optional<std::string>& value) {
    if (value)
      setenv(name.c_str(), value->c_str(), 1);
    else
      unsetenv(name.c_str());
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> FSaved;
};

// A fresh folder, removed with its contents afterwards.
class TTempFolder {
 public:
  TTempFolder() {
    // mkdtemp replaces the six X in place, so it needs a writable string, which afterwards holds
    // the real name.
    std::string pattern = (fs::temp_directory_path() / "trellink-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TTempFolder() {
    // The overload with an error code does not report failures by throwing, which a destructor
    // must not do.
    std::error_code ignored;
    fs::remove_all(FPath, ignored);
  }
  const fs::path& Path() const { return FPath; }

 private:
  fs::path FPath;
};

// Returns the bytes unchanged; a file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The file is closed on return, so the next step can read or start it.
void WriteFile(const fs::path& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary);
  file << content;
}

uint32_t FixedTicks() {
  return 123;
}

TEST(TickCountTest, StartsWellAboveOneSecondAndCanBeReplaced) {
  const uint32_t first = GetTickCount32();
  EXPECT_GT(first, 1000u);
  std::this_thread::sleep_for(5ms);
  // Unsigned subtraction stays right when the counter wraps: from 4294967290 to 5 it gives 11.
  const uint32_t elapsed = GetTickCount32() - first; // wrap-safe difference
  EXPECT_GE(elapsed, 5u);
  EXPECT_LT(elapsed, 60'000u);

  SetTickCountSource(&FixedTicks);
  EXPECT_EQ(GetTickCount32(), 123u);
  // A null source brings back the real counter, which has to continue from where it was.
  SetTickCountSource(nullptr);
  EXPECT_GE(GetTickCount32(), first);
}

// No value means the variable is unset, "" that it is set but empty. The cases expect both to fall
// back to HOME.
struct TAppDataCase {
  std::optional<std::string> DataHome;
  std::optional<std::string> Home;
  std::string Expected;
};

class AppDataFolderTest : public ::testing::TestWithParam<TAppDataCase> {};

TEST_P(AppDataFolderTest, FollowsTheEnvironment) {
  TEnvironment environment;
  environment.Set("XDG_DATA_HOME", GetParam().DataHome);
  environment.Set("HOME", GetParam().Home);
  EXPECT_EQ(GetLocalAppDataFolder(), GetParam().Expected);
}

// The result ends in exactly one slash whether or not the variable had one: "/srv/data" and
// "/srv/data/" both give "/srv/data/".
INSTANTIATE_TEST_SUITE_P(
    Cases, AppDataFolderTest,
    ::testing::Values(TAppDataCase{"/srv/data", "/home/u", "/srv/data/"},
                      TAppDataCase{"/srv/data/", "/home/u", "/srv/data/"},
                      TAppDataCase{std::nullopt, "/home/u", "/home/u/.local/share/"},
                      TAppDataCase{"", "/home/u/", "/home/u/.local/share/"},
                      // Relative XDG_DATA_HOME is invalid and ignored.
                      TAppDataCase{"data", "/home/u", "/home/u/.local/share/"}));

TEST(PathTest, DelimiterAndJoin) {
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
  // An empty path stays empty; a slash added to it would turn it into the root folder. For the
  // same reason joining "" and "b" gives the relative "b".
  EXPECT_EQ(IncludeTrailingPathDelimiter(""), "");
  EXPECT_EQ(JoinPath("/a", "Trellink/Settings.xml"), "/a/Trellink/Settings.xml");
  EXPECT_EQ(JoinPath("/a/", "b"), "/a/b");
  EXPECT_EQ(JoinPath("/a/", "/b"), "/a/b");
  EXPECT_EQ(JoinPath("/a", "/b"), "/a/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
}

// The text of a /proc link, or empty.
std::string ReadLinkText(const char* Link) {
  char buffer[4096];
  const ssize_t length = readlink(Link, buffer, sizeof buffer);
  return length > 0 ? std::string(buffer, static_cast<size_t>(length)) : std::string();
}

// Started as a copy by ExeFileNameTest: does to its own file what the
// environment asks (removes it, and writes a newer program in its place, as
// a package upgrade does), then reports its name and version and ends before
// any test runs. Also reports whether a user-mode emulator runs it (as where
// the system hands programs of another architecture to one): the emulator
// answers for /proc/self/exe itself and keeps the kernel's marks and the
// running file's version from the program, but a path it does not take for
// that link still leads to the kernel's, which names the emulator.
const int ExeProbe = [] {
  const char* out = std::getenv("TRELLINK_EXE_PROBE");
  if (!out)
    return 0;
  const bool emulated = ReadLinkText("/proc/self/exe") != ReadLinkText("/proc/./self/exe");
  const std::string before = GetExeFileName();
  const char* changeText = std::getenv("TRELLINK_EXE_PROBE_CHANGE");
  const std::string change = changeText ? changeText : "none";
  if (change != "none")
    fs::remove(before);
  if (change == "upgrade")
    WriteFile(before, "#!/bin/sh\necho the next version\n");
  WriteFile(out, GetExeFileName() + "\n" + FileVersionToString(GetExeVersion()) +
                     (emulated ? "\nemulated" : ""));
  std::_Exit(0);
}();

TEST(ExeFileNameTest, StaysTheProgramsNameWhenItsFileIsReplacedOrRemoved) {
  struct TCase {
    const char* Change;
    const char* Name;
  };
  const TCase cases[] = {
      {"upgrade", "trellink"},
      {"remove", "trellink"},
      {"none", "trellink (deleted)"}, // a program really called so
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Change);
    TTempFolder folder;
    const fs::path copy = folder.Path() / c.Name;
    fs::copy_file(GetExeFileName(), copy);
    fs::permissions(copy, fs::perms::owner_all);
    const fs::path out = folder.Path() / "out";
    const pid_t child = fork();
    if (child == 0) {
      setenv("TRELLINK_EXE_PROBE", out.c_str(), 1);
      setenv("TRELLINK_EXE_PROBE_CHANGE", c.Change, 1);
      execl(copy.c_str(), copy.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
      GTEST_SKIP() << "a copy of this program cannot be started here (emulated)";
    const std::string report = ReadFile(out);
    if (report.ends_with("\nemulated")) {
      // Under emulation only the name is the program's own to give, and only
      // where it carries no mark of the kernel's.
      if (std::string_view(c.Change) != "none") {
        EXPECT_EQ(report.substr(0, report.find('\n')), copy.string());
      }
      continue;
    }
    // The name it was started under, and the version of the file it runs.
    EXPECT_EQ(report, copy.string() + "\n1.0.1.0");
  }
}

TEST(FileVersionTest, ExecutableReportsTheVersionItRecords) {
  const std::string exe = GetExeFileName();
  ASSERT_FALSE(exe.empty());
  EXPECT_TRUE(fs::is_regular_file(exe));
  // The numbers must match TRELLINK_DEFINE_FILE_VERSION at the top of the file.
  EXPECT_EQ(GetExeVersion(), (TFileVersion{1, 0, 1, 0}));
}

struct TMarkerCase {
  const char* Name;
  std::string Content; // "@" stands for the marker prefix
  TFileVersion Expected;
};

// Built at run time, so that the test program holds no second marker.
std::string Expand(const std::string& content) {
  std::string result;
  for (const char c : content) {
    if (c == '@')
      result += TRELLINK_FILE_VERSION_PREFIX;
    else
      result += c;
  }
  return result;
}

class FileVersionMarkerTest : public ::testing::TestWithParam<TMarkerCase> {};

TEST_P(FileVersionMarkerTest, ReadsTheFirstWellFormedMarker) {
  TTempFolder folder;
  const fs::path file = folder.Path() / "program";
  WriteFile(file, Expand(GetParam().Content));
  EXPECT_EQ(GetFileVersion(file.string()), GetParam().Expected);
}

using namespace std::string_literals;
// 65536 - 10 = 65526 characters, so the marker that follows begins ten bytes before the 64 KiB
// mark.
const std::string Padding(64 * 1024 - 10, 'x'); // puts a marker across a chunk boundary

// The s suffix keeps text behind a null byte, where a plain literal would end. The malformed cases
// have three numbers, a letter at the end, 65536 as one above the largest, six digits, and an
// empty first number. After a prefix without a version the search must go on, as
// BarePrefixThenMarker shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileVersionMarkerTest,
    ::testing::Values(
        TMarkerCase{"Plain",
                    "\x7f"
                    "ELF..@1.0.1.0\0..."s,
                    {1, 0, 1, 0}},
        TMarkerCase{"AtEndOfFile", "@2.3.4.5", {2, 3, 4, 5}},
        TMarkerCase{"Largest", "@65535.65535.65535.65535\0"s, {65535, 65535, 65535, 65535}},
        TMarkerCase{"NoMarker", "just some bytes\0\1\2"s, {}}, TMarkerCase{"Empty", "", {}},
        TMarkerCase{"BarePrefixThenMarker", "@\0..@7.8.9.10\0"s, {7, 8, 9, 10}},
        TMarkerCase{
            "OnlyMalformed", "@1.0.1\0 @1.0.1.0x\0 @65536.0.0.0\0 @123456.1.1.1\0 @.1.1.1\0"s, {}},
        TMarkerCase{"AcrossChunks", Padding + "@3.1.4.1\0"s, {3, 1, 4, 1}},
        TMarkerCase{
            "PrefixSplitByChunk", std::string(64 * 1024 - 5, 'y') + "@6.5.4.3\0"s, {6, 5, 4, 3}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(FileVersionTest, MissingFileAndTextForm) {
  // A missing file gives the same all-zero version as a file without a marker, not an error.
  EXPECT_EQ(GetFileVersion("/nonexistent/trellink/program"), TFileVersion{});
  EXPECT_EQ(FileVersionToString({1, 0, 1, 0}), "1.0.1.0");
  EXPECT_EQ(FileVersionToString({65535, 2, 300, 4}), "65535.2.300.4");
  EXPECT_EQ(FileVersionToString({}), "0.0.0.0");
}

// Runs Probe in a child process and returns its exit code.
template <typename F> int InChild(F probe) {
  // The child ends through _exit, so its copies of the fixture's objects are not destroyed and
  // cannot delete the parent's folder. A child that did not exit normally gives -1, which neither
  // lock probe returns.
  const pid_t child = fork();
  if (child == 0)
    _exit(probe());
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Exit code 0 means the lock was taken, 1 that it was refused. The lock ends with this function,
// so a probe leaves nothing held.
int ProbeLock(const char* name) {
  TSingleInstanceLock lock(name);
  return lock.Acquired() ? 0 : 1;
}

class SingleInstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override { Environment.Set("XDG_RUNTIME_DIR", Folder.Path().string()); }
  // Declared before Environment and so destroyed after it: the variable no longer points at the
  // folder when that is removed.
  TTempFolder Folder;
  TEnvironment Environment;
};

TEST_F(SingleInstanceLockTest, SecondProcessIsRefusedWhileTheFirstHoldsIt) {
  {
    TSingleInstanceLock lock("Trellink");
    ASSERT_TRUE(lock.Acquired());
    EXPECT_EQ(InChild([] { return ProbeLock("Trellink"); }), 1);
    EXPECT_EQ(InChild([] { return ProbeLock("Other"); }), 0);
  }
  // The first lock went out of scope with the block above, so the same name can be taken again in
  // the same run.
  EXPECT_EQ(InChild([] { return ProbeLock("Trellink"); }), 0);
}

TEST_F(SingleInstanceLockTest, ReleasedWhenTheHoldingProcessEnds) {
  // The child takes the lock and ends without any clean-up of its own.
  EXPECT_EQ(InChild([] {
              // Allocated and not deleted, so its destructor does not run; the end of the process
              // alone has to release the lock.
              static TSingleInstanceLock* lock = new TSingleInstanceLock("Trellink");
              return lock->Acquired() ? 0 : 1;
            }),
            0);
  TSingleInstanceLock lock("Trellink");
  EXPECT_TRUE(lock.Acquired());
}

TEST_F(SingleInstanceLockTest, FileNameHoldsTheUserAndStaysInTheFolder) {
  const std::string uid = std::to_string(getuid());
  // The slashes become underscores, which keeps the file in the folder: for user 1000 the name is
  // "Trel_.._link-1000.lock".
  TSingleInstanceLock lock("Trel/../link");
  ASSERT_TRUE(lock.Acquired());
  EXPECT_TRUE(fs::exists(Folder.Path() / ("Trel_.._link-" + uid + ".lock")));

  // Without a runtime folder the temp folder serves.
  TTempFolder temp;
  Environment.Set("XDG_RUNTIME_DIR", std::nullopt);
  // TMPDIR is what selects the temp folder, so the fallback file lands in a folder of this test.
  Environment.Set("TMPDIR", temp.Path().string());
  TSingleInstanceLock fallback("Trellink");
  EXPECT_TRUE(fallback.Acquired());
  EXPECT_TRUE(fs::exists(temp.Path() / ("Trellink-" + uid + ".lock")));
}

TEST(ShellOpenTest, PassesTheTargetAsOneArgumentWithoutAShell) {
  TTempFolder folder;
  const fs::path out = folder.Path() / "out";
  const fs::path opener = folder.Path() / "xdg-open";
  WriteFile(opener, "#!/bin/sh\nprintf '%s\\n%s' \"$#\" \"$1\" > '" + out.string() +
                        ".tmp' && mv '" + out.string() + ".tmp' '" + out.string() + "'\n");
  fs::permissions(opener, fs::perms::owner_all);
  TEnvironment environment;
  environment.Set("PATH", folder.Path().string() + ":/usr/bin:/bin");

  const std::string injected = (folder.Path() / "injected").string();
  const std::string target = "https://example.invalid/?a=1&b=2; touch " + injected + " $(touch " +
                             injected + ") `touch " + injected + "` 'q' \"d\" |";
  EXPECT_TRUE(ShellOpen(target));
  // The middle process has been reaped; the opener belongs to init.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);

  for (int i = 0; i < 500 && !fs::exists(out); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(out));
  EXPECT_EQ(ReadFile(out), "1\n" + target);
  EXPECT_FALSE(fs::exists(injected));
}

TEST(ShellOpenTest, WithoutAnOpenerNothingHappensAndTheCallerIsTold) {
  TEnvironment environment;
  environment.Set("PATH", "/nonexistent");
  EXPECT_FALSE(ShellOpen("https://example.invalid/"));
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

} // namespace
} // namespace trellink
