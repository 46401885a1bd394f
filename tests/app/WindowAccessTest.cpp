// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Every window of its own, as a keyboard user, a screen reader and a scaled
// screen meet it, in English and German: names and roles, Tab through every
// button in the order on screen, Escape, keys without clashes, and the
// window and its texts whole within the screen. The fit runs again at the
// scale factors 1.5 and 2 on a 1280x800 screen (see CMakeLists.txt).
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include <QFontInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

#include "AccessibilityCheck.h"
#include "AppTestSupport.h"
#include "app/AboutFrm.h"
#include "app/DebugFrm.h"
#include "app/LayoutFrm.h"
#include "app/LayoutModel.h"
#include "app/LicenceFrm.h"
#include "app/SettingsFrm.h"

namespace trellink {
namespace {

struct TWindowCase {
  const char* Name;
  std::function<std::unique_ptr<QWidget>()> Create;
};

const TWindowCase Windows[] = {
    {"Settings", [] { return std::make_unique<TSettingsForm>(); }},
    {"Debug", [] { return std::make_unique<TDebugForm>(); }},
    {"About", [] { return std::make_unique<TAboutForm>(); }},
    {"Licence", [] { return std::make_unique<TLicenceForm>(TLicenceText::ltLicence); }},
    {"Notices", [] { return std::make_unique<TLicenceForm>(TLicenceText::ltNotices); }},
    {"Layout", [] { return std::make_unique<TLayoutForm>(); }},
};

struct TLanguage {
  const char* Code;
  QLocale Locale;
};

class WindowAccess : public ::testing::TestWithParam<std::tuple<TWindowCase, TLanguage>> {
 protected:
  void SetUp() override {
    const TLanguage& language = std::get<1>(GetParam());
    FLanguage = std::make_unique<test::TLanguageScope>(language.Code, language.Locale);
    FWindow = std::get<0>(GetParam()).Create();
  }
  void TearDown() override {
    FWindow.reset();
    FLanguage.reset();
  }

