// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The settings as typed, without a window: each refusal with its message and
// field and nothing stored, everything stored in one announcement, the
// password only as its hash, and the rule that the web page listens beyond
// this computer only with a password.
#include <gtest/gtest.h>

#include <QString>

#include "AppTestSupport.h"
#include "app/SettingsEdit.h"
#include "settings/AppSettings.h"
#include "web/WebAccess.h"

namespace trellink {
namespace {

class TCounter : public TObject {
 public:
  void Changed(TObject*) { ++Count; }
  TNotifyEvent Handler() { return TNotifyEvent::Bind<&TCounter::Changed>(this); }
  int Count = 0;
};

// A hash as HashPassword makes it, quick to make, for the cases that only
// need one stored.
std::string QuickHash(const char* Password) {
  return HashPassword(Password, 1000);
}

class SettingsEdit : public ::testing::Test {
 protected:
  void SetUp() override {
    FSettings.OnChanged().Add(FRoot.Handler());
    FSettings.GeneralSettings()->OnChanged().Add(FGeneral.Handler());
    FSettings.WebPageSettings()->OnChanged().Add(FWeb.Handler());
  }
  void TearDown() override {
    FSettings.WebPageSettings()->OnChanged().Remove(FWeb.Handler());
    FSettings.GeneralSettings()->OnChanged().Remove(FGeneral.Handler());
    FSettings.OnChanged().Remove(FRoot.Handler());
  }
  TWebPageSettings& Web() { return *FSettings.WebPageSettings(); }
  TGeneralSettings& General() { return *FSettings.GeneralSettings(); }
  void ResetCounts() { FRoot.Count = FGeneral.Count = FWeb.Count = 0; }

