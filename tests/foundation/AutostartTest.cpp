// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Start at login, on the entry the system itself reads: on POSIX the XDG
// autostart file (valid per desktop-file-validate, Exec naming the program),
// on Windows the Run value read back through the registry API (under wine in
// its own prefix). On writes it, off removes it, and an entry of another copy
// reads as off, survives off and is replaced by on.
#include "foundation/Utils.Autostart.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "foundation/Utils.Platform.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace trellink {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32

constexpr const wchar_t* RunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* ApprovedKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

// The registry calls take wide strings while the test holds its paths as UTF-8, so expected values
// go through the same path conversion before they are compared.
std::wstring Wide(const std::string& Text) {
  return PathFromUTF8(Text).wstring();
}

// The value as Windows reads it, or nothing.
std::optional<std::wstring> RunValue() {
  // The buffer holds 2048 wide characters and size counts bytes. A longer value or one of another
  // type makes the call fail, and the caller sees that the same way as no value. RegGetValueW ends
  // the string with a null, so the buffer can be turned into a string without using size.
  wchar_t buffer[2048];
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_CURRENT_USER, RunKey, L"Trellink", RRF_RT_REG_SZ, nullptr, buffer, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  return std::wstring(buffer);
}

// The length is in bytes and includes the terminating null: a value of 2 characters is written as
// (2 + 1) * 2 = 6 bytes. A failing ASSERT leaves this helper, not the test that called it.
void SetRunValue(const std::wstring& Value) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, RunKey, L"Trellink", REG_SZ, Value.c_str(),
                            static_cast<DWORD>((Value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// This account's Run key is the real one: the test keeps what was there.
class AutostartTest : public testing::Test {
 protected:
  void SetUp() override {
    // The value has to be read before the deletions below. Their results are ignored, because
    // normally there may be nothing to delete.
    FSaved = RunValue();
    RegDeleteKeyValueW(HKEY_CURRENT_USER, RunKey, L"Trellink");
    RegDeleteKeyValueW(HKEY_CURRENT_USER, ApprovedKey, L"Trellink");
  }
  void TearDown() override {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, RunKey, L"Trellink");
    RegDeleteKeyValueW(HKEY_CURRENT_USER, ApprovedKey, L"Trellink");
    // With nothing saved, the deletion above already brings back the state before the test.
    if (FSaved)
      SetRunValue(*FSaved);
  }

  const std::string FExe = GetExeFileName();
  const std::string FOther = "C:\\Program Files\\Trellink\\trellink.exe";
  std::optional<std::wstring> FSaved;
};

TEST_F(AutostartTest, OnWritesTheQuotedPathOffRemovesIt) {
  EXPECT_FALSE(AutostartEnabled(FExe));
  SetAutostartEnabled(true, FExe);
  ASSERT_TRUE(RunValue());
  // The whole string is compared, quotes included: without them Windows would split a path with
  // spaces at the first space.
  EXPECT_EQ(*RunValue(), L"\"" + Wide(FExe) + L"\"");
  EXPECT_TRUE(AutostartEnabled(FExe));

  SetAutostartEnabled(false, FExe);
  EXPECT_FALSE(RunValue());
  EXPECT_FALSE(AutostartEnabled(FExe));
  // Off when already off is no error.
  SetAutostartEnabled(false, FExe);
}

TEST_F(AutostartTest, ValuesReadAsTheirProgram) {
  struct TCase {
    std::wstring Value;
    bool Ours;
  };
  std::wstring upper = Wide(FExe);
  // Changes the string in place; the length is in characters and leaves out the terminating null.
  CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  const TCase cases[] = {
      {L"\"" + Wide(FExe) + L"\"", true},
      {Wide(FExe), true},            // written by hand, without quotes
      {L"\"" + upper + L"\"", true}, // letter case does not count on Windows
      {L"\"" + Wide(FExe) + L"\" --minimized", true},
      {L"\"" + Wide(FOther) + L"\"", false}, // another copy
      {L"", false},
  };
  for (const TCase& c : cases) {
    SetRunValue(c.Value);
    EXPECT_EQ(AutostartEnabled(FExe), c.Ours) << PathToUTF8(fs::path(c.Value));
  }
}

TEST_F(AutostartTest, AnotherCopysValueSurvivesOffAndIsReplacedByOn) {
  SetRunValue(L"\"" + Wide(FOther) + L"\"");
  // Off has to look at whose value it is before it deletes anything, so the text read back must be
  // the other copy's, unchanged.
  SetAutostartEnabled(false, FExe);
  ASSERT_TRUE(RunValue());
  EXPECT_EQ(*RunValue(), L"\"" + Wide(FOther) + L"\"");

  SetAutostartEnabled(true, FExe);
  EXPECT_EQ(*RunValue(), L"\"" + Wide(FExe) + L"\"");
  EXPECT_TRUE(AutostartEnabled(FExe));
}

TEST_F(AutostartTest, StartupSwitchedOffInWindowsReadsAsOffUntilTurnedOn) {
  SetAutostartEnabled(true, FExe);
  // The first byte is 3 and the other eleven are zero. The Run value stays as it was, so the
  // result below can change just through this second value.
  const BYTE disabled[12] = {3};
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, ApprovedKey, L"Trellink", REG_BINARY, disabled,
                            sizeof disabled),
            ERROR_SUCCESS);
  EXPECT_FALSE(AutostartEnabled(FExe));
  // The Run value is already right at this point; turning on must also undo the effect of the
  // value under ApprovedKey.
  SetAutostartEnabled(true, FExe);
  EXPECT_TRUE(AutostartEnabled(FExe));
}

