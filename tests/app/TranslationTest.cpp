// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Texts at run time: the embedded catalogues, the language search on the Qt
// side, the walk over a window's texts, the error box and the help address.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QUrl>
#include <QWidget>

#include "AppTestSupport.h"
#include "MOBuilder.h"
#include "app/ErrorBox.h"
#include "app/HelpPage.h"
#include "app/Translation.h"

namespace trellink {
namespace {

QByteArray ReadAll(const QString& FileName) {
  QFile file(FileName);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFile(const QString& FileName, const QByteArray& Data) {
  QDir().mkpath(QFileInfo(FileName).path());
  QFile file(FileName);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(Data);
}

class Translation : public ::testing::Test {
 protected:
  void TearDown() override {
    SetTranslationErrorHook(nullptr);
    InitTranslation("en_US", std::string());
  }
  QTemporaryDir FExeFolder;
};

TEST_F(Translation, EmbeddedResourcesReadBackTheirBytes) {
  // The resources must hold the compiled catalogues byte for byte, not an
  // empty placeholder.
  const QByteArray german = ReadAll(QStringLiteral(":/LOCALE_DE_DE_DEFAULT"));
  EXPECT_EQ(german, ReadAll(QStringLiteral(TRELLINK_TEST_DE_MO)));
  EXPECT_GT(german.size(), 1000);
  EXPECT_EQ(ReadAll(QStringLiteral(":/LOCALE_EN_US_DEFAULT")),
            ReadAll(QStringLiteral(TRELLINK_TEST_EN_MO)));

  const TMOCatalogue english(ReadAll(QStringLiteral(":/LOCALE_EN_US_DEFAULT")).toStdString());
  EXPECT_EQ(english.Count(), 0u);
  EXPECT_EQ(english.HeaderField("Content-Type"), "text/plain; charset=UTF-8");

  for (const char* icon : {":/icons/trellink-16.png", ":/icons/trellink-grey-16.png"})
    EXPECT_EQ(QImage(QString::fromLatin1(icon)).size(), QSize(16, 16)) << icon;
  EXPECT_EQ(QImage(QStringLiteral(":/icons/trellink-64.png")).size(), QSize(64, 64));
  EXPECT_EQ(QImage(QStringLiteral(":/artwork/about-logo.png")).size(), QSize(164, 314));
}

TEST_F(Translation, GermanCatalogueCoversTheTexts) {
  InitTranslation("de_DE", FExeFolder.path().toStdString());
  ASSERT_TRUE(TranslationActive());
  const std::pair<const char*, const char*> rows[] = {
      {"Auto connect", "Automatisch verbinden"},
      {"Connect", "Verbinden"},
      {"Disconnect", "Trennen"},
      {"Synchronize", "Synchronisieren"},
      {"Debug window", "Debug-Fenster"},
      {"Settings", "Einstellungen"},
      {"Help", "Hilfe"},
      {"About", "\xC3\x9C"
                "ber"},
      {"Exit", "Beenden"},
      {"Trellink (connecting...)", "Trellink (verbinde...)"},
      {"Trellink (connected)", "Trellink (verbunden)"},
      {"Connection error", "Verbindungsfehler"},
      {"&Speed multiplier:", "&Geschwindigkeitsmultiplikator:"},
      {"Close", "Schlie\xC3\x9F"
                "en"},
      {"Rocrail, Innovative Model Railroad Control System:",
       "Rocrail, Innovative Model Railroad Control System:"},
      {"help/index.html", "help/de/index.html"},
      {"The settings file holds <id_links> inside <%1>, where its links are not read. Move it out "
       "of <%1>, directly inside <settings> after </general_settings>.",
       "Die Einstellungsdatei enth\xC3\xA4lt <id_links> innerhalb von <%1>, wo seine "
       "Verkn\xC3\xBCpfungen nicht gelesen werden. Verschieben Sie es aus <%1> heraus, direkt in "
       "<settings> nach </general_settings>."},
      {"An id link in the settings file stands inside <%2>, where it is not read: %1. Move it "
       "into <id_links>, which stands directly inside <settings>.",
       "Eine Id-Verkn\xC3\xBCpfung in der Einstellungsdatei steht innerhalb von <%2>, wo sie nicht "
       "gelesen wird: %1. Verschieben Sie sie in <id_links>, das direkt in <settings> steht."},
  };
  for (const auto& [english, german] : rows)
    EXPECT_EQ(Translate(english), german) << english;
  EXPECT_EQ(_("Voxmira events"), QStringLiteral("Voxmira-Ereignisse"));
  EXPECT_EQ(TranslateQ(QStringLiteral("Not in the catalogue")),
            QStringLiteral("Not in the catalogue"));
}

// Qt's own texts, such as a confirmation box's buttons, follow the program's
// language; the Windows program finds Qt's catalogue beside itself.
TEST_F(Translation, QtsOwnTextsFollowTheLanguage) {
  const std::string folder = QCoreApplication::applicationDirPath().toStdString();
  const auto buttons = [] {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Trellink"), QStringLiteral("?"),
                    QMessageBox::Yes | QMessageBox::No);
    return box.button(QMessageBox::Yes)->text() + QLatin1Char('/') +
           box.button(QMessageBox::No)->text();
  };
  InitTranslation("de_DE", folder);
  EXPECT_EQ(buttons(), QStringLiteral("&Ja/&Nein"));
  // The command line's texts stay the program's own.
  EXPECT_EQ(QCoreApplication::translate("QCommandLineParser", "Unexpected value after '%1'."),
            QStringLiteral("Unerwarteter Wert nach '%1'."));
  InitTranslation("en_US", folder);
  EXPECT_EQ(buttons(), QStringLiteral("&Yes/&No"));
  // A language the program has no catalogue of keeps Qt's texts English too.
  SetTranslationErrorHook([](const std::string&) {});
  InitTranslation("fr_FR", folder);
  EXPECT_EQ(buttons(), QStringLiteral("&Yes/&No"));
}

TEST_F(Translation, ChoosesTheLanguageFromLang) {
  const char* saved = std::getenv("LANG");
  const std::optional<std::string> previous =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  qputenv("LANG", "de_DE.UTF-8");
  ResetTranslation();
  // The first translation chooses the language by itself.
  EXPECT_EQ(Translate("Exit"), "Beenden");
  EXPECT_EQ(TranslationLanguage(), "de_DE");
  if (previous)
    qputenv("LANG", previous->c_str());
  else
    qunsetenv("LANG");
}

TEST_F(Translation, OtherGermanRegionsNeedACatalogueFile) {
  InitTranslation("de_AT", FExeFolder.path().toStdString());
  EXPECT_FALSE(TranslationActive());
  EXPECT_EQ(Translate("Exit"), "Exit");

  WriteFile(FExeFolder.filePath(QStringLiteral("locale/de_AT/LC_MESSAGES/default.mo")),
            ReadAll(QStringLiteral(":/LOCALE_DE_DE_DEFAULT")));
  InitTranslation("de_AT", FExeFolder.path().toStdString());
  EXPECT_TRUE(TranslationActive());
  EXPECT_EQ(Translate("Exit"), "Beenden");
}

TEST_F(Translation, CatalogueNotInUTF8IsReportedOnceAndIgnored) {
  test::TMOBuilder latin1;
  latin1.Header("text/plain; charset=ISO-8859-1").Add("Exit", "Beenden");
  const std::string data = latin1.Build();
  WriteFile(FExeFolder.filePath(QStringLiteral("locale/xx_XX/LC_MESSAGES/default.mo")),
            QByteArray(data.data(), qsizetype(data.size())));
  std::vector<std::string> reports;
  SetTranslationErrorHook([&reports](const std::string& Message) { reports.push_back(Message); });

  InitTranslation("xx_XX", FExeFolder.path().toStdString());
  EXPECT_EQ(Translate("Exit"), "Exit");
  QWidget window;
  window.setWindowTitle(QStringLiteral("Exit"));
  TranslateWidget(&window);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Exit"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("UTF-8"), std::string::npos) << reports[0];
}

TEST_F(Translation, DamagedCatalogueIsReportedAndIgnored) {
  WriteFile(FExeFolder.filePath(QStringLiteral("locale/de_AT/LC_MESSAGES/default.mo")),
            ReadAll(QStringLiteral(":/LOCALE_DE_DE_DEFAULT")).left(100));
  std::vector<std::string> reports;
  SetTranslationErrorHook([&reports](const std::string& Message) { reports.push_back(Message); });
  InitTranslation("de_AT", FExeFolder.path().toStdString());
  EXPECT_EQ(Translate("Exit"), "Exit");
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(Translation, TranslatesWindowTextsButNotNamesOrEdits) {
  QWidget window;
  window.setWindowTitle(QStringLiteral("Settings"));
  auto* label = new QLabel(QStringLiteral("Host:"), &window);
  label->setObjectName(QStringLiteral("Settings"));
  auto* button = new QPushButton(QStringLiteral("Cancel"), &window);
  button->setToolTip(QStringLiteral("Help"));
  auto* group = new QGroupBox(QStringLiteral("Voxmira events"), &window);
  auto* inner = new QLabel(QStringLiteral("Port:"), group);
  auto* edit = new QLineEdit(QStringLiteral("Settings"), &window);
  auto* action = new QAction(QStringLiteral("Exit"), &window);
  auto* placeholder = new QLabel(QStringLiteral("%s"), &window);

  InitTranslation("de_DE", FExeFolder.path().toStdString());
  TranslateWidget(&window);

  EXPECT_EQ(window.windowTitle(), QStringLiteral("Einstellungen"));
  EXPECT_EQ(label->text(), QStringLiteral("Host:"));
  EXPECT_EQ(label->objectName(), QStringLiteral("Settings"));
  EXPECT_EQ(button->text(), QStringLiteral("Abbrechen"));
  EXPECT_EQ(button->toolTip(), QStringLiteral("Hilfe"));
  EXPECT_EQ(group->title(), QStringLiteral("Voxmira-Ereignisse"));
  EXPECT_EQ(inner->text(), QStringLiteral("Port:"));
  EXPECT_EQ(edit->text(), QStringLiteral("Settings"));
  EXPECT_EQ(action->text(), QStringLiteral("Beenden"));
  EXPECT_EQ(placeholder->text(), QStringLiteral("%s"));
  // The action's tool tip still follows its text.
  action->setText(QStringLiteral("Trennen"));
  EXPECT_EQ(action->toolTip(), QStringLiteral("Trennen"));
}

TEST(ErrorBox, AppendsAFullStopWhereThePunctuationIsMissing) {
  const std::pair<std::string, std::string> rows[] = {
      {"'abc' is not a valid integer value", "'abc' is not a valid integer value."},
      {"Done.", "Done."},
      {"Really?", "Really?"},
      {"Stop!", "Stop!"},
      {"Reason:", "Reason:"},
      {"", ""},
      {"Ends in a quote'", "Ends in a quote'."},
  };
  for (const auto& [message, shown] : rows)
    EXPECT_EQ(ErrorBoxText(message), shown) << message;
}

TEST(ErrorBox, GuardedHandlersShowTheirErrorAndGoOn) {
  test::TErrorBoxCapture boxes;
  bool after = false;
  RunGuarded(nullptr, [] { throw std::runtime_error("Cannot write the file"); });
  RunGuarded(nullptr, [&after] { after = true; });
  ASSERT_EQ(boxes.Texts.size(), 1u);
  EXPECT_EQ(boxes.Texts[0], "Cannot write the file.");
  EXPECT_EQ(boxes.Captions[0], "Trellink");
  EXPECT_TRUE(after);
}

TEST(HelpPage, ResolvesTheInstalledPage) {
  QTemporaryDir root;
  const QString bin = root.filePath(QStringLiteral("bin"));
  QDir().mkpath(bin);
  const auto address = [&bin](const char* Text) {
    return ResolveHelpAddress(Text, bin.toStdString());
  };
  EXPECT_EQ(address("https://help.example/trellink"), "https://help.example/trellink");

  // Nothing installed: still a file address beside the executable.
  EXPECT_EQ(address(HelpAddressText),
            QUrl::fromLocalFile(bin + QStringLiteral("/help/index.html")).toString().toStdString());

  WriteFile(root.filePath(QStringLiteral("share/trellink/help/de/index.html")), "<html/>");
  EXPECT_EQ(address("help/de/index.html"),
            QUrl::fromLocalFile(
                QFileInfo(root.filePath(QStringLiteral("share/trellink/help/de/index.html")))
                    .canonicalFilePath())
                .toString()
                .toStdString());

  // A page beside the executable (a build tree) comes first.
  WriteFile(bin + QStringLiteral("/help/de/index.html"), "<html/>");
  EXPECT_EQ(address("help/de/index.html"),
            QUrl::fromLocalFile(
                QFileInfo(bin + QStringLiteral("/help/de/index.html")).canonicalFilePath())
                .toString()
                .toStdString());
}

} // namespace
} // namespace trellink