  test::TLanguageScope FEnglish{"en_US", test::EnglishLocale()};
  TAppSettings FSettings;
  TCounter FRoot, FGeneral, FWeb;
};

TEST_F(SettingsEdit, EachRefusalNamesItsFieldAndStoresNothing) {
  struct TCase {
    const char* Label;
    void (*Fill)(TSettingsInput&);
    const char* Message;
    TSettingsField Field;
  };
  const TCase cases[] = {
      {"Rocrail port 99999", [](TSettingsInput& I) { I.RocPort = "99999"; },
       "Rocrail Port: '99999' is not a port number from 1 to 65535.", TSettingsField::sfRocPort},
      {"Rocrail port abc", [](TSettingsInput& I) { I.RocPort = "abc"; },
       "Rocrail Port: 'abc' is not a valid integer value.", TSettingsField::sfRocPort},
      {"multiplier 1,5 in English", [](TSettingsInput& I) { I.RocSpeedMultiplier = "1,5"; },
       "Rocrail Speed multiplier: '1,5' is not a valid floating point value.",
       TSettingsField::sfRocSpeedMultiplier},
      {"command port 0", [](TSettingsInput& I) { I.VXMCommandPort = "0"; },
       "Voxmira Command port: '0' is not a port number from 1 to 65535.",
       TSettingsField::sfVXMCommandPort},
      {"event port -1", [](TSettingsInput& I) { I.VXMEventPort = " -1 "; },
       "Voxmira Event port: '-1' is not a port number from 1 to 65535.",
       TSettingsField::sfVXMEventPort},
      {"web port 65536", [](TSettingsInput& I) { I.WebPort = "65536"; },
       "Web page Port: '65536' is not a port number from 1 to 65535.", TSettingsField::sfWebPort},
      {"listen on a host name", [](TSettingsInput& I) { I.WebListen = "pi.local"; },
       "Web page Listen on: 'pi.local' is not \"loopback\", \"any\" or a numeric IPv4 or IPv6 "
       "address.",
       TSettingsField::sfWebListen},
      {"a password of 7 characters", [](TSettingsInput& I) { I.NewPassword = "1234567"; },
       "Web page Password: a password needs at least 8 characters.", TSettingsField::sfWebPassword},
      // Eight UTF-16 units, but four characters.
      {"a password of four emoji",
       [](TSettingsInput& I) { I.NewPassword = QString::fromUtf8("😀😀😀😀"); },
       "Web page Password: a password needs at least 8 characters.", TSettingsField::sfWebPassword},
      {"any without a password", [](TSettingsInput& I) { I.WebListen = "any"; },
       "The web page listens beyond this computer only with a password: set one, or listen on "
       "loopback.",
       TSettingsField::sfWebListen},
      {"an address of the network without a password",
       [](TSettingsInput& I) { I.WebListen = "192.168.1.5"; },
       "The web page listens beyond this computer only with a password: set one, or listen on "
       "loopback.",
       TSettingsField::sfWebListen},
      // The first refusal in the dialog's order counts.
      {"two faults",
       [](TSettingsInput& I) {
         I.WebPort = "0";
         I.RocPort = "0";
       },
       "Rocrail Port: '0' is not a port number from 1 to 65535.", TSettingsField::sfRocPort},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TSettingsInput input;
    input.RocHost = "railserver";
    input.WebPort = "9000";
    c.Fill(input);
    ResetCounts();
    EXPECT_FALSE(CheckSettingsInput(FSettings, input).Ok);
    const TSettingsEditResult result = ApplySettingsInput(FSettings, input);
    EXPECT_FALSE(result.Ok);
    EXPECT_EQ(result.Message, c.Message);
    EXPECT_EQ(result.Field, c.Field);
    EXPECT_EQ(General().RocHost(), "localhost");
    EXPECT_EQ(Web().Port(), 8058);
    EXPECT_EQ(FRoot.Count, 0);
  }
  EXPECT_STREQ(SettingsFieldName(TSettingsField::sfWebListen), "webListen");
  EXPECT_STREQ(SettingsFieldName(TSettingsField::sfRocSpeedMultiplier), "multiplier");
}

TEST_F(SettingsEdit, EverythingIsStoredInOneAnnouncementAndThePasswordAsItsHash) {
  TSettingsInput input;
  input.RocHost = "rocrail.local";
  input.RocPort = "8052";
  input.RocSpeedMultiplier = "0.5";
  input.VXMHost = "";
  input.VXMCommandPort = "65535";
  input.VXMEventPort = "+1";
  input.AutoConnect = false;
  input.ShowNotifications = false;
  input.WebListen = " ANY ";
  input.WebPort = "8059";
  input.NewPassword = "correct horse";
  const TSettingsEditResult result = ApplySettingsInput(FSettings, input);
  EXPECT_TRUE(result.Ok) << result.Message;
  EXPECT_EQ(result.Field, TSettingsField::sfNone);
  EXPECT_EQ(FRoot.Count, 1);
  EXPECT_EQ(FGeneral.Count, 1);
  EXPECT_EQ(FWeb.Count, 1);
  EXPECT_EQ(General().RocHost(), "rocrail.local");
  EXPECT_EQ(General().RocPort(), 8052);
  EXPECT_EQ(General().RocSpeedMultiplier(), 0.5f);
  // Hosts are taken as typed.
  EXPECT_EQ(General().VXMHost(), "");
  EXPECT_EQ(General().VXMCommandPort(), 65535);
  EXPECT_EQ(General().VXMEventPort(), 1);
  EXPECT_FALSE(General().AutoConnect());
  EXPECT_FALSE(General().ShowNotifications());
  EXPECT_EQ(Web().Listen(), "any");
  EXPECT_EQ(Web().Port(), 8059);
  EXPECT_TRUE(IsPasswordHash(Web().PasswordHash())) << Web().PasswordHash();
  EXPECT_EQ(Web().PasswordHash().find("correct horse"), std::string::npos);
  EXPECT_TRUE(VerifyPassword("correct horse", Web().PasswordHash()));

  // The same again changes nothing and announces nothing; only web fields
  // announce only there.
  ResetCounts();
  input.NewPassword.clear();
  EXPECT_TRUE(ApplySettingsInput(FSettings, input).Ok);
  EXPECT_EQ(FRoot.Count, 0);
  TSettingsInput port;
  port.WebPort = "8060";
  EXPECT_TRUE(ApplySettingsInput(FSettings, port).Ok);
  EXPECT_EQ(FRoot.Count, 1);
  EXPECT_EQ(FGeneral.Count, 0);
  EXPECT_EQ(FWeb.Count, 1);
}

TEST_F(SettingsEdit, BeyondLoopbackOnlyWithAPassword) {
  struct TCase {
    const char* Label;
    const char* Stored; // the hash stored before; empty: none
    const char* StoredListen;
    void (*Fill)(TSettingsInput&);
    bool Ok;
    const char* Listen; // afterwards
    bool HasPassword;   // afterwards
  };
  const std::string stored = QuickHash("old password");
  const TCase cases[] = {
      {"any with the stored password", "x", "loopback",
       [](TSettingsInput& I) { I.WebListen = "any"; }, true, "any", true},
      {"any with a new password", "", "loopback",
       [](TSettingsInput& I) {
         I.WebListen = "any";
         I.NewPasswordHash = QuickHash("new password");
       },
       true, "any", true},
      {"removing the password while listening on any", "x", "any",
       [](TSettingsInput& I) { I.ClearPassword = true; }, false, "any", true},
      {"removing it and going back to loopback", "x", "any",
       [](TSettingsInput& I) {
         I.ClearPassword = true;
         I.WebListen = "loopback";
       },
       true, "loopback", false},
      {"a loopback address needs none", "", "loopback",
       [](TSettingsInput& I) { I.WebListen = "127.0.0.1"; }, true, "127.0.0.1", false},
      {"::1 needs none", "", "loopback", [](TSettingsInput& I) { I.WebListen = "[::1]"; }, true,
       "::1", false},
      // A file edited by hand does not block the other fields.
      {"any without a password from the file, the host changed", "", "any",
       [](TSettingsInput& I) { I.RocHost = "pi.local"; }, true, "any", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    Web().SetPasswordHash(*c.Stored ? stored : std::string());
    Web().SetListen(c.StoredListen);
    TSettingsInput input;
    c.Fill(input);
    const TSettingsEditResult result = ApplySettingsInput(FSettings, input);
    EXPECT_EQ(result.Ok, c.Ok) << result.Message;
    EXPECT_EQ(Web().Listen(), c.Listen);
    EXPECT_EQ(!Web().PasswordHash().empty(), c.HasPassword);
    if (!c.Ok) {
      EXPECT_EQ(result.Field, TSettingsField::sfWebListen);
    }
  }
}

TEST_F(SettingsEdit, MessagesInTheLanguageAskedFor) {
  test::TLanguageScope german("de_DE", test::GermanLocale());
  TSettingsInput input;
  input.WebPort = "0";
  EXPECT_EQ(ApplySettingsInput(FSettings, input).Message,
            "Webseite Port: '0' ist keine Portnummer von 1 bis 65535.");
  // The web page asks for the language of its session, and the notation of
  // its numbers.
  input.Translate = [](const char* Text) { return QString::fromUtf8(Text); };
  EXPECT_EQ(ApplySettingsInput(FSettings, input).Message,
            "Web page Port: '0' is not a port number from 1 to 65535.");
  input.WebPort.reset();
  input.RocSpeedMultiplier = "1.5";
  input.Locale = QLocale::c();
  EXPECT_TRUE(ApplySettingsInput(FSettings, input).Ok);
  EXPECT_EQ(General().RocSpeedMultiplier(), 1.5f);
}

} // namespace
} // namespace trellink
