// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The web page's options: how they are read, and the settings file they
// write or, when refused, leave as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "app/CommandLine.h"
#include "app/Console.h"
#include "app/PasswordDialog.h"
#include "app/Translation.h"
#include "settings/AppSettings.h"
#include "web/WebAccess.h"

namespace trellink {
namespace {

TProgramOptions Parse(std::vector<std::string> Arguments) {
  Arguments.insert(Arguments.begin(), "trellink");
  std::vector<char*> argv;
  for (std::string& argument : Arguments)
    argv.push_back(argument.data());
  return ParseProgramOptions(int(argv.size()), argv.data());
}

TEST(CommandLine, TheWebPageOptions) {
  struct TCase {
    std::vector<std::string> Arguments;
    TProgramMode Mode;
    std::optional<std::string> Listen;
    bool Password;
  };
  const TCase cases[] = {
      {{"--web-listen", "any"}, TProgramMode::pmWebSettings, "any", false},
      {{"--web-listen=192.168.1.2", "--set-web-password"},
       TProgramMode::pmWebSettings,
       "192.168.1.2",
       true},
      {{"--set-web-password"}, TProgramMode::pmWebSettings, std::nullopt, true},
      // Checked where the dialog checks it: when the file is changed.
      {{"--web-listen", "pi.local"}, TProgramMode::pmWebSettings, "pi.local", false},
      {{"--web-listen"}, TProgramMode::pmError, std::nullopt, false},
      {{"--headless", "--web-listen", "any"}, TProgramMode::pmError, std::nullopt, false},
      {{"--set-web-password", "secret"}, TProgramMode::pmError, std::nullopt, false},
      {{"--help", "--set-web-password"}, TProgramMode::pmHelp, std::nullopt, false},
      {{"--headless"}, TProgramMode::pmHeadless, std::nullopt, false},
  };
  for (const TCase& c : cases) {
    std::string label;
    for (const std::string& argument : c.Arguments)
      label += argument + " ";
    SCOPED_TRACE(label);
    const TProgramOptions options = Parse(c.Arguments);
    EXPECT_EQ(options.Mode, c.Mode) << options.Error;
    EXPECT_EQ(options.Mode == TProgramMode::pmError, !options.Error.empty());
    EXPECT_EQ(options.WebListen, c.Listen);
    EXPECT_EQ(options.SetWebPassword, c.Password);
  }
}

class WebSettingsOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    InitTranslation("en_US", std::string());
    ASSERT_TRUE(FTemp.isValid());
  }