#else

// Sets one environment variable for as long as the object lives. An empty FOld means the variable
// did not exist, so the destructor unsets it instead of leaving it set to an empty text.
class TScopedEnv {
 public:
  TScopedEnv(const char* Name, const std::string& Value) : FName(Name) {
    // The old text is copied before setenv, which may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv(Name))
      FOld = old;
    setenv(Name, Value.c_str(), 1);
  }
  ~TScopedEnv() {
    if (FOld)
      setenv(FName, FOld->c_str(), 1);
    else
      unsetenv(FName);
  }

 private:
  // Kept as a pointer, so the name must outlive the object; the fixture passes a literal.
  const char* FName;
  std::optional<std::string> FOld;
};

// A file that cannot be opened gives an empty string, not an error.
std::string ReadFile(const fs::path& Path) {
  std::ifstream file(Path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The Exec line's value, as written.
std::string ExecLine(const fs::path& Path) {
  std::ifstream file(Path);
  // The first line that starts with "Exec=" wins, whatever group it stands in, and its five
  // leading characters are cut: "Exec=/a/b" gives "/a/b". A missing file and a file without such a
  // line both give an empty string.
  std::string line;
  while (std::getline(file, line))
    if (line.rfind("Exec=", 0) == 0)
      return line.substr(5);
  return {};
}

// Points XDG_CONFIG_HOME at a folder of the running test, so that the entries written here stay
// apart from the account's own autostart folder.
class AutostartTest : public testing::Test {
 protected:
  void SetUp() override {
    // Process number and test name keep runs side by side apart. Leftovers of an earlier run with
    // the same number are removed before the folder is made.
    FRoot =
        fs::temp_directory_path() / ("trellink-autostart-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(FRoot);
    fs::create_directories(FRoot);
    // The "config" folder is named but not created, so turning on has to create the whole path,
    // and tests that write an entry themselves must create it first.
    FConfig.emplace("XDG_CONFIG_HOME", (FRoot / "config").string());
  }
  void TearDown() override {
    FConfig.reset();
    fs::remove_all(FRoot);
  }

  // Spelled out here and not taken from AutostartLocation, so that the tests can check that
  // function against it.
  fs::path Entry() const { return FRoot / "config" / "autostart" / "trellink.desktop"; }

  // desktop-file-validate's verdict: empty when the file is valid.
  static std::optional<std::string> Validate(const fs::path& File) {
    // The tool's error output is sent into the pipe too, so a failing test can show it.
    const std::string command = "desktop-file-validate '" + File.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
      return std::nullopt;
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
      output += buffer;
    const int status = ::pclose(pipe);
    // 127 is the shell's answer for a command it cannot find. That gives no verdict at all, which
    // callers must tell apart from a bad one.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127)
      return std::nullopt;
    // Warnings of a successful run are returned as they are and so fail a comparison with "". The
    // prefix keeps the result of a failed run from being empty when the tool printed nothing.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? output : "exit status " + output;
  }

  fs::path FRoot;
  std::optional<TScopedEnv> FConfig;
  const std::string FExe = GetExeFileName();
};

TEST_F(AutostartTest, OnWritesAValidEntryStartingThisProgramOffRemovesIt) {
  EXPECT_EQ(AutostartLocation(), Entry().string());
  EXPECT_FALSE(AutostartEnabled(FExe));
  // The folder does not exist yet.
  SetAutostartEnabled(true, FExe);
  ASSERT_TRUE(fs::exists(Entry()));
  // This program's path is expected without quotes, so it must hold no character that needs them
  // in an Exec line.
  EXPECT_EQ(ExecLine(Entry()), FExe);
  EXPECT_TRUE(AutostartEnabled(FExe));
  const std::optional<std::string> verdict = Validate(Entry());
  if (!verdict)
    GTEST_SKIP() << "desktop-file-validate is not installed (desktop-file-utils)";
  EXPECT_EQ(*verdict, "") << ReadFile(Entry());

  SetAutostartEnabled(false, FExe);
  EXPECT_FALSE(fs::exists(Entry()));
  EXPECT_FALSE(AutostartEnabled(FExe));
  SetAutostartEnabled(false, FExe);
}

// A copy unpacked into a folder of the user's naming: a small program that
// notes that it ran.
fs::path MakeProgram(const fs::path& Folder, const fs::path& Marker) {
  fs::create_directories(Folder);
  const fs::path program = Folder / "trellink";
  // The temporary stream is closed at the end of this statement, so the script is complete and no
  // longer open for writing when it is started. Marker stands in single quotes and must not
  // contain one itself.
  std::ofstream(program) << "#!/bin/sh\necho started > '" << Marker.string() << "'\n";
  fs::permissions(program, fs::perms::owner_all);
  return program;
}

TEST_F(AutostartTest, AProgramPathWithSpecialCharactersIsQuotedReadBackAndStarts) {
  struct TCase {
    const char* Label;
    const char* Folder;
  };
  // After C++ unescaping the first folder holds a single quote, double quotes, a dollar sign, a
  // backslash and a backquote, all of which need care in a quoted Exec value.
  const TCase cases[] = {
      {"quotes, $, backslash, backquote", "Model railway's \"tools\" $HOME \\ a`b"},
      // GLib looks for the program before it turns "%%" into "%".
      {"percent", "Model railway 100%"},
      {"percent without quotes", "100%"},
      {"tab", "Model\trailway"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    const fs::path marker = FRoot / "started";
    // A marker left by the previous case would make the wait below succeed at once.
    fs::remove(marker);
    const fs::path program = MakeProgram(FRoot / c.Folder, marker);
    SetAutostartEnabled(true, program.string());
    EXPECT_TRUE(AutostartEnabled(program.string())) << ReadFile(Entry());
    // The entry now names the other program, so this one must read as off.
    EXPECT_FALSE(AutostartEnabled(FExe));
    if (const std::optional<std::string> verdict = Validate(Entry())) {
      EXPECT_EQ(*verdict, "") << ReadFile(Entry());
    }
    // The session's own reading: GLib's, as GNOME's session starts it.
    const std::string launch = "gio launch '" + Entry().string() + "' >/dev/null 2>&1";
    // Without gio the start cannot be tried, but the checks above have already run for this case.
    if (std::system("command -v gio >/dev/null 2>&1") != 0)
      continue;
    EXPECT_EQ(std::system(launch.c_str()), 0) << ReadFile(Entry());
    // The launcher may return before the program has run, so the marker gets up to 200 * 10 ms = 2
    // seconds to appear.
    for (int i = 0; i < 200 && !fs::exists(marker); ++i)
      ::usleep(10000);
    EXPECT_TRUE(fs::exists(marker)) << ReadFile(Entry());
  }
}

TEST_F(AutostartTest, NoEntryForAProgramThatCannotStartFromIt) {
  struct TCase {
    const char* Label;
    std::string Program;
    const char* Says;
  };
  const fs::path marker = FRoot / "started";
  const TCase cases[] = {
      // Gone, as after a package removal under the running program.
      {"missing", (FRoot / "gone" / "trellink").string(), "does not exist"},
      {"a folder", FRoot.string(), "does not exist"},
      // env would take the path for a variable to set.
      {"percent and equals", MakeProgram(FRoot / "a=b 100%", marker).string(),
       "cannot start at login"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    try {
      SetAutostartEnabled(true, c.Program);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const EAutostartError& error) {
      EXPECT_NE(std::string(error.what()).find(c.Says), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find(c.Program), std::string::npos) << error.what();
    }
    // A refused program must not leave an entry behind, not even a partial one.
    EXPECT_FALSE(fs::exists(Entry()));
  }
}

TEST_F(AutostartTest, EntriesReadAsTheirProgram) {
  struct TCase {
    const char* Label;
    std::string Text;
    bool Ours;
  };
  // Ends inside the [Desktop Entry] group, so lines appended by a case belong to it unless the
  // case opens another group first.
  const std::string head = "[Desktop Entry]\nType=Application\nName=Trellink\n";
  const TCase cases[] = {
      {"this program", head + "Exec=" + FExe + "\n", true},
      {"quoted, with an argument", head + "Exec=\"" + FExe + "\" --minimized\n", true},
      {"through env", head + "Exec=env \"" + FExe + "\"\n", true},
      {"env alone", head + "Exec=env\n", false},
      {"another copy", head + "Exec=/opt/trellink/bin/trellink\n", false},
      {"hidden", head + "Exec=" + FExe + "\nHidden=true\n", false},
      {"switched off in GNOME", head + "Exec=" + FExe + "\nX-GNOME-Autostart-enabled=false\n",
       false},
      {"Exec of another group", head + "[Desktop Action x]\nExec=" + FExe + "\n", false},
      {"no Exec", head, false},
  };
  fs::create_directories(Entry().parent_path());
  for (const TCase& c : cases) {
    // The temporary stream closes here, so the text is on disk before AutostartEnabled reads it.
    std::ofstream(Entry(), std::ios::trunc) << c.Text;
    EXPECT_EQ(AutostartEnabled(FExe), c.Ours) << c.Label;
  }
}

TEST_F(AutostartTest, AnotherCopysEntrySurvivesOffAndIsReplacedByOn) {
  fs::create_directories(Entry().parent_path());
  const std::string other = "[Desktop Entry]\nType=Application\nName=Trellink\n"
                            "Exec=/opt/trellink/bin/trellink\n";
  std::ofstream(Entry()) << other;
  SetAutostartEnabled(false, FExe);
  // Compares the full text: off may not even rewrite the other copy's entry in another form.
  EXPECT_EQ(ReadFile(Entry()), other);
  SetAutostartEnabled(true, FExe);
  EXPECT_EQ(ExecLine(Entry()), FExe);
  EXPECT_TRUE(AutostartEnabled(FExe));
}

TEST_F(AutostartTest, AnEntryThatCannotBeWrittenRaisesAnErrorNamingIt) {
  // The autostart folder is a file: nothing can be written there, not even
  // as root.
  fs::create_directories(FRoot / "config");
  std::ofstream(FRoot / "config" / "autostart") << "in the way";
  try {
    SetAutostartEnabled(true, FExe);
    FAIL() << "no error";
  } catch (const EAutostartError& error) {
    EXPECT_NE(std::string(error.what()).find(Entry().string()), std::string::npos) << error.what();
  }
  // Reading below a path whose parent is a file must give off, not an error.
  EXPECT_FALSE(AutostartEnabled(FExe));
}

#endif

} // namespace
} // namespace trellink