  std::unique_ptr<test::TLanguageScope> FLanguage;
  std::unique_ptr<QWidget> FWindow;
};

using Problems = std::vector<std::string>;

TEST_P(WindowAccess, EveryControlHasANameAndTheWindowAWindowsRole) {
  test::ShowActive(FWindow.get());
  EXPECT_EQ(test::AccessibilityProblems(FWindow.get()), Problems());
}

TEST_P(WindowAccess, TabReachesEveryButtonInTheOrderOnScreen) {
  test::ShowActive(FWindow.get());
  EXPECT_EQ(test::TabProblems(FWindow.get()), Problems());
}

TEST_P(WindowAccess, KeysAreUnique) {
  EXPECT_EQ(test::KeyProblems(FWindow.get()), Problems());
}

TEST_P(WindowAccess, EscapeClosesTheWindow) {
  test::ShowActive(FWindow.get());
  QWidget* focus = FWindow->focusWidget();
  QTest::keyClick(focus ? focus : FWindow.get(), Qt::Key_Escape);
  EXPECT_FALSE(FWindow->isVisible());
}

// Also run at the scale factors 1.5 and 2 on a 1280x800 screen.
TEST_P(WindowAccess, FitsTheScreenWithNoTextCut) {
  FWindow->show();
  const QScreen* screen = FWindow->screen();
  std::cout << std::get<0>(GetParam()).Name << " " << std::get<1>(GetParam()).Code << ": "
            << FWindow->width() << "x" << FWindow->height() << " on "
            << screen->availableGeometry().width() << "x" << screen->availableGeometry().height()
            << " at " << screen->devicePixelRatio() << "\n";
  EXPECT_EQ(test::FitProblems(FWindow.get()), Problems());
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowAccess,
    ::testing::Combine(::testing::ValuesIn(Windows),
                       ::testing::Values(TLanguage{"en_US", test::EnglishLocale()},
                                         TLanguage{"de_DE", test::GermanLocale()})),
    [](const auto& Info) {
      return std::string(std::get<0>(Info.param).Name) + "_" + std::get<1>(Info.param).Code;
    });

// The layout window with rows whose texts are longer than their columns: a
// linked id, a long state, a time, a status; each title and cell cut short
// has its whole text in a tooltip (the rest of the fit is the window's test
// above). Also run at 1.5 and 2.
TEST(WindowAccessDetails, TheLayoutWindowWithRowsFitsTheScreenWithNoTextCutWithoutATooltip) {
  for (const TLanguage& language :
       {TLanguage{"en_US", test::EnglishLocale()}, TLanguage{"de_DE", test::GermanLocale()}}) {
    const test::TLanguageScope scope(language.Code, language.Locale);
    TLayoutForm form;
    TRocLayoutChanges changes;
    changes.Reset = changes.UnknownReset = true;
    for (int i = 0; i < 3; ++i) {
      TRocObjectView view;
      view.Id = "w" + std::to_string(i);
      view.Record.Kind = TRocObjectKind::okSwitch;
      view.Record.VXMId = "simulator-switch-number-" + std::to_string(i);
      view.Record.RocState = i == 0 ? "a state of Rocrail's far longer than its column" : "turnout";
      view.Record.RocReportSeq = view.Record.Version = static_cast<uint64_t>(i) + 1;
      view.Record.VXMSent = "0";
      view.Record.VXMSentSeq = 10;
      view.Record.ChangeTime = 1767225600000 + i;
      changes.Objects.push_back(view);
    }
    changes.Facts.NowTick = 1;
    form.Model()->Apply(changes);
    form.show();
    Problems cut;
    for (const std::string& problem : test::FitProblems(&form))
      if (problem.find("has no tooltip") != std::string::npos)
        cut.push_back(problem);
    EXPECT_EQ(cut, Problems()) << language.Code;
  }
}

// Too narrow for the filter and every button in one row (the window at its
// least width, or a large font), the link buttons go to a row below: none is
// cut, and Tab still follows the order on screen.
TEST(WindowAccessDetails, TheNarrowLayoutWindowPutsItsLinkButtonsInARowOfTheirOwn) {
  for (const TLanguage& language :
       {TLanguage{"en_US", test::EnglishLocale()}, TLanguage{"de_DE", test::GermanLocale()}}) {
    SCOPED_TRACE(language.Code);
    const test::TLanguageScope scope(language.Code, language.Locale);
    TLayoutForm form;
    test::ShowActive(&form);
    const auto* filter = form.findChild<QWidget*>(QStringLiteral("FilterEdit"));
    const int belowFilter = filter->y() + filter->height();
    EXPECT_LT(form.LinkObjectButton()->y(), belowFilter);
    form.resize(form.minimumWidth(), form.height());
    EXPECT_GE(form.LinkObjectButton()->y(), belowFilter);
    EXPECT_EQ(test::FitProblems(&form), Problems());
    EXPECT_EQ(test::TabProblems(&form), Problems());
    // Wide again, one row.
    form.resize(form.minimumWidth() * 3, form.height());
    EXPECT_LT(form.LinkObjectButton()->y(), belowFilter);
    EXPECT_EQ(test::TabProblems(&form), Problems());
  }
}

TEST(WindowAccessDetails, SettingsHostsAreNamedWithTheirPeerAndOkIsTheDefault) {
  TSettingsForm form;
  test::ShowActive(&form);
  const auto name = [&form](const char* Edit) {
    return QAccessible::queryAccessibleInterface(
               form.findChild<QWidget*>(QString::fromLatin1(Edit)))
        ->text(QAccessible::Name);
  };
  EXPECT_EQ(name("RocHostEdit"), QStringLiteral("Rocrail host"));
  EXPECT_EQ(name("VXMHostEdit"), QStringLiteral("Voxmira host"));
  EXPECT_TRUE(form.findChild<QPushButton*>(QStringLiteral("OkButton"))->isDefault());
  EXPECT_FALSE(form.findChild<QPushButton*>(QStringLiteral("CancelButton"))->isDefault());
  const auto* speed = form.findChild<QWidget*>(QStringLiteral("RocSpeedEdit"));
  EXPECT_TRUE(speed->toolTip().contains(QStringLiteral("multiplied")))
      << speed->toolTip().toStdString();
  const auto* remote = form.findChild<QLabel*>(QStringLiteral("VXMRemoteLabel"));
  ASSERT_NE(remote, nullptr);
  EXPECT_TRUE(remote->text().contains(QStringLiteral("remote-control interface")));
}

TEST(WindowAccessDetails, TheGermanSpeedLabelIsWrittenInFullAndTheHostsNamedInGerman) {
  test::TLanguageScope german("de_DE", test::GermanLocale());
  TSettingsForm form;
  EXPECT_EQ(form.findChild<QWidget*>(QStringLiteral("VXMHostEdit"))->accessibleName(),
            QStringLiteral("Voxmira-Host"));
  const QString text = form.findChild<QLabel*>(QStringLiteral("RocSpeedLabel"))->text();
  EXPECT_EQ(text, QStringLiteral("&Geschwindigkeitsmultiplikator:"));
  EXPECT_FALSE(text.contains(QLatin1Char('.')));
}

// The component list's columns and the traffic's line up only where every
// letter is as wide: also where the system's fixed-width family is missing
// and replaced by a proportional one (Windows programs under wine).
TEST(WindowAccessDetails, TheLicenceTextsAndTheTrafficUseAFixedWidthFont) {
  TLicenceForm licence(TLicenceText::ltLicence);
  TLicenceForm notices(TLicenceText::ltNotices);
  TDebugForm debug;
  const std::pair<const QWidget*, const char*> memos[] = {
      {&licence, "TextMemo"}, {&notices, "TextMemo"}, {&debug, "RocMemo"}, {&debug, "VXMMemo"}};
  for (const auto& [window, name] : memos) {
    SCOPED_TRACE(window->windowTitle().toStdString() + " " + name);
    const auto* memo = window->findChild<QPlainTextEdit*>(QString::fromLatin1(name));
    ASSERT_NE(memo, nullptr);
    EXPECT_TRUE(QFontInfo(memo->font()).fixedPitch())
        << QFontInfo(memo->font()).family().toStdString();
    const QFontMetrics metrics(memo->font());
    EXPECT_EQ(metrics.horizontalAdvance(QStringLiteral("iiiiiiii")),
              metrics.horizontalAdvance(QStringLiteral("MMMMMMMM")));
    if (window != &debug) {
      EXPECT_EQ(memo->tabStopDistance(), 8 * metrics.horizontalAdvance(QLatin1Char(' ')));
    }
  }
}

TEST(WindowAccessDetails, TheAboutBoxsLinksWorkWithTheKeyboard) {
  TAboutForm form;
  std::vector<std::string> opened;
  form.SetOpenLink([&opened](const std::string& Address) { opened.push_back(Address); });
  test::ShowActive(&form);
  auto* link = form.findChild<QLabel*>(QStringLiteral("RocLinkLabel"));
  link->setFocus(Qt::TabFocusReason);
  QTest::keyClick(link, Qt::Key_Return);
  EXPECT_EQ(opened, std::vector<std::string>{"https://wiki.rocrail.net/doku.php?id=start"});
  // Return on a link follows it and leaves the box open.
  EXPECT_TRUE(form.isVisible());
}

} // namespace
} // namespace trellink
