// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The web page's options: how they are read, and the settings file they
// write or, when refused, leave as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "app/CommandLine.h"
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
                           "\": it listens on any, port 8058, with a password. A running "
                           "Trellink takes them when it starts again (as the service: systemctl "
                           "--user restart trellink); until then, a change made on its web page "
                           "would write its own settings over them.");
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

} // namespace
} // namespace trellink