  std::string File() const { return FTemp.filePath("Trellink/Settings.xml").toStdString(); }
  std::string Bytes() const {
    std::ifstream in{std::filesystem::path(File()), std::ios::binary};
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void Write(const std::string& Bytes) const {
    std::filesystem::create_directories(std::filesystem::path(File()).parent_path());
    std::ofstream out{std::filesystem::path(File()), std::ios::binary};
    out << Bytes;
  }
  // Runs the options with Password as what the user typed (none: the input
  // ended); counts the reads.
  int Run(std::vector<std::string> Arguments, std::optional<std::string> Password = std::nullopt) {
    FLines.clear();
    FReads = 0;
    return ChangeWebSettings(
        File(), Parse(std::move(Arguments)),
        [this, Password] {
          ++FReads;
          return Password;
        },
        [this](const std::string& Line) { FLines.push_back(Line); });
  }
  // The web page's settings as the file holds them.
  std::unique_ptr<TWebPageSettings> Saved() const {
    TAppSettings settings;
    settings.LoadFromFile(File());
    auto web = std::make_unique<TWebPageSettings>();
    web->SetListen(settings.WebPageSettings()->Listen());
    web->SetPort(settings.WebPageSettings()->Port());
    web->SetPasswordHash(settings.WebPageSettings()->PasswordHash());
    return web;
  }

  QTemporaryDir FTemp;
  std::vector<std::string> FLines;
  int FReads = 0;
};

TEST_F(WebSettingsOptions, AnyOnlyWithAPasswordAndTheFileSaysSo) {
  // Refused as the dialog refuses it; no file appears.
  EXPECT_EQ(Run({"--web-listen", "any"}), 1);
  EXPECT_EQ(FLines, std::vector<std::string>{
                        "The web page listens beyond this computer only with a password: set "
                        "one, or listen on loopback."});
  EXPECT_FALSE(std::filesystem::exists(File()));

  // Both at once: the file is made, with the password as its hash.
  EXPECT_EQ(Run({"--web-listen", "any", "--set-web-password"}, "a long secret"), 0);
  EXPECT_EQ(FReads, 1);
  ASSERT_EQ(FLines.size(), 1u);
  EXPECT_EQ(FLines[0], "The web page's settings are saved in \"" + File() +
                           "\": it listens on any, port 8058, with a password. Trellink "
                           "takes them when it starts (as the service: systemctl --user restart "
                           "trellink).");
  EXPECT_EQ(Saved()->Listen(), "any");
  EXPECT_TRUE(VerifyPassword("a long secret", Saved()->PasswordHash()));
  EXPECT_EQ(Bytes().find("a long secret"), std::string::npos);

  // Alone, each keeps the other.
  const std::string hash = Saved()->PasswordHash();
  EXPECT_EQ(Run({"--web-listen", "[::1]"}), 0);
  EXPECT_EQ(FReads, 0);
  EXPECT_EQ(Saved()->Listen(), "::1");
  EXPECT_EQ(Saved()->PasswordHash(), hash);
  EXPECT_EQ(Run({"--set-web-password"}, "another secret"), 0);
  EXPECT_EQ(Saved()->Listen(), "::1");
  EXPECT_TRUE(VerifyPassword("another secret", Saved()->PasswordHash()));
}

TEST_F(WebSettingsOptions, ARefusalLeavesTheFileAsItWas) {
  const std::string file = "<settings>\n  <general_settings>\n    <roc_host>pi.local</roc_host>\n"
                           "  </general_settings>\n  <later_option>1</later_option>\n"
                           "</settings>\n";
  Write(file);
  struct TCase {
    std::vector<std::string> Arguments;
    std::optional<std::string> Password;
    const char* Line; // empty: said by the reader
  };
  const TCase cases[] = {
      {{"--set-web-password"},
       "short",
       "Web page Password: a password needs at least 8 characters."},
      {{"--set-web-password"}, std::nullopt, ""},
      {{"--set-web-password"}, "", "No password given; nothing was changed."},
      {{"--web-listen", "pi.local"},
       std::nullopt,
       "Web page Listen on: 'pi.local' is not \"loopback\", \"any\" or a numeric IPv4 or IPv6 "
       "address."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Arguments.back());
    EXPECT_EQ(Run(c.Arguments, c.Password), 1);
    if (*c.Line) {
      EXPECT_EQ(FLines, std::vector<std::string>{c.Line});
    } else {
      EXPECT_TRUE(FLines.empty());
    }
    EXPECT_EQ(Bytes(), file);
  }
  // What the file held beyond the web page stays when it is saved.
  EXPECT_EQ(Run({"--web-listen", "127.0.0.1"}), 0);
  EXPECT_NE(Bytes().find("<roc_host>pi.local</roc_host>"), std::string::npos) << Bytes();
  EXPECT_NE(Bytes().find("<later_option>1</later_option>"), std::string::npos) << Bytes();

  // A file that fails to load is not set aside here: the user mends it.
  Write("<settings><broken");
  EXPECT_EQ(Run({"--web-listen", "loopback"}), 1);
  ASSERT_EQ(FLines.size(), 1u);
  EXPECT_NE(FLines[0].find("Nothing was changed: correct the file first."), std::string::npos)
      << FLines[0];
  EXPECT_EQ(Bytes(), "<settings><broken");
  EXPECT_FALSE(std::filesystem::exists(File() + ".bad"));
}

#ifdef __linux__
// The password typed on a terminal as soon as its prompt shows: echo must be
// off before the prompt is written, and nothing typed then may be discarded.
// Standard error is a full pipe, so that the prompt's write waits, and the
// terminal is looked at while it does.
TEST(PasswordPrompt, EchoIsOffBeforeThePromptShowsAndWhatIsTypedThenIsKept) {
#ifdef TRELLINK_TESTS_EMULATED
  GTEST_SKIP() << "an emulator's /proc shows the host's system calls, not the program's";
#endif
  using namespace std::chrono_literals;
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int errorPipe[2];
  ASSERT_EQ(::pipe(errorPipe), 0);
  ::fcntl(errorPipe[1], F_SETFL, O_NONBLOCK);
  const std::string filler(4096, 'f');
  size_t filled = 0;
  for (ssize_t written; (written = ::write(errorPipe[1], filler.data(), filler.size())) > 0;)
    filled += size_t(written);
  ::fcntl(errorPipe[1], F_SETFL, 0);
  const int savedInput = ::dup(STDIN_FILENO);
  const int savedError = ::dup(STDERR_FILENO);
  std::fflush(stderr);
  ::dup2(slave, STDIN_FILENO);
  ::dup2(errorPipe[1], STDERR_FILENO);
  std::clearerr(stdin);

  std::atomic<pid_t> readerThread{0};
  std::atomic<bool> done{false};
  std::optional<std::string> password;
  std::vector<std::string> lines;
  std::thread reader([&] {
    readerThread = pid_t(::syscall(SYS_gettid));
    password = ReadPasswordFromInput([&](const std::string& Line) { lines.push_back(Line); });
    done = true;
  });
  // Waits (up to a generous end) for the reader to be in its write to the
  // full standard error.
  const auto writingPrompt = [&] {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
      if (readerThread != 0) {
        std::ifstream call("/proc/self/task/" + std::to_string(readerThread.load()) + "/syscall");
        std::string number, fd;
        call >> number >> fd;
        if (number == std::to_string(SYS_write) && fd == "0x2")
          return true;
      }
      std::this_thread::sleep_for(1ms);
    }
    return false;
  };
  const bool blocked = writingPrompt();
  EXPECT_TRUE(blocked);
  termios terminal = {};
  ASSERT_EQ(::tcgetattr(master, &terminal), 0);
  EXPECT_EQ(terminal.c_lflag & ECHO, 0u) << "echo still on while the prompt is written";
  // Typed as soon as the prompt shows, twice.
  const std::string typed = "typed at once";
  ASSERT_EQ(::write(master, (typed + "\n").data(), typed.size() + 1), ssize_t(typed.size() + 1));

