// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog: values shown in the user's notation, one notification
// per Ok, only edited boxes written, nothing written on a conversion error,
// Enter and Esc.
#include <gtest/gtest.h>

#include <stdexcept>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "AppTestSupport.h"
#include "app/SettingsFrm.h"
#include "settings/AppSettings.h"
#include "web/WebAccess.h"

namespace trellink {
namespace {

// Counts the root's change notifications, as the file save sees them.
class TChangeCounter : public TObject {
 public:
  void Changed(TObject*) { ++Count; }
  int Count = 0;
};

class SettingsForm : public ::testing::Test {
 protected:
  void SetUp() override {
    FSettings.OnChanged().Add(TNotifyEvent::Bind<&TChangeCounter::Changed>(&FChanges));
  }
  void TearDown() override { FForm.hide(); }

  TGeneralSettings& General() { return *FSettings.GeneralSettings(); }
  QLineEdit* Edit(const char* Name) {
    return FForm.findChild<QLineEdit*>(QString::fromLatin1(Name));
  }
  QPushButton* Button(const char* Name) {
    return FForm.findChild<QPushButton*>(QString::fromLatin1(Name));
  }
  void Open() {
    FForm.SetSettings(&FSettings);
    FForm.show();
  }

  TAppSettings FSettings;
  TChangeCounter FChanges;
  TSettingsForm FForm;
  test::TErrorBoxCapture FBoxes;
};

TEST_F(SettingsForm, ShowsTheSettingsInTheUsersNotation) {
  {
    test::TLanguageScope english("en_US", test::EnglishLocale());
    Open();
    EXPECT_EQ(Edit("RocHostEdit")->text(), QStringLiteral("localhost"));
    EXPECT_EQ(Edit("RocPortEdit")->text(), QStringLiteral("8051"));
    EXPECT_EQ(Edit("RocSpeedEdit")->text(), QStringLiteral("1.00"));
    EXPECT_EQ(Edit("VXMHostEdit")->text(), QStringLiteral("localhost"));
    EXPECT_EQ(Edit("VXMCommandPortEdit")->text(), QStringLiteral("31285"));
    EXPECT_EQ(Edit("VXMEventPortEdit")->text(), QStringLiteral("31286"));
    EXPECT_EQ(FForm.windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(FForm.focusWidget(), Edit("RocHostEdit"));
    FForm.hide();
  }
  {
    test::TLanguageScope german("de_DE", test::GermanLocale());
    TSettingsForm form;
    form.SetSettings(&FSettings);
    General().SetRocSpeedMultiplier(1234.5f);
    form.show();
    EXPECT_EQ(form.findChild<QLineEdit*>(QStringLiteral("RocSpeedEdit"))->text(),
              QStringLiteral("1234,50"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Einstellungen"));
    EXPECT_EQ(form.findChild<QPushButton*>(QStringLiteral("CancelButton"))->text(),
              QStringLiteral("&Abbrechen"));
    General().SetRocSpeedMultiplier(1.0f);
    form.hide();
    form.show();
    EXPECT_EQ(form.findChild<QLineEdit*>(QStringLiteral("RocSpeedEdit"))->text(),
              QStringLiteral("1,00"));
  }
}

TEST_F(SettingsForm, ShowNotificationsIsShownAndStoredWithOk) {
  test::TLanguageScope english("en_US", test::EnglishLocale());
  auto* box = FForm.findChild<QCheckBox*>(QStringLiteral("ShowNotificationsCheck"));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), QStringLiteral("Show &notifications"));
  Open();
  EXPECT_TRUE(box->isChecked());
  box->setChecked(false);
  Button("OkButton")->click();
  EXPECT_FALSE(General().ShowNotifications());
  EXPECT_EQ(FChanges.Count, 1);
  // Cancel keeps it; the next show reads the settings again.
  Open();
  EXPECT_FALSE(box->isChecked());
  box->setChecked(true);
  Button("CancelButton")->click();
  EXPECT_FALSE(General().ShowNotifications());
  Open();
  EXPECT_FALSE(box->isChecked());
  FForm.hide();
  test::TLanguageScope german("de_DE", test::GermanLocale());
  TSettingsForm form;
  EXPECT_EQ(form.findChild<QCheckBox*>(QStringLiteral("ShowNotificationsCheck"))->text(),
            QStringLiteral("Benachrichtigungen a&nzeigen"));
}

TEST_F(SettingsForm, OkWithoutChangesStoresNothing) {
  test::TLanguageScope english("en_US", test::EnglishLocale());
  Open();
  Button("OkButton")->click();
  EXPECT_EQ(FChanges.Count, 0);
  EXPECT_FALSE(FForm.isVisible());
  EXPECT_TRUE(FBoxes.Texts.empty());
}

TEST_F(SettingsForm, BoxesLeftAsShownAreNotWrittenBack) {
  test::TLanguageScope english("en_US", test::EnglishLocale());
  // Two decimals on screen must not become the stored value: 0.004 shown as
  // 0.00 would stop every locomotive.
  for (const float multiplier : {0.004f, 1.234f}) {
    SCOPED_TRACE(multiplier);
    General().SetRocSpeedMultiplier(multiplier);
    General().SetRocHost("localhost");
    FChanges.Count = 0;
    Open();
    Edit("RocHostEdit")->setText(QStringLiteral("pi.local"));
    Button("OkButton")->click();
    EXPECT_EQ(General().RocHost(), "pi.local");
    EXPECT_EQ(General().RocSpeedMultiplier(), multiplier);
    EXPECT_EQ(FChanges.Count, 1);
    EXPECT_FALSE(FForm.isVisible());
  }
  // A multiplier the user types is stored as typed, with all its decimals.
  Open();
  Edit("RocSpeedEdit")->setText(QStringLiteral("1.234"));
  Button("OkButton")->click();
  EXPECT_EQ(General().RocSpeedMultiplier(), 1.234f);
  // Typing the shown text over itself is no change either.
  General().SetRocSpeedMultiplier(0.004f);
  FChanges.Count = 0;
  Open();
  Edit("RocSpeedEdit")->setText(QStringLiteral("0.00"));
  Button("OkButton")->click();
  EXPECT_EQ(General().RocSpeedMultiplier(), 0.004f);
  EXPECT_EQ(FChanges.Count, 0);
}

TEST_F(SettingsForm, AllFieldsAreStoredInOneNotification) {
  test::TLanguageScope german("de_DE", test::GermanLocale());
  Open();
  Edit("RocHostEdit")->setText(QStringLiteral("rocrail.local"));
  Edit("RocPortEdit")->setText(QStringLiteral("8052"));
  Edit("RocSpeedEdit")->setText(QStringLiteral("0,5"));
  Edit("VXMHostEdit")->setText(QStringLiteral(""));
  Edit("VXMCommandPortEdit")->setText(QStringLiteral("65535"));
  Edit("VXMEventPortEdit")->setText(QStringLiteral("1"));
  Button("OkButton")->click();
  EXPECT_EQ(FChanges.Count, 1);
  EXPECT_EQ(General().RocHost(), "rocrail.local");
  EXPECT_EQ(General().RocPort(), 8052);
  EXPECT_EQ(General().RocSpeedMultiplier(), 0.5f);
  // Only the ports are checked (APortOutOfRangeIsRefusedNamingTheBox): an
  // empty host is stored as typed.
  EXPECT_EQ(General().VXMHost(), "");
  EXPECT_EQ(General().VXMCommandPort(), 65535);
  EXPECT_EQ(General().VXMEventPort(), 1);
  EXPECT_FALSE(FForm.isVisible());
}

// A subscriber that fails when the settings change, as the bridge does when
// it cannot start a thread for the new peer.
class TFailingSubscriber : public TObject {
 public:
  void Changed(TObject*) { throw std::runtime_error("Cannot start the connection thread"); }
};

TEST_F(SettingsForm, AFailingSubscriberReachesTheErrorBox) {
  // Ends the whole program (std::terminate) when the update ends in a
  // destructor.
  TFailingSubscriber failing;
  const auto handler = TNotifyEvent::Bind<&TFailingSubscriber::Changed>(&failing);
  General().OnChanged().Add(handler);
  Open();
  Edit("RocPortEdit")->setText(QStringLiteral("8052"));
  Button("OkButton")->click();
  General().OnChanged().Remove(handler);
  ASSERT_EQ(FBoxes.Texts.size(), 1u);
  EXPECT_EQ(FBoxes.Texts[0], "Cannot start the connection thread.");
  EXPECT_EQ(General().RocPort(), 8052);
  // The update is over: the next change is announced at once.
  const int before = FChanges.Count;
  General().SetRocPort(8053);
  EXPECT_EQ(FChanges.Count, before + 1);
}

TEST_F(SettingsForm, ConversionErrorWritesNothing) {
  test::TLanguageScope english("en_US", test::EnglishLocale());
  // An error in the first field and one in the last: either way nothing of
  // the other changes is stored.
  // Every refusal names the box.
  const std::pair<const char*, const char*> edits[] = {{"RocPortEdit", "Rocrail Port"},
                                                       {"VXMEventPortEdit", "Voxmira Event port"}};
  for (const auto& [edit, box] : edits) {
    SCOPED_TRACE(edit);
    FBoxes.Texts.clear();
    FBoxes.Captions.clear();
    Open();
    Edit("RocHostEdit")->setText(QStringLiteral("railserver"));
    Edit("VXMHostEdit")->setText(QStringLiteral("simulator"));
    Edit(edit)->setText(QStringLiteral("abc"));
    Button("OkButton")->click();

    EXPECT_EQ(General().RocHost(), "localhost");
    EXPECT_EQ(General().VXMHost(), "localhost");
    EXPECT_EQ(General().RocPort(), 8051);
    EXPECT_EQ(General().VXMEventPort(), 31286);
    EXPECT_EQ(FChanges.Count, 0);
    ASSERT_EQ(FBoxes.Texts.size(), 1u);
    EXPECT_EQ(FBoxes.Texts[0], std::string(box) + ": 'abc' is not a valid integer value.");
    EXPECT_EQ(FBoxes.Captions[0], "Trellink");
    // The dialog stays open with the user's texts, ready for a correction.
    EXPECT_TRUE(FForm.isVisible());
    EXPECT_EQ(Edit(edit)->text(), QStringLiteral("abc"));
    EXPECT_EQ(Edit("VXMHostEdit")->text(), QStringLiteral("simulator"));
    FForm.hide();
  }
  // Cancel after the error leaves the settings as they were.
  EXPECT_EQ(General().RocHost(), "localhost");

  Open();
  Edit("RocHostEdit")->setText(QStringLiteral("railserver"));
  Edit("RocPortEdit")->setText(QStringLiteral("abc"));
  Button("OkButton")->click();
  Edit("RocPortEdit")->setText(QStringLiteral("8052"));
  Button("OkButton")->click();
  EXPECT_EQ(General().RocHost(), "railserver");
  EXPECT_EQ(General().RocPort(), 8052);
  EXPECT_EQ(FChanges.Count, 1);
  EXPECT_FALSE(FForm.isVisible());
}

TEST_F(SettingsForm, MultiplierInTheWrongNotationIsRefused) {
  test::TLanguageScope german("de_DE", test::GermanLocale());
  Open();
  Edit("RocSpeedEdit")->setText(QStringLiteral("1.5"));
  Edit("VXMCommandPortEdit")->setText(QStringLiteral("1"));
  Button("OkButton")->click();
  ASSERT_EQ(FBoxes.Texts.size(), 1u);
  // The box is named in the language of the message.
  EXPECT_EQ(FBoxes.Texts[0],
            "Rocrail Geschwindigkeitsmultiplikator: '1.5' ist keine gültige Dezimalzahl.");
  EXPECT_EQ(General().RocSpeedMultiplier(), 1.0f);
  EXPECT_EQ(General().VXMCommandPort(), 31285);
  EXPECT_EQ(FChanges.Count, 0);
}

// A port the connection would refuse is refused here, where the user can
// still correct it, like text that does not convert.
TEST_F(SettingsForm, APortOutOfRangeIsRefusedNamingTheBox) {
  test::TLanguageScope english("en_US", test::EnglishLocale());
  struct TCase {
    const char* Edit;
    const char* Text;
    const char* Refusal; // empty: stored
  };
  const TCase cases[] = {
      {"RocPortEdit", "99999", "Rocrail Port: '99999' is not a port number from 1 to 65535."},
      {"VXMCommandPortEdit", "0",
       "Voxmira Command port: '0' is not a port number from 1 to 65535."},
      {"VXMEventPortEdit", " -1 ",
       "Voxmira Event port: '-1' is not a port number from 1 to 65535."},
      {"RocPortEdit", "65536", "Rocrail Port: '65536' is not a port number from 1 to 65535."},
      {"RocPortEdit", "65535", ""},
      {"VXMEventPortEdit", "1", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Edit) + " " + c.Text);
    FBoxes.Texts.clear();
    Open();
    Edit("RocHostEdit")->setText(QStringLiteral("railserver"));
    Edit(c.Edit)->setText(QString::fromLatin1(c.Text));
    Button("OkButton")->click();
    if (*c.Refusal) {
      ASSERT_EQ(FBoxes.Texts.size(), 1u);
      EXPECT_EQ(FBoxes.Texts[0], c.Refusal);
      EXPECT_EQ(General().RocHost(), "localhost");
      EXPECT_TRUE(FForm.isVisible());
      // The cursor waits in the box to correct.
      EXPECT_EQ(FForm.focusWidget(), Edit(c.Edit));
      FForm.hide();
    } else {
      EXPECT_TRUE(FBoxes.Texts.empty());
      EXPECT_EQ(General().RocHost(), "railserver");
      EXPECT_FALSE(FForm.isVisible());
      General().SetRocHost("localhost");
    }
  }
  EXPECT_EQ(General().RocPort(), 65535);
  EXPECT_EQ(General().VXMEventPort(), 1);
}

TEST_F(SettingsForm, TheWebPageListensBeyondThisComputerOnlyWithAPassword) {
  test::TLanguageScope english("en_US", test::EnglishLocale());
  auto* listen = FForm.findChild<QComboBox*>(QStringLiteral("WebListenCombo"));
  auto* remove = FForm.findChild<QCheckBox*>(QStringLiteral("WebClearPasswordCheck"));
  ASSERT_NE(listen, nullptr);
  ASSERT_NE(remove, nullptr);
  Open();
  EXPECT_EQ(listen->currentText(), QStringLiteral("This computer only"));
  EXPECT_EQ(Edit("WebPortEdit")->text(), QStringLiteral("8058"));
  EXPECT_EQ(Edit("WebPasswordEdit")->echoMode(), QLineEdit::Password);
  EXPECT_FALSE(remove->isEnabled());

  // All networks without a password: refused where the user chose it.
  listen->setCurrentIndex(1);
  Edit("RocHostEdit")->setText(QStringLiteral("railserver"));
  Button("OkButton")->click();
  ASSERT_EQ(FBoxes.Texts.size(), 1u);
  EXPECT_EQ(FBoxes.Texts[0], "The web page listens beyond this computer only with a password: "
                             "set one, or listen on loopback.");
  EXPECT_EQ(FForm.focusWidget(), listen);
  EXPECT_TRUE(FForm.isVisible());
  EXPECT_EQ(General().RocHost(), "localhost");
  EXPECT_EQ(FChanges.Count, 0);

  // With a password it is stored, the password as its hash only.
  Edit("WebPasswordEdit")->setText(QStringLiteral("s3cret-pass"));
  Button("OkButton")->click();
  EXPECT_FALSE(FForm.isVisible());
  EXPECT_EQ(FChanges.Count, 1);
  const TWebPageSettings& web = *FSettings.WebPageSettings();
  EXPECT_EQ(web.Listen(), "any");
  EXPECT_TRUE(VerifyPassword("s3cret-pass", web.PasswordHash()));

  // The next show has an empty password box and can remove the password,
  // but not while the page listens on all networks.
  Open();
  EXPECT_EQ(listen->currentText(), QStringLiteral("All networks"));
  EXPECT_TRUE(Edit("WebPasswordEdit")->text().isEmpty());
  EXPECT_TRUE(remove->isEnabled());
  remove->setChecked(true);
  EXPECT_FALSE(Edit("WebPasswordEdit")->isEnabled());
  Button("OkButton")->click();
  EXPECT_TRUE(FForm.isVisible());
  EXPECT_FALSE(web.PasswordHash().empty());
  // An address typed in stands for itself.
  listen->setEditText(QStringLiteral(" 127.0.0.1 "));
  Edit("WebPortEdit")->setText(QStringLiteral("8059"));
  Button("OkButton")->click();
  EXPECT_FALSE(FForm.isVisible());
  EXPECT_EQ(web.Listen(), "127.0.0.1");
  EXPECT_EQ(web.Port(), 8059);
  EXPECT_TRUE(web.PasswordHash().empty());
  Open();
  EXPECT_EQ(listen->currentText(), QStringLiteral("127.0.0.1"));
  EXPECT_FALSE(remove->isEnabled());
}

TEST_F(SettingsForm, AWebPageFieldThatIsNoneIsRefusedNamingTheBox) {
  test::TLanguageScope german("de_DE", test::GermanLocale());
  TSettingsForm form;
  form.SetSettings(&FSettings);
  form.show();
  auto* listen = form.findChild<QComboBox*>(QStringLiteral("WebListenCombo"));
  EXPECT_EQ(listen->currentText(), QStringLiteral("Nur dieser Computer"));
  listen->setEditText(QStringLiteral("pi.local"));
  form.findChild<QPushButton*>(QStringLiteral("OkButton"))->click();
  ASSERT_EQ(FBoxes.Texts.size(), 1u);
  EXPECT_EQ(FBoxes.Texts[0], "Webseite Erreichbar über: 'pi.local' ist weder \"loopback\" noch "
                             "\"any\" noch eine numerische IPv4- oder IPv6-Adresse.");
  listen->setCurrentIndex(0);
  form.findChild<QLineEdit*>(QStringLiteral("WebPasswordEdit"))->setText(QStringLiteral("kurz"));
  form.findChild<QPushButton*>(QStringLiteral("OkButton"))->click();
  ASSERT_EQ(FBoxes.Texts.size(), 2u);
  EXPECT_EQ(FBoxes.Texts[1], "Webseite Passwort: ein Passwort braucht mindestens 8 Zeichen.");
  EXPECT_EQ(form.focusWidget(), form.findChild<QLineEdit*>(QStringLiteral("WebPasswordEdit")));
  EXPECT_EQ(FChanges.Count, 0);
  EXPECT_TRUE(FSettings.WebPageSettings()->PasswordHash().empty());
}

TEST_F(SettingsForm, EscCancelsAndEveryShowRefills) {
  test::TLanguageScope english("en_US", test::EnglishLocale());
  Open();
  Edit("RocPortEdit")->setText(QStringLiteral("9999"));
  QTest::keyClick(Edit("RocPortEdit"), Qt::Key_Escape);
  EXPECT_FALSE(FForm.isVisible());
  EXPECT_EQ(General().RocPort(), 8051);

  General().SetRocHost("elsewhere");
  FForm.show();
  EXPECT_EQ(Edit("RocPortEdit")->text(), QStringLiteral("8051"));
  EXPECT_EQ(Edit("RocHostEdit")->text(), QStringLiteral("elsewhere"));
}

TEST_F(SettingsForm, EnterInAnEditPressesOk) {
  test::TLanguageScope english("en_US", test::EnglishLocale());
  Open();
  Edit("VXMEventPortEdit")->setText(QStringLiteral("4000"));
  QTest::keyClick(Edit("VXMEventPortEdit"), Qt::Key_Return);
  EXPECT_EQ(General().VXMEventPort(), 4000);
  EXPECT_FALSE(FForm.isVisible());
}

TEST(SettingsConversions, Integers) {
  const std::pair<const char*, int32_t> good[] = {
      {"8051", 8051},
      {" 42 ", 42},
      {"+7", 7},
      {"-1", -1},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
  };
  for (const auto& [text, value] : good)
    EXPECT_EQ(StrToInt(QString::fromLatin1(text)), value) << text;
  for (const char* text : {"", " ", "abc", "12a", "1.0", "2147483648", "+", "-", "+-1", "0x10"}) {
    try {
      StrToInt(QString::fromLatin1(text));
      ADD_FAILURE() << "accepted " << text;
    } catch (const EConvertError& error) {
      EXPECT_EQ(std::string(error.what()),
                "'" + std::string(text) + "' is not a valid integer value");
    }
  }
}

TEST(SettingsConversions, FloatsOutsideSinglePrecisionAreRefused) {
  test::TLanguageScope english("en_US", test::EnglishLocale());
  EXPECT_EQ(StrToFloatRegional(QStringLiteral("2.5")), 2.5f);
  EXPECT_EQ(StrToFloatRegional(QStringLiteral("1e3")), 1000.0f);
  for (const char* text : {"1e40", "-1e40", "nan", "inf", "1,5", "", "abc"})
    EXPECT_THROW(StrToFloatRegional(QString::fromLatin1(text)), EConvertError) << text;
  EXPECT_EQ(FloatToStrRegional(12345.678f), QStringLiteral("12345.68"));
}

} // namespace
} // namespace trellink
