// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The about box: the recorded version, links placed after their credit text
// in every language, underline on hover, click opening the address.
#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "AppTestSupport.h"
#include "app/AboutFrm.h"
#include "foundation/Utils.Platform.h"

namespace trellink {
namespace {

// Name is the object name of a label inside Form; findChild returns null for any other, and
// callers use the result unchecked. The label belongs to Form, so the pointer is good only while
// that form lives.
QLabel* Label(const TAboutForm& Form, const char* Name) {
  return Form.findChild<QLabel*>(QString::fromLatin1(Name));
}

TEST(AboutForm, ShowsTheVersionRecordedInTheExecutable) {
  // The test program records 1.0.1.0 (see main.cpp), as the build does for
  // the program.
  EXPECT_EQ(FileVersionToString(GetExeVersion()), "1.0.1.0");
  TAboutForm form;
  EXPECT_EQ(Label(form, "VersionLabel")->text(), QStringLiteral("1.0.1.0"));
  // x plus width is the first pixel past the title, so the version has to start at least one pixel
  // beyond it: for a title at 10 that is 100 wide, 111 or more.
  EXPECT_GT(Label(form, "VersionLabel")->x(),
            Label(form, "TitleLabel")->x() + Label(form, "TitleLabel")->width());
  // The form is not shown in this test, so its size and the logo have to be in place once the
  // constructor returns.
  EXPECT_EQ(form.size(), QSize(727, 359));
  EXPECT_FALSE(Label(form, "LogoImage")->pixmap().isNull());
  EXPECT_EQ(Label(form, "LogoImage")->pixmap().size(), QSize(164, 314));
}

// What one language is expected to show. Caption, LicenceWords and NoticesCaption are read as
// UTF-8, the addresses as Latin-1. Code selects the translation and also names the test instance,
// so it has to be unique and hold only letters, digits and underscores.
struct TLanguageCase {
  const char* Code;
  QLocale Locale;
  const char* Caption;
  const char* VXMAddress;
  const char* RocAddress;
  const char* LicenceWords;
  const char* NoticesCaption;
};

class AboutFormLanguage : public ::testing::TestWithParam<TLanguageCase> {};

TEST_P(AboutFormLanguage, LinksFollowTheirCreditText) {
  const TLanguageCase& c = GetParam();
  // Declared before the form, so that the form is built in this language and is gone again before
  // the scope's destructor puts English back.
  test::TLanguageScope language(c.Code, c.Locale);
  TAboutForm form;
  form.show();
  EXPECT_EQ(form.windowTitle(), QString::fromUtf8(c.Caption));
  const std::pair<const char*, const char*> pairs[] = {
      {"VXMCopyrightLabel", "VXMLinkLabel"},
      {"RocCopyrightLabel", "RocLinkLabel"},
  };
  for (const auto& [creditName, linkName] : pairs) {
    // Both pairs run through the same checks; the trace tells which link a failure belongs to.
    SCOPED_TRACE(linkName);
    const QLabel* credit = Label(form, creditName);
    const QLabel* link = Label(form, linkName);
    // The credit label is as wide as its (translated) text...
    EXPECT_EQ(credit->width(), credit->sizeHint().width());
    // ...and its link starts six pixels after it.
    EXPECT_EQ(link->x(), credit->x() + credit->width() + TAboutForm::LinkGap);
    // A longer translation pushes its link to the right, and the link must still end within the
    // form: in a form 727 wide, a link at 500 may be at most 227 wide.
    EXPECT_LE(link->x() + link->width(), form.width());
  }
  EXPECT_EQ(Label(form, "VXMLinkLabel")->text(), QString::fromLatin1(c.VXMAddress));
  EXPECT_EQ(Label(form, "VXMLinkLabel")->toolTip(), QString::fromLatin1(c.VXMAddress));
  EXPECT_EQ(Label(form, "RocLinkLabel")->toolTip(), QString::fromLatin1(c.RocAddress));

  std::vector<std::string> opened;
  // Clicks are recorded here instead of opening an address.
  form.SetOpenLink([&opened](const std::string& Address) { opened.push_back(Address); });
  QTest::mouseClick(Label(form, "VXMLinkLabel"), Qt::LeftButton);
  QTest::mouseClick(Label(form, "RocLinkLabel"), Qt::LeftButton);
  // The credit text itself is no link, so this third click must add nothing to the two addresses,
  // which are compared in click order.
  QTest::mouseClick(Label(form, "RocCopyrightLabel"), Qt::LeftButton);
  EXPECT_EQ(opened, (std::vector<std::string>{c.VXMAddress, c.RocAddress}));
}

// Applies to every TEST_P of the fixture, including the licence test further down. The German
// caption is split after its two escaped bytes because the "be" of "ber" would otherwise be read
// as more hex digits.
INSTANTIATE_TEST_SUITE_P(
    EnglishAndGerman, AboutFormLanguage,
    ::testing::Values(TLanguageCase{"en_US", test::EnglishLocale(), "About Trellink",
                                    "https://www.voxmira.example/",
                                    "https://wiki.rocrail.net/doku.php?id=start",
                                    "GNU General Public License, version 3 or later",
                                    "Software contained in Trellink"},
                      TLanguageCase{"de_DE", test::GermanLocale(),
                                    "\xC3\x9C"
                                    "ber Trellink",
                                    "https://www.voxmira.example/de/",
                                    "https://wiki.rocrail.net/doku.php?id=start-de",
                                    "GNU General Public License, Version 3 oder neuer",
                                    "In Trellink enthaltene Software"}),
    [](const auto& Info) { return std::string(Info.param.Code); });

// If the widths were equal, a link at a fixed position could pass the placement test in both
// languages.
TEST(AboutForm, GermanCreditsDifferInWidth) {
  int englishWidth = 0;
  {
    // This scope has to end before the German one begins, since its destructor switches back to
    // English.
    test::TLanguageScope english("en_US", test::EnglishLocale());
    // The temporary form lives until the end of the full expression, long enough for the width to
    // be read.
    englishWidth = Label(TAboutForm(), "VXMCopyrightLabel")->width();
  }
  test::TLanguageScope german("de_DE", test::GermanLocale());
  TAboutForm form;
  EXPECT_NE(Label(form, "VXMCopyrightLabel")->width(), englishWidth);
}

TEST(AboutForm, HoverUnderlinesALink) {
  TAboutForm form;
  form.show();
  QLabel* link = Label(form, "RocLinkLabel");
  EXPECT_FALSE(link->font().underline());
  EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
  QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
  // sendEvent delivers the event before it returns, so the font can be checked right away and no
  // real pointer movement is needed.
  QCoreApplication::sendEvent(link, &enter);
  EXPECT_TRUE(link->font().underline());
  EXPECT_FALSE(Label(form, "VXMLinkLabel")->font().underline());
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(link, &leave);
  EXPECT_FALSE(link->font().underline());
}

// The licence line's two links open the texts the program carries, each in
// one window of its own however often they are followed.
TEST_P(AboutFormLanguage, LicenceLineOpensTheLicenceAndTheNotices) {
  const TLanguageCase& c = GetParam();
  test::TLanguageScope language(c.Code, c.Locale);
  TAboutForm form;
  form.show();
  QLabel* line = Label(form, "LicenceLabel");
  EXPECT_TRUE(line->text().contains(QString::fromUtf8(c.LicenceWords)))
      << line->text().toStdString();
  // The line may touch the footer's top edge but not reach into it.
  EXPECT_LE(line->y() + line->height(),
            form.findChild<QWidget*>(QStringLiteral("FooterPanel"))->y());
  EXPECT_EQ(form.LicenceForm(TLicenceText::ltLicence), nullptr);

  // Emitting the signal stands in for a click on the link, whose place within the line depends on
  // the translation. The second one must find the window of the first.
  emit line->linkActivated(QStringLiteral("licence"));
  emit line->linkActivated(QStringLiteral("licence"));
  TLicenceForm* licence = form.LicenceForm(TLicenceText::ltLicence);
  ASSERT_NE(licence, nullptr);
  EXPECT_TRUE(licence->isVisible());
  // Counted before the notices are opened, because their window has the same type.
  EXPECT_EQ(form.findChildren<TLicenceForm*>().size(), 1);
  const auto* text = licence->findChild<QPlainTextEdit*>(QStringLiteral("TextMemo"));
  // The leading blanks are part of the comparison, so a text whose indentation was trimmed fails.
  EXPECT_TRUE(text->toPlainText().startsWith(
      QStringLiteral("                    GNU GENERAL PUBLIC LICENSE")));
  EXPECT_TRUE(text->isReadOnly());

  emit line->linkActivated(QStringLiteral("notices"));
  TLicenceForm* notices = form.LicenceForm(TLicenceText::ltNotices);
  ASSERT_NE(notices, nullptr);
  EXPECT_NE(notices, licence);
  const QString noticesText =
      notices->findChild<QPlainTextEdit*>(QStringLiteral("TextMemo"))->toPlainText();
  for (const char* part : {"Asio", "pugixml", "Qt 6", "GNU LESSER GENERAL PUBLIC LICENSE",
                           "GCC RUNTIME LIBRARY EXCEPTION", "mingw-w64", "qt6-base-source"})
    EXPECT_TRUE(noticesText.contains(QString::fromLatin1(part))) << part;
  EXPECT_EQ(notices->windowTitle(), QString::fromUtf8(c.NoticesCaption));
  // The window is still queried after the click, so closing has to hide it rather than destroy it
  // on the spot.
  notices->findChild<QPushButton*>(QStringLiteral("CloseButton"))->click();
  EXPECT_FALSE(notices->isVisible());
}

TEST(AboutForm, CloseIsDefaultAndCancel) {
  TAboutForm form;
  const auto* close = form.findChild<QPushButton*>(QStringLiteral("CloseButton"));
  EXPECT_TRUE(close->isDefault());
  // The keys go to the form, not to the button, and each must close it. The form is shown again in
  // every round because the previous one hid it.
  for (const Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
    form.show();
    QTest::keyClick(&form, key);
    EXPECT_FALSE(form.isVisible()) << key;
  }
  form.show();
  form.findChild<QPushButton*>(QStringLiteral("CloseButton"))->click();
  EXPECT_FALSE(form.isVisible());
}

} // namespace
} // namespace trellink