  // Standard error read to its end, the second line typed at its prompt.
  std::string shown;
  std::string prompts;
  bool second = false;
  const auto end = std::chrono::steady_clock::now() + 30s;
  ::fcntl(errorPipe[0], F_SETFL, O_NONBLOCK);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  while (!done && std::chrono::steady_clock::now() < end) {
    char buffer[4096];
    for (ssize_t read; (read = ::read(errorPipe[0], buffer, sizeof buffer)) > 0;)
      prompts.append(buffer, size_t(read));
    for (ssize_t read; (read = ::read(master, buffer, sizeof buffer)) > 0;)
      shown.append(buffer, size_t(read));
    if (!second && prompts.find("The same password again: ") != std::string::npos) {
      second = true;
      ASSERT_EQ(::write(master, (typed + "\n").data(), typed.size() + 1),
                ssize_t(typed.size() + 1));
    }
    std::this_thread::sleep_for(1ms);
  }
  // A reader that lost what was typed ends at the end of the input.
  ::close(master);
  reader.join();
  ::dup2(savedInput, STDIN_FILENO);
  ::dup2(savedError, STDERR_FILENO);
  std::clearerr(stdin);
  for (const int fd : {savedInput, savedError, slave, errorPipe[0], errorPipe[1]})
    ::close(fd);
  EXPECT_TRUE(done);
  EXPECT_EQ(prompts.substr(filled), "New password for the web page: The same password again: ");
  EXPECT_EQ(shown.find(typed), std::string::npos) << shown;
  EXPECT_EQ(password, std::optional<std::string>(typed));
  EXPECT_TRUE(lines.empty());
}
#endif

// A password longer than a line may be is refused, not cut: from standard
// input (a pipe) as from the terminal.
TEST(PasswordPrompt, ALongerPasswordThanALineIsRefused) {
  struct TCase {
    size_t Length;
    bool Taken;
  };
  for (const TCase test : {TCase{MaxInputLine, true}, TCase{MaxInputLine + 1, false},
                           TCase{3 * MaxInputLine, false}}) {
    SCOPED_TRACE(test.Length);
    FILE* input = std::tmpfile();
    ASSERT_NE(input, nullptr);
    const std::string line(test.Length, 'p');
    std::fputs((line + "\n").c_str(), input);
    std::fflush(input);
    std::rewind(input);
    const int savedInput = ::dup(0);
    ::dup2(::fileno(input), 0);
    std::clearerr(stdin);
    std::vector<std::string> lines;
    const std::optional<std::string> password =
        ReadPasswordFromInput([&](const std::string& Line) { lines.push_back(Line); });
    ::dup2(savedInput, 0);
    ::close(savedInput);
    std::clearerr(stdin);
    std::fclose(input);
    if (test.Taken) {
      EXPECT_EQ(password, std::optional<std::string>(line));
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(password, std::nullopt);
      EXPECT_EQ(lines, std::vector<std::string>{
                           "The password is longer than 4096 bytes; nothing was changed."});
    }
  }
}

// The window that asks for the password where no terminal can: typed
// twice, hidden, reached by the keyboard alone through its labels, and not
// closed while the two differ or nothing was entered.
TEST(PasswordWindow, AsksTwiceHiddenAndRefusesADifference) {
  TPasswordDialog dialog;
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  for (QLineEdit* edit : {dialog.PasswordEdit(), dialog.AgainEdit()})
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  // Each field has a label with its own shortcut, named to a screen reader.
  for (QLineEdit* edit : {dialog.PasswordEdit(), dialog.AgainEdit()}) {
    QAccessibleInterface* item = QAccessible::queryAccessibleInterface(edit);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->text(QAccessible::Name).isEmpty());
  }
  EXPECT_TRUE(dialog.PasswordEdit()->hasFocus());
  const auto okButton = [&] { return dialog.Buttons()->button(QDialogButtonBox::Ok); };

  QTest::keyClick(&dialog, Qt::Key_Return);
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.ProblemLabel()->text(), "Enter a password.");

  QTest::keyClicks(dialog.PasswordEdit(), "one secret");
  QTest::keyClick(dialog.PasswordEdit(), Qt::Key_N, Qt::AltModifier);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::AltModifier);
  EXPECT_EQ(QApplication::focusWidget(), dialog.AgainEdit());
  QTest::keyClicks(dialog.AgainEdit(), "another");
  okButton()->click();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(dialog.ProblemLabel()->isVisible());
  EXPECT_EQ(dialog.ProblemLabel()->text(), "The two passwords differ.");
  EXPECT_EQ(dialog.AgainEdit()->text(), "");
  EXPECT_EQ(QApplication::focusWidget(), dialog.AgainEdit());
  EXPECT_EQ(dialog.Password(), "");

  QTest::keyClicks(dialog.AgainEdit(), "one secret");
  QTest::keyClick(dialog.AgainEdit(), Qt::Key_Return);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Password(), "one secret");
}

} // namespace
} // namespace trellink
