// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The tray window against real peers on loopback: menu states per connection
// state, the settings file written after every change, the menu's Connect and
// Disconnect paths with their one error box, and the windows it opens.
//
// The periodic connection check runs on a frozen clock, so nothing connects
// behind a test's back; the tests run the main thread's queue themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QWidgetAction>

#include "AccessibilityCheck.h"
#include "app/AboutFrm.h"
#include "app/AccessibleWindow.h"
#include "app/DebugFrm.h"
#include "app/ErrorBox.h"
#include "app/HelpPage.h"
#include "app/LayoutFrm.h"
#include "app/LayoutModel.h"
#include "app/MainFrm.h"
#include "app/SettingsFrm.h"
#include "app/StatusFrm.h"
#include "app/WebService.h"
#include "bridge/RocControl.h"
#include "bridge/RocTrafficLog.h"
#include "foundation/MainThread.h"
#include "foundation/Utils.Autostart.h"
#include "foundation/Utils.Platform.h"
#include "settings/AppSettings.h"
#include "tests/app/AppTestSupport.h"
#include "tests/app/WebPageBrowser.h"
#include "tests/fakes/FakeRocrailServer.h"
#include "tests/fakes/FakeSimulator.h"
#include "tests/web/HttpTestClient.h"
#include "web/WebAccess.h"

#ifdef _WIN32
#include <windows.h>

#include "tests/app/WindowsTestSupport.h"
#endif

namespace trellink {
namespace {

using namespace std::chrono_literals;
using TState = TRocConnectionState;

MainThread::TClock::time_point FrozenNow() {
  static const MainThread::TClock::time_point now = MainThread::TClock::now();
  return now;
}

// The frozen clock, moved on only by the tests that need time to pass.
std::chrono::milliseconds ClockShift{0};
MainThread::TClock::time_point ShiftedNow() {
  return FrozenNow() + ClockShift;
}

// Sets an environment variable for one test and puts the old value back.
class TScopedEnv {
 public:
  TScopedEnv(const char* Name, const std::string& Value) : FName(Name) {
    if (const char* old = std::getenv(Name))
      FOld = old;
    Put(Name, Value.c_str());
  }
  ~TScopedEnv() { Put(FName, FOld ? FOld->c_str() : nullptr); }

 private:
  static void Put(const char* Name, const char* Value) {
#ifdef _WIN32
    _putenv_s(Name, Value ? Value : ""); // an empty value removes it
#else
    if (Value)
      setenv(Name, Value, 1);
    else
      unsetenv(Name);
#endif
  }

  const char* FName;
  std::optional<std::string> FOld;
};

// Whether the tests' desktop has a tray; the tests that need none say so.
bool FakeTrayAvailable = true;
bool FakeTray() {
  return FakeTrayAvailable;
}

// A box that was shown: its caption and text.
struct TBox {
  std::string Caption;
  std::string Text;
};

// The hint's first line: the state. A second line says what went wrong.
std::string Hint(const TMainForm& Form) {
  return Form.TrayIcon()->toolTip().section(QLatin1Char('\n'), 0, 0).toStdString();
}

// A port on loopback where nobody listens: the connection is refused at once.
uint16_t RefusingPort() {
  TFakeRocrailServer closed;
  return closed.Port();
}

class MainFormTest : public testing::Test, protected test::TWebPageBrowser {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FTemp.isValid());
    std::filesystem::create_directory(Path("run"));
    std::filesystem::permissions(Path("run"), std::filesystem::perms::owner_all);
#ifdef _WIN32
    // The settings live in this account's local application-data folder,
    // which only a wine prefix lends to a test.
    if (!test::RunningUnderWine())
      GTEST_SKIP() << "moves this account's local application-data folder: only under wine";
    std::filesystem::create_directory(Path("data"));
    FLocalAppData = std::make_unique<test::TScopedLocalAppData>(PathFromUTF8(Path("data")));
    ASSERT_TRUE(FLocalAppData->Set());
#else
    FDataHome = std::make_unique<TScopedEnv>("XDG_DATA_HOME", Path("data"));
    FRuntime = std::make_unique<TScopedEnv>("XDG_RUNTIME_DIR", Path("run"));
    // Start at login writes here, never into the account's own folder.
    FConfigHome = std::make_unique<TScopedEnv>("XDG_CONFIG_HOME", Path("config"));
#endif
    ClockShift = {};
    MainThread::SetClock(&ShiftedNow);
    FakeTrayAvailable = true;
    TMainForm::SetTrayAvailableFunc(&FakeTray);
  }

  void TearDown() override {
    FForm.reset();
    TMainForm::SetTrayAvailableFunc(nullptr);
    MainThread::SetClock(nullptr);
    // Nothing queued by this test may run in the next one.
    MainThread::ProcessQueued();
  }

  std::string Path(const std::string& Name) const {
    return (std::filesystem::path(FTemp.path().toStdString()) / Name).string();
  }

  // Writes the settings file the window finds at start.
  void WriteSettings(bool AutoConnect, uint16_t RocPort, uint16_t CommandPort, uint16_t EventPort) {
    TAppSettings settings;
    TGeneralSettings* general = settings.GeneralSettings();
    general->SetAutoConnect(AutoConnect);
    general->SetRocHost("127.0.0.1");
    general->SetRocPort(RocPort);
    general->SetVXMHost("127.0.0.1");
    general->SetVXMCommandPort(CommandPort);
    general->SetVXMEventPort(EventPort);
    settings.SaveToFile(TMainForm::GetSettingsFileName());
  }
  void WriteSettingsForFakes(bool AutoConnect) {
    WriteSettings(AutoConnect, FRoc.Port(), FVXM.CommandPort(), FVXM.EventPort());
  }
  void WriteSettingsForNobody(bool AutoConnect) {
    const uint16_t port = RefusingPort();
    WriteSettings(AutoConnect, port, port, port);
  }

  // What the file holds now, read by a fresh settings tree.
  std::unique_ptr<TAppSettings> ReadSettingsFile() const {
    auto settings = std::make_unique<TAppSettings>();
    settings->LoadFromFile(TMainForm::GetSettingsFileName());
    return settings;
  }

  TMainForm& CreateForm() {
    FForm = std::make_unique<TMainForm>();
    FConnectionErrors.clear();
    FForm->SetConnectionErrorBox([this](QWidget*, const QString& Caption, const QString& Text) {
      FConnectionErrors.push_back({Caption.toStdString(), Text.toStdString()});
    });
    return *FForm;
  }

  TState State() const {
    return FForm->Control()->ConnectionState();
  }

  // Serves the main thread's queue until Done or the time-out.
  static bool RunUntil(const std::function<bool()>& Done,
                       std::chrono::milliseconds Timeout = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    MainThread::ProcessUntil([&] { return Done() || std::chrono::steady_clock::now() > deadline; });
    return Done();
  }
  bool RunUntilAttemptEnded() {
    return RunUntil([this] { return State() != TState::csConnecting; });
  }

  // The form's web page, for the browser's requests.
  uint16_t PagePort() const override {
    return FForm->WebService()->Port();
  }
  std::string PageSecret() const override {
    return FForm->WebService()->Secret();
  }

  QTemporaryDir FTemp;
  std::unique_ptr<TScopedEnv> FDataHome;
  std::unique_ptr<TScopedEnv> FRuntime;
  std::unique_ptr<TScopedEnv> FConfigHome;
#ifdef _WIN32
  std::unique_ptr<test::TScopedLocalAppData> FLocalAppData;
#endif
  test::TErrorBoxCapture FErrorBoxes;
  std::vector<TBox> FConnectionErrors;
  TFakeRocrailServer FRoc;
  TFakeSimulator FVXM;
  std::unique_ptr<TMainForm> FForm;
};

// --- The menu ------------------------------------------------------------------

TEST_F(MainFormTest, MenuHoldsTheStateAndThirteenItemsBoundToTheElevenActions) {
  WriteSettingsForNobody(false);
  TMainForm& form = CreateForm();
  QList<QAction*> items = form.TrayPopupMenu()->actions();
  ASSERT_EQ(items.size(), 15);
  // First the state (chosen, it opens the status window), and a line.
  EXPECT_NE(qobject_cast<QWidgetAction*>(items[0]), nullptr);
  EXPECT_TRUE(items[0]->isEnabled());
  EXPECT_EQ(items[0]->text(), "Trellink");
  EXPECT_TRUE(items[1]->isSeparator());
  items.erase(items.begin(), items.begin() + 2);
  const QAction* expected[] = {
      form.AutoConnectAction(),  form.ConnectAction(),
      form.SyncAction(),         nullptr,
      form.ShowLayoutAction(),   form.ShowDebugAction(),
      form.OpenBrowserAction(),  form.OpenSettingsAction(),
      form.StartAtLoginAction(), form.HelpAction(),
      form.AboutAction(),        nullptr,
      form.CloseAction(),
  };
  for (int i = 0; i < 13; ++i) {
    SCOPED_TRACE(i + 1);
    if (expected[i])
      EXPECT_EQ(items[i], expected[i]);
    else
      EXPECT_TRUE(items[i]->isSeparator());
  }
  EXPECT_TRUE(form.AutoConnectAction()->isCheckable());
  EXPECT_TRUE(form.StartAtLoginAction()->isCheckable());
  const std::pair<const QAction*, const char*> captions[] = {
      {form.AutoConnectAction(), "&Auto connect"},
      {form.SyncAction(), "&Synchronize"},
      {form.ShowLayoutAction(), "&Layout"},
      {form.ShowDebugAction(), "&Debug window"},
      {form.OpenBrowserAction(), "&Open in browser"},
      {form.OpenSettingsAction(), "S&ettings"},
      {form.StartAtLoginAction(), "Start at lo&gin"},
      {form.HelpAction(), "&Help"},
      {form.AboutAction(), "A&bout"},
      {form.CloseAction(), "E&xit"}};
  for (const auto& [action, caption] : captions)
    EXPECT_EQ(action->text().toStdString(), caption);
  EXPECT_EQ(form.TrayIcon()->contextMenu(), form.TrayPopupMenu());
  EXPECT_TRUE(form.TrayIcon()->isVisible());
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.DebugForm()->RocControl(), form.Control());
  // The debug window shows the program's traffic log, the one the web page
  // reads too.
  ASSERT_NE(form.TrafficLog(), nullptr);
  EXPECT_EQ(form.DebugForm()->TrafficLog(), form.TrafficLog());
  EXPECT_EQ(form.TrafficLog()->Control(), form.Control());
  EXPECT_TRUE(FErrorBoxes.Texts.empty());
}

struct TMenuCase {
  TState State;
  bool AutoConnect;
  const char* ConnectCaption;
  bool ConnectEnabled;
  bool SyncEnabled;
  const char* Hint;
  int Image;
};

void PrintTo(const TMenuCase& Case, std::ostream* Out) {
  static const char* const names[] = {"csDisconnected", "csConnecting", "csConnected"};
  *Out << names[int(Case.State)] << (Case.AutoConnect ? ", auto connect on" : ", auto connect off");
}

class MainFormMenuStateTest : public MainFormTest, public testing::WithParamInterface<TMenuCase> {
 protected:
  // Brings the window into the case's state the way a user would meet it.
  void Reach(const TMenuCase& Case) {
    const bool connects = Case.State != TState::csDisconnected;
    if (Case.State == TState::csConnected)
      WriteSettingsForFakes(connects);
    else
      WriteSettingsForNobody(connects || Case.AutoConnect);
    CreateForm();
    // The first attempt started in the constructor; its end handler waits
    // for the main thread, which nobody serves yet.
    if (connects) {
      ASSERT_EQ(State(), TState::csConnecting);
    }
    if (Case.State != TState::csConnecting) {
      ASSERT_TRUE(RunUntilAttemptEnded());
    }
    if (connects && !Case.AutoConnect)
      FForm->Settings()->GeneralSettings()->SetAutoConnect(false);
    ASSERT_EQ(State(), Case.State);
    ASSERT_EQ(FForm->Settings()->GeneralSettings()->AutoConnect(), Case.AutoConnect);
  }
};

TEST_P(MainFormMenuStateTest, ActionsHintAndIconFollowTheState) {
  const TMenuCase& expected = GetParam();
  ASSERT_NO_FATAL_FAILURE(Reach(expected));
  const TMainForm& form = *FForm;
  EXPECT_EQ(form.AutoConnectAction()->isChecked(), expected.AutoConnect);
  EXPECT_EQ(form.ConnectAction()->text().toStdString(), expected.ConnectCaption);
  EXPECT_EQ(form.ConnectAction()->isEnabled(), expected.ConnectEnabled);
  EXPECT_EQ(form.SyncAction()->isEnabled(), expected.SyncEnabled);
  EXPECT_EQ(Hint(form), expected.Hint);
  EXPECT_EQ(form.TrayImageIndex(), expected.Image);
  EXPECT_EQ(form.TrayIcon()->icon().cacheKey(), form.Image(expected.Image).cacheKey());
  for (const QAction* always :
       {form.AutoConnectAction(), form.ShowDebugAction(), form.OpenBrowserAction(),
        form.OpenSettingsAction(), form.StartAtLoginAction(), form.HelpAction(), form.AboutAction(),
        form.CloseAction()})
    EXPECT_TRUE(always->isEnabled()) << always->text().toStdString();
  EXPECT_TRUE(FErrorBoxes.Texts.empty());
  EXPECT_TRUE(FConnectionErrors.empty());
}

INSTANTIATE_TEST_SUITE_P(States, MainFormMenuStateTest,
                         testing::Values(TMenuCase{TState::csDisconnected, false, "&Connect", true,
                                                   false, "Trellink", 1},
                                         // Between attempts: it tries again by itself.
                                         TMenuCase{TState::csDisconnected, true, "&Connect", false,
                                                   false, "Trellink (connecting...)", 1},
                                         TMenuCase{TState::csConnecting, false, "&Connect", true,
                                                   false, "Trellink (connecting...)", 1},
                                         TMenuCase{TState::csConnecting, true, "&Connect", false,
                                                   false, "Trellink (connecting...)", 1},
                                         TMenuCase{TState::csConnected, false, "Dis&connect", true,
                                                   true, "Trellink (connected)", 0},
                                         TMenuCase{TState::csConnected, true, "Dis&connect", true,
                                                   true, "Trellink (connected)", 0}));

TEST_F(MainFormTest, TrayImagesAreOneEmblemInColourAndInGrey) {
  WriteSettingsForNobody(false);
  const TMainForm& form = CreateForm();
  const QImage coloured =
      form.Image(0).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
  const QImage grey = form.Image(1).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
  ASSERT_EQ(coloured.size(), QSize(16, 16));
  ASSERT_EQ(grey.size(), QSize(16, 16));
  bool anyColour = false;
  bool anyVisible = false;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      const QRgb c = coloured.pixel(x, y);
      const QRgb g = grey.pixel(x, y);
      // The same shape: transparent exactly where the coloured one is.
      EXPECT_EQ(qAlpha(c) == 0, qAlpha(g) == 0) << x << "," << y;
      if (qAlpha(g) > 0) {
        EXPECT_LE(std::abs(qRed(g) - qGreen(g)) + std::abs(qGreen(g) - qBlue(g)), 6)
            << x << "," << y;
      }
      anyVisible = anyVisible || qAlpha(c) > 0;
      anyColour = anyColour || (qAlpha(c) > 0 && (std::abs(qRed(c) - qGreen(c)) > 30 ||
                                                  std::abs(qGreen(c) - qBlue(c)) > 30));
    }
  EXPECT_TRUE(anyVisible);
  EXPECT_TRUE(anyColour);
  // Crisp at every scaling: each size the tray and the lists ask for is
  // drawn, not scaled from another.
  const QList<QSize> sizes = {{16, 16}, {20, 20}, {24, 24}, {32, 32},
                              {40, 40}, {48, 48}, {64, 64}, {256, 256}};
  EXPECT_EQ(form.Image(0).availableSizes(), sizes);
  EXPECT_EQ(form.Image(1).availableSizes(), sizes);
}

// --- Settings file ---------------------------------------------------------------

TEST_F(MainFormTest, AutoConnectFromTheMenuIsSavedAndFollowed) {
  WriteSettingsForNobody(true);
  TMainForm& form = CreateForm();
  ASSERT_TRUE(RunUntilAttemptEnded());
  ASSERT_FALSE(form.ConnectAction()->isEnabled());

  form.AutoConnectAction()->trigger();
  EXPECT_FALSE(form.Settings()->GeneralSettings()->AutoConnect());
  EXPECT_FALSE(ReadSettingsFile()->GeneralSettings()->AutoConnect());
  EXPECT_FALSE(form.AutoConnectAction()->isChecked());
  EXPECT_TRUE(form.ConnectAction()->isEnabled());
  EXPECT_EQ(State(), TState::csDisconnected);

  // On again: saved, and the controller starts an attempt from the change.
  form.AutoConnectAction()->trigger();
  EXPECT_TRUE(ReadSettingsFile()->GeneralSettings()->AutoConnect());
  EXPECT_TRUE(form.AutoConnectAction()->isChecked());
  EXPECT_FALSE(form.ConnectAction()->isEnabled());
  EXPECT_EQ(State(), TState::csConnecting);
  EXPECT_EQ(Hint(form), "Trellink (connecting...)");
  ASSERT_TRUE(RunUntilAttemptEnded());
  // It tries again by itself: still connecting, between the attempts.
  EXPECT_EQ(Hint(form), "Trellink (connecting...)");
  EXPECT_TRUE(FErrorBoxes.Texts.empty());
  // Automatic attempts never show the connection error.
  EXPECT_TRUE(FConnectionErrors.empty());
}

TEST_F(MainFormTest, SettingsFileIsLoadedAtStart) {
  WriteSettingsForNobody(false);
  {
    TAppSettings settings;
    settings.LoadFromFile(TMainForm::GetSettingsFileName());
    settings.GeneralSettings()->SetRocSpeedMultiplier(2.5f);
    settings.SaveToFile(TMainForm::GetSettingsFileName());
  }
  const TMainForm& form = CreateForm();
  EXPECT_FLOAT_EQ(form.Settings()->GeneralSettings()->RocSpeedMultiplier(), 2.5f);
  EXPECT_FALSE(form.Settings()->GeneralSettings()->AutoConnect());
  EXPECT_EQ(State(), TState::csDisconnected);
  EXPECT_EQ(std::filesystem::path(TMainForm::GetSettingsFileName()).lexically_normal(),
            std::filesystem::path(Path("data") + "/Trellink/Settings.xml").lexically_normal());
}

TEST_F(MainFormTest, UnreadableSettingsFileIsReportedAndDefaultsApply) {
  std::filesystem::create_directories(Path("data/Trellink"));
  {
    std::ofstream file(TMainForm::GetSettingsFileName());
    file << "<Settings><General><RocPort>1234</RocPort>";
  }
  // The defaults connect on their own, to the default ports on loopback; the
  // attempt's outcome does not matter here and is never served.
  TMainForm& form = CreateForm();
  ASSERT_EQ(FErrorBoxes.Texts.size(), 1u);
  EXPECT_EQ(FErrorBoxes.Captions[0], "Trellink");
  // The box names both files; the user's text survives under the new name,
  // also after the first change is saved.
  const std::string fileName = TMainForm::GetSettingsFileName();
  EXPECT_NE(FErrorBoxes.Texts[0].find("\"" + fileName + ".bad\""), std::string::npos)
      << FErrorBoxes.Texts[0];
  EXPECT_NE(FErrorBoxes.Texts[0].find("\"" + fileName + "\"."), std::string::npos)
      << FErrorBoxes.Texts[0];
  EXPECT_FALSE(std::filesystem::exists(fileName));
  form.AutoConnectAction()->trigger();
  EXPECT_TRUE(std::filesystem::exists(fileName));
  {
    std::ifstream bad(fileName + ".bad");
    const std::string text((std::istreambuf_iterator<char>(bad)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "<Settings><General><RocPort>1234</RocPort>");
  }
  form.AutoConnectAction()->trigger();
  ASSERT_TRUE(RunUntilAttemptEnded());
  const TGeneralSettings defaults;
  EXPECT_EQ(form.Settings()->GeneralSettings()->RocPort(), defaults.RocPort());
  // Start-up went on: controller, debug window and tray are all there.
  ASSERT_NE(form.Control(), nullptr);
  EXPECT_EQ(form.DebugForm()->RocControl(), form.Control());
  // Whatever this machine runs on the default ports, the tray shows it.
  EXPECT_EQ(form.TrayImageIndex(), State() == TState::csConnected ? 0 : 1);
  EXPECT_TRUE(form.AutoConnectAction()->isChecked());
}

TEST_F(MainFormTest, FailedSaveIsReportedAndTheNewValueStays) {
  WriteSettingsForNobody(false);
  TMainForm& form = CreateForm();
  // The folder becomes a file, so that no save can succeed, not even as root.
  std::filesystem::remove_all(Path("data/Trellink"));
  std::ofstream(Path("data/Trellink")) << "in the way";

  form.AutoConnectAction()->trigger();
  ASSERT_EQ(FErrorBoxes.Texts.size(), 1u);
  EXPECT_EQ(FErrorBoxes.Captions[0], "Trellink");
  EXPECT_TRUE(form.Settings()->GeneralSettings()->AutoConnect());
  EXPECT_TRUE(form.AutoConnectAction()->isChecked());
  // The controller followed the change in spite of the failed save.
  EXPECT_EQ(State(), TState::csConnecting);
  ASSERT_TRUE(RunUntilAttemptEnded());
}

// --- Connect, Disconnect, Synchronize -----------------------------------------

TEST_F(MainFormTest, MenuConnectWaitsForTheAttemptAndConnects) {
  WriteSettingsForFakes(false);
  TMainForm& form = CreateForm();
  ASSERT_EQ(State(), TState::csDisconnected);
  ASSERT_TRUE(form.ConnectAction()->isEnabled());

  form.ConnectAction()->trigger();
  // Returned only after the attempt ended and its end handler ran.
  EXPECT_EQ(State(), TState::csConnected);
  EXPECT_TRUE(FConnectionErrors.empty());
  EXPECT_EQ(form.ConnectAction()->text().toStdString(), "Dis&connect");
  EXPECT_TRUE(form.SyncAction()->isEnabled());
  ASSERT_TRUE(FRoc.WaitForReceived(1));
  EXPECT_NE(FRoc.Received()[0].Payload.find("<model cmd=\"plan\""), std::string::npos);

  FRoc.ClearReceived();
  form.SyncAction()->trigger();
  ASSERT_TRUE(FRoc.WaitForReceived(1));
  EXPECT_NE(FRoc.Received()[0].Payload.find("<model cmd=\"plan\""), std::string::npos);
  EXPECT_TRUE(FErrorBoxes.Texts.empty());
}

TEST_F(MainFormTest, FailedMenuConnectShowsTheConnectionErrorOnce) {
  WriteSettingsForNobody(false);
  TMainForm& form = CreateForm();
  form.ConnectAction()->trigger();
  EXPECT_EQ(State(), TState::csDisconnected);
  ASSERT_EQ(FConnectionErrors.size(), 1u);
  EXPECT_EQ(FConnectionErrors[0].Caption, "Connection error");
  EXPECT_EQ(FConnectionErrors[0].Text.rfind(
                "Could not establish a connection to Rocrail and/or Voxmira. Make sure that both "
                "applications are running and are listening on the specified ports.\n\n",
                0),
            0u)
      << FConnectionErrors[0].Text;
  EXPECT_TRUE(FErrorBoxes.Texts.empty());
  EXPECT_EQ(Hint(form), "Trellink");
  EXPECT_TRUE(form.ConnectAction()->isEnabled());

  // Each attempt gets its own box, and only one.
  form.ConnectAction()->trigger();
  EXPECT_EQ(FConnectionErrors.size(), 2u);
}

// With a peer down, the box and the hint say which peer, where, and why, in
// the words of the headless lines.
TEST_F(MainFormTest, APeerDownIsNamedWithItsAddressAndTheReason) {
  const uint16_t refused = RefusingPort();
  const std::string simulator =
      "127.0.0.1:" + std::to_string(refused) + "/" + std::to_string(refused);
  const std::string rocrail = "127.0.0.1:" + std::to_string(refused);
  const std::string rocrailUp = "127.0.0.1:" + std::to_string(FRoc.Port());
  struct TCase {
    uint16_t RocPort, CommandPort, EventPort;
    std::string Failure;
    std::string Then; // after the simulator's reason
    std::string Hint; // the hint's second line
  };
  const TCase cases[] = {
      // The simulator is tried first, and Rocrail all the same.
      {refused, refused, refused, "Could not connect to the simulator at " + simulator + ": ",
       ", nor to Rocrail at " + rocrail + ": ",
       "Neither the simulator nor Rocrail reached (more in the menu)"},
      {FRoc.Port(), refused, refused, "Could not connect to the simulator at " + simulator + ": ",
       " (Rocrail at " + rocrailUp + " answered when checked at ",
       "Simulator not reached (more in the menu)"},
      {refused, FVXM.CommandPort(), FVXM.EventPort(),
       "Could not connect to Rocrail at " + rocrail + ": ", "",
       "Rocrail not reached (more in the menu)"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Failure + c.Then);
    WriteSettings(false, c.RocPort, c.CommandPort, c.EventPort);
    TMainForm& form = CreateForm();
    form.ConnectAction()->trigger();
    ASSERT_EQ(FConnectionErrors.size(), 1u);
    const std::string& text = FConnectionErrors[0].Text;
    const size_t at = text.find("\n\n" + c.Failure);
    ASSERT_NE(at, std::string::npos) << text;
    // A reason follows, and the sentence ends.
    EXPECT_GT(text.size(), at + 2 + c.Failure.size() + 1) << text;
    EXPECT_EQ(text.back(), '.') << text;
    if (!c.Then.empty()) {
      const size_t then = text.find(c.Then, at + 2 + c.Failure.size() + 1);
      ASSERT_NE(then, std::string::npos) << text;
      // Rocrail's reason follows too, or the sentence ends.
      EXPECT_TRUE(c.Then.back() == ')' ? then + c.Then.size() + 1 == text.size()
                                       : then + c.Then.size() + 1 < text.size())
          << text;
    }
    const std::string reason = text.substr(at + 2 + c.Failure.size());
    // The menu's first item and the status window say it all; the hint, of
    // which Windows keeps 127 characters, names the peer.
    const QString full =
        QString::fromStdString("Trellink\n" + c.Failure + reason.substr(0, reason.size() - 1));
    EXPECT_EQ(form.TrayPopupMenu()->actions()[0]->text(), full);
    EXPECT_EQ(form.TrayIcon()->toolTip().toStdString(), "Trellink\n" + c.Hint);
    FForm.reset();
  }
}

// Windows keeps 127 characters of a hint. With both peers down, the longest
// failure, the hint stays within them in English and German, whole; the
// menu's first item holds the whole text with the reasons.
TEST_F(MainFormTest, TheHintStaysWithinWindowsLimitAndTheMenuSaysItAll) {
  const uint16_t refused = RefusingPort();
  for (const auto& [code, locale] :
       {std::pair{"en_US", test::EnglishLocale()}, std::pair{"de_DE", test::GermanLocale()}}) {
    SCOPED_TRACE(code);
    const test::TLanguageScope language(code, locale);
    WriteSettings(false, refused, refused, refused);
    TMainForm& form = CreateForm();
    form.ConnectAction()->trigger();
    ASSERT_EQ(FConnectionErrors.size(), 1u);
    const QString hint = form.TrayIcon()->toolTip();
    EXPECT_LE(hint.size(), 127) << hint.toStdString();
    EXPECT_FALSE(hint.endsWith(QChar(0x2026))) << hint.toStdString();
    // The box's line, without its full stop, under the state.
    const QString box = QString::fromStdString(FConnectionErrors[0].Text);
    const QString failure = box.mid(box.indexOf(QStringLiteral("\n\n")) + 2).chopped(1);
    ASSERT_GT(failure.size(), 100) << failure.toStdString();
    const QString whole = form.TrayPopupMenu()->actions()[0]->text();
    EXPECT_EQ(whole, hint.section(QLatin1Char('\n'), 0, 0) + QLatin1Char('\n') + failure);
    auto* label = form.TrayPopupMenu()->findChild<QLabel*>(QStringLiteral("StateLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), whole);
    // Wrapped within the menu: as high as its lines need.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    FForm.reset();
  }
}

// The whole state heads the tray menu: a keyboard or screen reader user
// walking the menu reaches it like any item, and choosing it opens the
// status window with the same text.
TEST_F(MainFormTest, TheMenusStateItemIsReachedByKeyboardAndOpensTheStatusWindow) {
  const uint16_t refused = RefusingPort();
  WriteSettings(false, refused, refused, refused);
  TMainForm& form = CreateForm();
  form.ConnectAction()->trigger();
  QMenu* menu = form.TrayPopupMenu();
  QAction* stateItem = menu->actions()[0];
  QAccessibleInterface* item = QAccessible::queryAccessibleInterface(menu)->child(0);
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->state().disabled);
  EXPECT_EQ(item->text(QAccessible::Name), stateItem->text());

  menu->popup(QPoint(100, 100));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
  bool reached = false;
  for (int i = 0; i < menu->actions().size() && !reached; ++i) {
    QTest::keyClick(menu, Qt::Key_Up);
    reached = menu->activeAction() == stateItem;
  }
  ASSERT_TRUE(reached) << "the state item is never the active one";
  // Shown as the active one: its label has the focus, and so the highlight.
  auto* label = menu->findChild<QLabel*>(QStringLiteral("StateLabel"));
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->hasFocus());
  EXPECT_EQ(form.StateWindow(), nullptr);
  QTest::keyClick(menu, Qt::Key_Return);
  EXPECT_FALSE(menu->isVisible());
  ASSERT_NE(form.StateWindow(), nullptr);
  EXPECT_TRUE(form.StateWindow()->isVisible());
  EXPECT_EQ(form.StateWindow()->StateText(),
            stateItem->text().replace(QStringLiteral("&&"), QStringLiteral("&")));
  // Closed, it only hides: the program goes on with its tray.
  form.StateWindow()->close();
  EXPECT_FALSE(form.StateWindow()->isVisible());
  FForm.reset();
}

TEST_F(MainFormTest, DisconnectTurnsAutoConnectOffAndSavesIt) {
  WriteSettingsForFakes(true);
  TMainForm& form = CreateForm();
  ASSERT_TRUE(RunUntilAttemptEnded());
  ASSERT_EQ(State(), TState::csConnected);
  ASSERT_EQ(form.ConnectAction()->text().toStdString(), "Dis&connect");

  form.ConnectAction()->trigger();
  EXPECT_EQ(State(), TState::csDisconnected);
  EXPECT_FALSE(form.Settings()->GeneralSettings()->AutoConnect());
  EXPECT_FALSE(ReadSettingsFile()->GeneralSettings()->AutoConnect());
  EXPECT_FALSE(form.AutoConnectAction()->isChecked());
  EXPECT_EQ(form.ConnectAction()->text().toStdString(), "&Connect");
  EXPECT_TRUE(form.ConnectAction()->isEnabled());
  EXPECT_EQ(form.TrayImageIndex(), 1);
  EXPECT_TRUE(FRoc.WaitForDisconnect());
  EXPECT_TRUE(FConnectionErrors.empty());
  EXPECT_TRUE(FErrorBoxes.Texts.empty());
}

TEST_F(MainFormTest, ConnectWhileAnAttemptRunsTakesTheDisconnectPath) {
  WriteSettingsForNobody(true);
  TMainForm& form = CreateForm();
  ASSERT_EQ(State(), TState::csConnecting);
  form.Settings()->GeneralSettings()->SetAutoConnect(false);
  ASSERT_TRUE(form.ConnectAction()->isEnabled());

  form.ConnectAction()->trigger();
  EXPECT_EQ(State(), TState::csDisconnected);
  EXPECT_TRUE(FConnectionErrors.empty());
  EXPECT_TRUE(FErrorBoxes.Texts.empty());
}

TEST_F(MainFormTest, ErrorInAMenuHandlerIsShownAndTheTrayGoesOn) {
  WriteSettingsForFakes(false);
  TMainForm& form = CreateForm();
  form.ConnectAction()->trigger();
  ASSERT_EQ(State(), TState::csConnected);
  ASSERT_TRUE(FRoc.WaitForReceived(1));
  FRoc.CloseClient();

  // The first write after the peer left may still be accepted locally; a
  // later one fails, and that error reaches the box.
  for (int i = 0; i < 100 && FErrorBoxes.Texts.empty(); ++i) {
    form.SyncAction()->trigger();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(FErrorBoxes.Texts.size(), 1u);
  EXPECT_EQ(FErrorBoxes.Captions[0], "Trellink");
  EXPECT_FALSE(FErrorBoxes.Texts[0].empty());
  // Still usable: Disconnect works.
  form.ConnectAction()->trigger();
  EXPECT_EQ(State(), TState::csDisconnected);
}

#ifndef _WIN32
// Windows always has a program for pages.
TEST_F(MainFormTest, HelpWithoutAProgramForPagesSaysSoAndNamesThePage) {
  TMainForm& form = CreateForm();
  {
    const TScopedEnv path("PATH", "/nonexistent");
    form.HelpAction()->trigger();
  }
  ASSERT_EQ(FErrorBoxes.Texts.size(), 1u);
  const std::string& text = FErrorBoxes.Texts[0];
  EXPECT_NE(text.find("No program on this computer opens web pages"), std::string::npos) << text;
  // The page as a file name the user can open, not as an address.
  const std::string page =
      QUrl(QString::fromStdString(HelpPageAddress())).toLocalFile().toStdString();
  ASSERT_FALSE(page.empty());
  EXPECT_NE(text.find("the page " +
                      QDir::toNativeSeparators(QString::fromStdString(page)).toStdString() + ":"),
            std::string::npos)
      << text;
}
#endif

TEST_F(MainFormTest, OpenInBrowserOpensTheProgramsOwnAddressAndSaysWhenNothingOpensIt) {
  WriteSettingsForNobody(false);
  TMainForm& form = CreateForm();
  ASSERT_NE(form.WebService(), nullptr);
  ASSERT_TRUE(form.WebService()->Listening()) << form.WebService()->Problem().toStdString();
  const std::string address = form.WebService()->OpenAddress();
  EXPECT_EQ(address, "http://127.0.0.1:" + std::to_string(form.WebService()->Port()) +
                         "/?token=" + form.WebService()->Secret());
  std::vector<std::string> opened;
  form.SetOpenFunc([&opened](const std::string& Address) {
    opened.push_back(Address);
    return opened.size() == 1;
  });
  form.OpenBrowserAction()->trigger();
  // The browser is given a file of the user's alone that forwards to the
  // address: the key is on no command line, which every account may read.
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].find(form.WebService()->Secret()), std::string::npos) << opened[0];
  const QString file = QUrl(QString::fromStdString(opened[0])).toLocalFile();
  // The same file, whichever separators each writes (a file URL has "/").
  EXPECT_EQ(PathFromUTF8(file.toStdString()), PathFromUTF8(form.WebService()->OpenFile()))
      << file.toStdString() << " " << form.WebService()->OpenFile();
  QFile page(file);
  ASSERT_TRUE(page.open(QIODevice::ReadOnly));
  EXPECT_NE(page.readAll().toStdString().find("url=" + address + "\""), std::string::npos);
  EXPECT_TRUE(test::OwnerOnly(page));
  EXPECT_TRUE(FErrorBoxes.Texts.empty());
  // Nothing took it: the box gives the address to open by hand.
  form.OpenBrowserAction()->trigger();
  ASSERT_EQ(FErrorBoxes.Texts.size(), 1u);
  EXPECT_NE(FErrorBoxes.Texts[0].find(address), std::string::npos) << FErrorBoxes.Texts[0];
}

// The tray cannot save a change made on the page (the folder went
// read-only, the disk is full): the page is told so, and no box opens
// inside the page's call.
TEST_F(MainFormTest, APageChangeTheTrayCannotSaveIsNotReportedAsDone) {
  WriteSettingsForNobody(false);
  TMainForm& form = CreateForm();
  ASSERT_NE(form.WebService(), nullptr);
  ASSERT_TRUE(form.WebService()->Listening());
  // The file cannot be written any more: a folder stands in its place.
  const std::string file = TMainForm::GetSettingsFileName();
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  std::filesystem::create_directory(file + "/x");
  ASSERT_NO_FATAL_FAILURE(Login());
  const test::THttpAnswer answer = Post("/api/auto-connect", R"({"on":true})");
  EXPECT_TRUE(FErrorBoxes.Texts.empty()) << FErrorBoxes.Texts[0];
  const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(answer.Body)).object();
  EXPECT_FALSE(json.value("ok").toBool(true))
      << "the page was told: " << answer.Status << " " << answer.Body;
  std::filesystem::remove_all(file);
}

TEST_F(MainFormTest, ClosingTheWindowDisconnectsThePeers) {
  WriteSettingsForFakes(true);
  CreateForm();
  ASSERT_TRUE(RunUntilAttemptEnded());
  ASSERT_EQ(State(), TState::csConnected);
  FForm.reset();
  EXPECT_TRUE(FRoc.WaitForDisconnect());
  EXPECT_TRUE(FVXM.WaitUntilDisconnected());
  // Nothing is saved at exit: the file still holds what it held.
  EXPECT_TRUE(ReadSettingsFile()->GeneralSettings()->AutoConnect());
}

// --- Windows ------------------------------------------------------------------

std::atomic<uint32_t> GLayoutTicks{0};

TEST_F(MainFormTest, LayoutShowsTheMirroredObjectsAndTheHintCountsUnconfirmedOnes) {
  std::atomic<uint32_t>& ticks = GLayoutTicks;
  ticks = 500'000;
  SetTickCountSource([] { return GLayoutTicks.load(); });
  struct TRestore {
    ~TRestore() { SetTickCountSource(nullptr); }
  } restore;

  WriteSettingsForFakes(true);
  TMainForm& form = CreateForm();
  ASSERT_TRUE(RunUntilAttemptEnded());
  ASSERT_TRUE(FRoc.WaitForReceived(1));
  FRoc.SendPlanAnswer("<plan><swlist><sw id=\"w1\"/><sw id=\"w3\"/></swlist></plan>");
  // Carried out: both switches were set in the simulator.
  ASSERT_TRUE(RunUntil([&] {
    const TRocLayoutChanges changes = form.Control()->LayoutChanges(0);
    return changes.Objects.size() == 2 &&
           std::all_of(changes.Objects.begin(), changes.Objects.end(),
                       [](const TRocObjectView& View) { return View.Record.VXMSentSeq > 0; });
  }));
  // The simulator knows w3 as W3: it answers for w1 and reports W3.
  ticks += RocEchoWindowMs + 1;
  ASSERT_TRUE(FVXM.SendEvent("100;w1;1"));
  ASSERT_TRUE(FVXM.SendEvent("100;W3;0"));
  ASSERT_TRUE(RunUntil([&] { return form.Control()->LayoutSummary(0).UnknownIds == 1; }));
  ticks += RocConfirmTimeout;
  form.CheckLayout();
  EXPECT_EQ(form.TrayIcon()->toolTip().toStdString(), "Trellink (connected) (1 not confirmed)");

  form.ShowLayoutAction()->trigger();
  TLayoutForm* layout = form.LayoutForm();
  ASSERT_NE(layout, nullptr);
  EXPECT_TRUE(layout->isVisible());
  EXPECT_EQ(layout->CountText().toStdString(),
            "2 objects, 1 not confirmed, 1 unknown id from the simulator");
  EXPECT_EQ(layout->Model()->StatusAt(layout->Model()->RowOf("w3")),
            TRocObjectStatus::osNotConfirmedByVXM);
  layout->hide();
  form.ShowLayoutAction()->trigger();
  EXPECT_EQ(form.LayoutForm(), layout);
}

TEST_F(MainFormTest, WindowsAreCreatedOnceAndReused) {
  WriteSettingsForNobody(false);
  TMainForm& form = CreateForm();
  EXPECT_EQ(form.SettingsForm(), nullptr);
  EXPECT_EQ(form.AboutForm(), nullptr);

  form.ShowDebugAction()->trigger();
  EXPECT_TRUE(form.DebugForm()->isVisible());

  form.OpenSettingsAction()->trigger();
  TSettingsForm* settingsForm = form.SettingsForm();
  ASSERT_NE(settingsForm, nullptr);
  EXPECT_TRUE(settingsForm->isVisible());
  EXPECT_FALSE(settingsForm->isModal());
  EXPECT_EQ(settingsForm->Settings(), form.Settings());
  settingsForm->hide();
  settingsForm->SetSettings(nullptr);
  form.OpenSettingsAction()->trigger();
  EXPECT_EQ(form.SettingsForm(), settingsForm);
  EXPECT_EQ(settingsForm->Settings(), form.Settings());

  form.AboutAction()->trigger();
  QWidget* aboutForm = form.AboutForm();
  ASSERT_NE(aboutForm, nullptr);
  EXPECT_TRUE(aboutForm->isVisible());
  aboutForm->hide();
  form.AboutAction()->trigger();
  EXPECT_EQ(form.AboutForm(), aboutForm);
  EXPECT_TRUE(aboutForm->isVisible());
  EXPECT_TRUE(FErrorBoxes.Texts.empty());
}

// Each window shows the program's icon in its title bar and task-bar button,
// and opens whole within the screen's available area, also where the screen
// is smaller than the window would like (the layout window asks for 1000 by
// 560 pixels; the test screen has 800 by 600).
TEST_F(MainFormTest, EveryWindowCarriesTheIconAndOpensWithinTheScreen) {
  WriteSettingsForNobody(false);
  TMainForm& form = CreateForm();
  form.ShowLayoutAction()->trigger();
  form.ShowDebugAction()->trigger();
  form.OpenSettingsAction()->trigger();
  form.AboutAction()->trigger();
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const std::pair<const char*, QWidget*> windows[] = {{"layout", form.LayoutForm()},
                                                      {"debug", form.DebugForm()},
                                                      {"settings", form.SettingsForm()},
                                                      {"about", form.AboutForm()}};
  for (const auto& [name, window] : windows) {
    SCOPED_TRACE(name);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->windowIcon().isNull());
    EXPECT_EQ(window->windowIcon().cacheKey(), form.Image(0).cacheKey());
    EXPECT_TRUE(area.contains(window->frameGeometry()))
        << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
        << window->frameGeometry().width() << "x" << window->frameGeometry().height();
  }
}

// --- The keyboard and screen readers --------------------------------------------

TEST_F(MainFormTest, EveryTrayMenuItemHasAKeyOfItsOwnInEnglishAndGerman) {
  WriteSettingsForNobody(false);
  for (const auto& [code, locale] :
       {std::pair{"en_US", test::EnglishLocale()}, std::pair{"de_DE", test::GermanLocale()}}) {
    SCOPED_TRACE(code);
    const test::TLanguageScope language(code, locale);
    TMainForm& form = CreateForm();
    EXPECT_EQ(test::MenuProblems(*form.TrayPopupMenu()), std::vector<std::string>());
    // With the other caption of the connect item as well.
    form.ConnectAction()->setText(TranslateQ(QStringLiteral("Dis&connect")));
    EXPECT_EQ(test::MenuProblems(*form.TrayPopupMenu()), std::vector<std::string>());
    // "L" opens the layout window in both.
    EXPECT_EQ(QKeySequence::mnemonic(form.ShowLayoutAction()->text()), QKeySequence("Alt+L"));
  }
}

// The window standing in for the tray, in both languages and (see
// CMakeLists.txt) at the scale factors 1.5 and 2 on a 1280x800 screen.
TEST_F(MainFormTest, TheStatusWindowFitsTheScreenWithItsStateWrapped) {
  WriteSettingsForNobody(false);
  FakeTrayAvailable = false;
  for (const auto& [code, locale] :
       {std::pair{"en_US", test::EnglishLocale()}, std::pair{"de_DE", test::GermanLocale()}}) {
    SCOPED_TRACE(code);
    const test::TLanguageScope language(code, locale);
    TMainForm& form = CreateForm();
    TStatusForm* status = form.StatusForm();
    ASSERT_NE(status, nullptr);
    // A long state, as a failed attempt's reason makes it: neither peer
    // reached, in German as long as it gets.
    status->SetState(
        QString::fromUtf8("Trellink (verbinde...) (2 nicht bestätigt)\nKeine Verbindung zum "
                          "Simulator auf localhost:31285/31286: Connection refused, und auch "
                          "nicht zu Rocrail auf localhost:8051: Connection refused (geprüft um "
                          "14:06:07); die Fernsteuerung des Simulators ist vielleicht aus"),
        form.Image(1));
    const QScreen* screen = status->screen();
    std::cout << code << ": " << status->width() << "x" << status->height() << " on "
              << screen->availableGeometry().width() << "x" << screen->availableGeometry().height()
              << " at " << screen->devicePixelRatio() << "\n";
    EXPECT_EQ(test::FitProblems(status), std::vector<std::string>());
    EXPECT_EQ(test::AccessibilityProblems(status), std::vector<std::string>());
    test::ShowActive(status);
    EXPECT_EQ(test::TabProblems(status), std::vector<std::string>());
  }
}

// --- Without a tray ------------------------------------------------------------

TEST_F(MainFormTest, WithoutATrayAWindowOffersTheStateAndEveryAction) {
  WriteSettingsForNobody(false);
  FakeTrayAvailable = false;
  TMainForm& form = CreateForm();
  TStatusForm* status = form.StatusForm();
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->isVisible());
  EXPECT_FALSE(form.TrayIcon()->isVisible());
  EXPECT_EQ(status->windowTitle(), QStringLiteral("Trellink"));
  // The hint's words and the icon's image.
  EXPECT_EQ(status->StateText(), QStringLiteral("Trellink"));
  EXPECT_EQ(status->windowIcon().cacheKey(), form.Image(1).cacheKey());
  EXPECT_FALSE(status->findChild<QLabel*>(QStringLiteral("ImageLabel"))->pixmap().isNull());

  // A button for every action of the menu, in the menu's order, following
  // the action's caption and state; the options are check boxes.
  std::vector<QAction*> actions;
  for (const QToolButton* button : status->findChildren<QToolButton*>())
    actions.push_back(button->defaultAction());
  const std::vector<QAction*> expected = {
      form.ConnectAction(),   form.SyncAction(),        form.ShowLayoutAction(),
      form.ShowDebugAction(), form.OpenBrowserAction(), form.OpenSettingsAction(),
      form.HelpAction(),      form.AboutAction(),       form.CloseAction()};
  EXPECT_EQ(actions, expected);
  const auto* autoConnect = qobject_cast<QCheckBox*>(status->Button(form.AutoConnectAction()));
  const auto* startAtLogin = qobject_cast<QCheckBox*>(status->Button(form.StartAtLoginAction()));
  ASSERT_NE(autoConnect, nullptr);
  ASSERT_NE(startAtLogin, nullptr);
  EXPECT_EQ(autoConnect->text(), form.AutoConnectAction()->text());
  EXPECT_EQ(startAtLogin->isChecked(), form.StartAtLoginAction()->isChecked());
  QWidget* layoutWidgets[] = {
      status->Button(form.AutoConnectAction()), status->Button(form.ConnectAction()),
      status->Button(form.StartAtLoginAction()), status->Button(form.HelpAction())};
  for (int i = 1; i < 4; ++i)
    EXPECT_LT(layoutWidgets[i - 1]->y(), layoutWidgets[i]->y()) << i;
  QToolButton* connect = status->findChildren<QToolButton*>()[0];
  EXPECT_FALSE(autoConnect->isChecked());
  EXPECT_TRUE(connect->isEnabled());
  EXPECT_EQ(connect->text(), QStringLiteral("Connect"));

  // The buttons work like the menu.
  status->Button(form.AutoConnectAction())->click();
  EXPECT_TRUE(form.Settings()->GeneralSettings()->AutoConnect());
  EXPECT_TRUE(autoConnect->isChecked());
  EXPECT_FALSE(connect->isEnabled());
  EXPECT_EQ(status->StateText().section(QLatin1Char('\n'), 0, 0),
            QStringLiteral("Trellink (connecting...)"));
  ASSERT_TRUE(RunUntilAttemptEnded());
  // Retrying by itself; the window says why in full.
  EXPECT_EQ(status->StateText().section(QLatin1Char('\n'), 0, 0),
            QStringLiteral("Trellink (connecting...)"));
  EXPECT_TRUE(status->StateText().section(QLatin1Char('\n'), 1).startsWith("Could not connect"))
      << status->StateText().toStdString();

  // A tray that appears later takes over; the window goes.
  form.CheckTray();
  ASSERT_NE(form.StatusForm(), nullptr);
  FakeTrayAvailable = true;
  form.CheckTray();
  EXPECT_EQ(form.StatusForm(), nullptr);
  EXPECT_TRUE(form.TrayIcon()->isVisible());
  EXPECT_EQ(form.TrayIcon()->toolTip().section(QLatin1Char('\n'), 0, 0),
            QStringLiteral("Trellink (connecting...)"));
}

// The window's state is said anew to a screen reader whenever it changes.
TEST_F(MainFormTest, TheWindowWithoutATrayAnnouncesItsStateChanges) {
  WriteSettingsForNobody(false);
  FakeTrayAvailable = false;
  TMainForm& form = CreateForm();
  ASSERT_NE(form.StatusForm(), nullptr);
  QStringList said;
  SetAccessibleEventHook([&](QAccessibleEvent* Event) {
    if (Event->type() == QAccessible::ValueChanged)
      said << static_cast<QAccessibleValueChangeEvent*>(Event)->value().toString();
  });
  form.ConnectAction()->trigger();
  SetAccessibleEventHook(nullptr);
  ASSERT_FALSE(said.isEmpty());
  EXPECT_EQ(said.back(), form.StatusForm()->StateText());
  EXPECT_TRUE(said.back().contains("Could not connect")) << said.back().toStdString();
}

TEST_F(MainFormTest,
       ATrayArrivingWhileTheWindowsConnectionErrorIsOpenKeepsTheWindowUntilItsClickEnds) {
  // No tray at start; the user presses Connect in the window while the peers
  // are down. The "Connection error" box runs its own event loop, and in it
  // the tray check finds a tray (a panel that starts late at login). The
  // window, button included, is under that click: it may go only once the
  // click is over, not while the box is open.
  WriteSettingsForNobody(false);
  FakeTrayAvailable = false;
  TMainForm& form = CreateForm();
  // The real box, with its nested loop.
  form.SetConnectionErrorBox({});
  const QPointer<TStatusForm> status = form.StatusForm();
  ASSERT_FALSE(status.isNull());
  const QPointer<QToolButton> connect = status->findChildren<QToolButton*>()[0];
  ASSERT_EQ(connect->defaultAction(), form.ConnectAction());

  bool boxSeen = false;
  bool keptWhileBoxOpen = false;
  bool clickEnded = false;
  // Runs inside the box's loop once the box is there.
  std::function<void()> whileBoxOpen = [&] {
    QWidget* box = QApplication::activeModalWidget();
    if (!box) {
      QTimer::singleShot(20, whileBoxOpen);
      return;
    }
    boxSeen = true;
    FakeTrayAvailable = true;
    form.CheckTray();
    EXPECT_EQ(form.StatusForm(), nullptr);
    EXPECT_TRUE(form.TrayIcon()->isVisible());
    // Give the box's loop time to do whatever was posted in it.
    QTimer::singleShot(300, [&, box = QPointer<QWidget>(box)] {
      keptWhileBoxOpen = !status.isNull() && !connect.isNull() && !status->isVisible();
      if (auto* dialog = qobject_cast<QDialog*>(box.data()))
        dialog->done(0);
    });
  };

  // The program's main loop, in which the click arrives.
  QEventLoop mainLoop;
  QTimer::singleShot(0, &mainLoop, [&] {
    QTimer::singleShot(0, whileBoxOpen);
    QTest::mouseClick(connect.data(), Qt::LeftButton);
    clickEnded = true;
    QTimer::singleShot(500, &mainLoop, [&mainLoop] { mainLoop.exit(0); });
  });
  QTimer::singleShot(20000, &mainLoop, [&mainLoop] { mainLoop.exit(1); });
  EXPECT_EQ(mainLoop.exec(), 0);
  EXPECT_TRUE(boxSeen);
  EXPECT_TRUE(clickEnded);
  EXPECT_TRUE(keptWhileBoxOpen);
  // Back in the main loop, the window went.
  EXPECT_TRUE(status.isNull());
  EXPECT_EQ(form.StatusForm(), nullptr);
}

TEST_F(MainFormTest, WithATrayThereIsNoWindow) {
  WriteSettingsForNobody(false);
  TMainForm& form = CreateForm();
  EXPECT_EQ(form.StatusForm(), nullptr);
  EXPECT_TRUE(form.TrayIcon()->isVisible());
}

// A second start of the program: the status window opens in front, the
// same one however often it comes, also after the user minimized it; a box
// waiting for an answer stays on top. Without a tray the window standing in
// for it comes to the front.
TEST_F(MainFormTest, AStartAgainShowsTheStatusWindowInFrontAndOnlyOnce) {
  WriteSettingsForNobody(false);
  const auto statusWindows = [] {
    int visible = 0;
    for (QWidget* window : QApplication::topLevelWidgets())
      visible += qobject_cast<TStatusForm*>(window) && window->isVisible();
    return visible;
  };
  {
    TMainForm& form = CreateForm();
    ASSERT_EQ(statusWindows(), 0);
    form.StartedAgain();
    TStatusForm* window = form.StateWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_EQ(window->StateText(), form.TrayIcon()->toolTip());

    window->showMinimized();
    ASSERT_TRUE(window->isMinimized());
    for (int i = 0; i < 5; ++i)
      form.StartedAgain();
    EXPECT_EQ(form.StateWindow(), window);
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(statusWindows(), 1);

    QMessageBox box(QMessageBox::Warning, QStringLiteral("Trellink"), QStringLiteral("A question"),
                    QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
    window->activateWindow();
    form.StartedAgain();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&box));
    EXPECT_TRUE(window->isVisible());
    box.hide();
    FForm.reset();
  }

  FakeTrayAvailable = false;
  TMainForm& form = CreateForm();
  ASSERT_NE(form.StatusForm(), nullptr);
  QWidget other;
  other.resize(200, 100);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  form.StartedAgain();
  EXPECT_EQ(form.StateWindow(), nullptr);
  EXPECT_TRUE(QTest::qWaitForWindowActive(form.StatusForm()));
  EXPECT_EQ(statusWindows(), 1);
}

TEST_F(MainFormTest, ClosingTheWindowWithoutATrayEndsTheProgram) {
  WriteSettingsForNobody(false);
  FakeTrayAvailable = false;
  TMainForm& form = CreateForm();
  ASSERT_NE(form.StatusForm(), nullptr);
  // As in the program: closing the last window does not end the loop by
  // itself, so only the window's own handling can.
  QApplication::setQuitOnLastWindowClosed(false);
  QTimer::singleShot(0, form.StatusForm(), [&form] { form.StatusForm()->close(); });
  QTimer safety;
  safety.setSingleShot(true);
  QObject::connect(&safety, &QTimer::timeout, [] { QCoreApplication::exit(7); });
  safety.start(10000);
  EXPECT_EQ(QApplication::exec(), 0);
  QApplication::setQuitOnLastWindowClosed(true);
}

TEST_F(MainFormTest, RealDisplayShowsTheWindowUntilATrayComes) {
  // Under a real X server (the test runs again under xvfb-run): whatever the
  // desktop offers, the program is never invisible.
  if (QGuiApplication::platformName() != QStringLiteral("xcb"))
    GTEST_SKIP() << "needs an X display (runs under xvfb-run)";
  TMainForm::SetTrayAvailableFunc(nullptr);
  WriteSettingsForNobody(false);
  TMainForm& form = CreateForm();
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    EXPECT_EQ(form.StatusForm(), nullptr);
    EXPECT_TRUE(form.TrayIcon()->isVisible());
    return;
  }
  ASSERT_NE(form.StatusForm(), nullptr);
  EXPECT_TRUE(QTest::qWaitForWindowExposed(form.StatusForm()));

  const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
  if (trayer.isEmpty())
    GTEST_SKIP() << "trayer is not installed: the tray's arrival is not tried";
  QProcess panel;
  panel.start(trayer, {QStringLiteral("--edge"), QStringLiteral("top")});
  ASSERT_TRUE(panel.waitForStarted(5000));
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (form.StatusForm() && std::chrono::steady_clock::now() < deadline)
    QTest::qWait(100);
  EXPECT_EQ(form.StatusForm(), nullptr);
  EXPECT_TRUE(form.TrayIcon()->isVisible());
  // The icon has its place in the panel.
  const auto placed = std::chrono::steady_clock::now() + 5s;
  while (!form.TrayIcon()->geometry().isValid() && std::chrono::steady_clock::now() < placed)
    QTest::qWait(100);
  EXPECT_TRUE(form.TrayIcon()->geometry().isValid());
  FForm.reset();
  panel.terminate();
  panel.waitForFinished(5000);
}

TEST_F(MainFormTest, LeftClickOpensTheMenuAtTheCursor) {
  WriteSettingsForNobody(false);
  TMainForm& form = CreateForm();
  emit form.TrayIcon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(form.TrayPopupMenu()->isVisible());
  form.TrayPopupMenu()->hide();
  // Other activations (a double click, the middle button) open nothing.
  emit form.TrayIcon()->activated(QSystemTrayIcon::MiddleClick);
  EXPECT_FALSE(form.TrayPopupMenu()->isVisible());
}

// A tray click takes the activation from a window of ours, and Qt closes
// every popup when the application loses it; under wine that happens after
// the click. The menu waits for it, or opens after half a second should the
// activation stay. Both buttons: Qt opens the context menu itself, which
// closes again with the activation.
TEST_F(MainFormTest, TrayClickWhileAWindowIsActiveOpensTheMenuOnceTheActivationHasGone) {
  WriteSettingsForNobody(false);
  TMainForm& form = CreateForm();
  QWidget other;
  other.resize(200, 100);
  for (const auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context}) {
    SCOPED_TRACE(reason);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    ASSERT_EQ(QGuiApplication::applicationState(), Qt::ApplicationActive);
    emit form.TrayIcon()->activated(reason);
    QTest::qWait(100);
    EXPECT_FALSE(form.TrayPopupMenu()->isVisible());
    // The activation goes, as to the tray (Qt says so; the offscreen
    // platform never takes it): the menu opens at once.
    emit qApp->focusWindowChanged(nullptr);
    EXPECT_TRUE(form.TrayPopupMenu()->isVisible());
    form.TrayPopupMenu()->hide();
  }
  // The activation stays.
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  emit form.TrayIcon()->activated(QSystemTrayIcon::Trigger);
  QTRY_VERIFY_WITH_TIMEOUT(form.TrayPopupMenu()->isVisible(), 2000);
  form.TrayPopupMenu()->hide();
}

TEST_F(MainFormTest, GermanUserSeesTheMenuInGerman) {
  WriteSettingsForNobody(false);
  const test::TLanguageScope german("de_DE", test::GermanLocale());
  TMainForm& form = CreateForm();
  const std::pair<const QAction*, const char*> captions[] = {
      {form.AutoConnectAction(), "&Automatisch verbinden"},
      {form.ConnectAction(), "&Verbinden"},
      {form.SyncAction(), "&Synchronisieren"},
      {form.ShowLayoutAction(), "An&lage"},
      {form.ShowDebugAction(), "&Debug-Fenster"},
      {form.OpenBrowserAction(), "Im Br&owser \xC3\xB6"
                                 "ffnen"},
      {form.OpenSettingsAction(), "&Einstellungen"},
      {form.StartAtLoginAction(), "Beim A&nmelden starten"},
      {form.HelpAction(), "&Hilfe"},
      {form.AboutAction(), "&\xC3\x9C"
                           "ber"},
      {form.CloseAction(), "&Beenden"}};
  for (const auto& [action, caption] : captions)
    EXPECT_EQ(action->text().toStdString(), caption);
  form.ConnectAction()->trigger();
  ASSERT_EQ(FConnectionErrors.size(), 1u);
  EXPECT_EQ(FConnectionErrors[0].Caption, "Verbindungsfehler");
}

// --- Start at login -----------------------------------------------------------

// The entry as another program would see and change it: the autostart file,
// or the Run value (whose previous content the test puts back).
class MainFormStartAtLoginTest : public MainFormTest {
 protected:
  void SetUp() override {
    MainFormTest::SetUp();
#ifdef _WIN32
    if (IsSkipped())
      return;
    FSaved = ReadEntry();
    RemoveEntry();
#endif
  }
  void TearDown() override {
    MainFormTest::TearDown();
#ifdef _WIN32
    RemoveEntry();
    if (!FSaved.empty())
      WriteEntry(FSaved);
#endif
  }

#ifdef _WIN32
  static constexpr const wchar_t* RunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  static std::string ReadEntry() {
    wchar_t buffer[2048];
    DWORD size = sizeof buffer;
    if (RegGetValueW(HKEY_CURRENT_USER, RunKey, L"Trellink", RRF_RT_REG_SZ, nullptr, buffer,
                     &size) != ERROR_SUCCESS)
      return {};
    return PathToUTF8(std::filesystem::path(std::wstring(buffer)));
  }
  static void WriteEntry(const std::string& Value) {
    const std::wstring value = PathFromUTF8(Value).wstring();
    RegSetKeyValueW(HKEY_CURRENT_USER, RunKey, L"Trellink", REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  static void RemoveEntry() {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, RunKey, L"Trellink");
  }
  static void WriteForeignEntry() {
    WriteEntry("\"C:\\Program Files\\Trellink\\trellink.exe\"");
  }
  std::string FSaved;
#else
  static std::string ReadEntry() {
    std::ifstream file(PathFromUTF8(AutostartLocation()));
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  static void RemoveEntry() {
    std::filesystem::remove(PathFromUTF8(AutostartLocation()));
  }
  static void WriteForeignEntry() {
    std::ofstream(PathFromUTF8(AutostartLocation()))
        << "[Desktop Entry]\nType=Application\nName=Trellink\nExec=/opt/trellink/bin/trellink\n";
  }
#endif

  // What the menu shows once it opens.
  static bool Shown(TMainForm& Form) {
    emit Form.TrayPopupMenu()->aboutToShow();
    return Form.StartAtLoginAction()->isChecked();
  }
};

TEST_F(MainFormStartAtLoginTest, TheItemWritesTheEntryAndFollowsChangesMadeElsewhere) {
  WriteSettingsForNobody(false);
  TMainForm& form = CreateForm();
  EXPECT_FALSE(form.StartAtLoginAction()->isChecked());

  form.StartAtLoginAction()->trigger();
  EXPECT_TRUE(form.StartAtLoginAction()->isChecked());
  EXPECT_TRUE(AutostartEnabled(GetExeFileName()));
  EXPECT_NE(ReadEntry().find(GetExeFileName()), std::string::npos) << ReadEntry();
  EXPECT_TRUE(Shown(form));

  // Removed by another tool: off when the menu opens next.
  RemoveEntry();
  EXPECT_FALSE(Shown(form));
  // Another copy's entry counts as off, and on replaces it.
  WriteForeignEntry();
  EXPECT_FALSE(Shown(form));
  form.StartAtLoginAction()->trigger();
  EXPECT_TRUE(form.StartAtLoginAction()->isChecked());
  EXPECT_NE(ReadEntry().find(GetExeFileName()), std::string::npos) << ReadEntry();

  form.StartAtLoginAction()->trigger();
  EXPECT_FALSE(form.StartAtLoginAction()->isChecked());
  EXPECT_EQ(ReadEntry(), "");
  EXPECT_TRUE(FErrorBoxes.Texts.empty());
}

// Every other save writes the whole tree: the id links stay in the file.
TEST_F(MainFormStartAtLoginTest, IdLinksSurviveEveryOtherSave) {
  WriteSettingsForNobody(false);
  {
    TAppSettings settings;
    settings.LoadFromFile(TMainForm::GetSettingsFileName());
    settings.IdLinks()->SetLinks({{"W3", "w3"}, {"sg2", "SG2"}});
    settings.SaveToFile(TMainForm::GetSettingsFileName());
  }
  TMainForm& form = CreateForm();
  const std::vector<TIdLink> links{{"W3", "w3"}, {"sg2", "SG2"}};
  EXPECT_EQ(form.Settings()->IdLinks()->Links(), links);
  form.StartAtLoginAction()->trigger();
  form.AutoConnectAction()->trigger();
  EXPECT_TRUE(ReadSettingsFile()->GeneralSettings()->AutoConnect());
  // Through the settings dialog.
  form.OpenSettingsAction()->trigger();
  form.SettingsForm()->findChild<QLineEdit*>(QStringLiteral("RocHostEdit"))->setText("pi.local");
  form.SettingsForm()->findChild<QPushButton*>(QStringLiteral("OkButton"))->click();
  EXPECT_EQ(ReadSettingsFile()->GeneralSettings()->RocHost(), "pi.local");
  EXPECT_EQ(ReadSettingsFile()->IdLinks()->Links(), links);
  form.StartAtLoginAction()->trigger();
  EXPECT_TRUE(FErrorBoxes.Texts.empty());
}

TEST_F(MainFormStartAtLoginTest, TheStatusWindowFollowsChangesMadeElsewhere) {
  WriteSettingsForNobody(false);
  FakeTrayAvailable = false;
  TMainForm& form = CreateForm();
  ASSERT_NE(form.StatusForm(), nullptr);
  EXPECT_FALSE(form.StartAtLoginAction()->isChecked());
  ASSERT_NO_THROW(SetAutostartEnabled(true, GetExeFileName()));
  // Looked at again with the tray, every few seconds.
  form.CheckTray();
  EXPECT_TRUE(form.StartAtLoginAction()->isChecked());
}

#ifndef _WIN32
TEST_F(MainFormStartAtLoginTest, AnEntryThatCannotBeWrittenIsReportedInTheErrorBox) {
  WriteSettingsForNobody(false);
  TMainForm& form = CreateForm();
  // The autostart folder is a file.
  std::filesystem::create_directories(Path("config"));
  std::ofstream(Path("config/autostart")) << "in the way";
  form.StartAtLoginAction()->trigger();
  ASSERT_EQ(FErrorBoxes.Texts.size(), 1u);
  EXPECT_EQ(FErrorBoxes.Captions[0], "Trellink");
  EXPECT_NE(FErrorBoxes.Texts[0].find(AutostartLocation()), std::string::npos)
      << FErrorBoxes.Texts[0];
  EXPECT_FALSE(form.StartAtLoginAction()->isChecked());
}
#endif

// --- Notifications --------------------------------------------------------------

struct TNotificationCase {
  const char* Label;
  bool ShowNotifications;
  bool Tray;
  size_t Expected;
};

void PrintTo(const TNotificationCase& Case, std::ostream* Out) {
  *Out << Case.Label;
}

class MainFormNotificationTest : public MainFormTest,
                                 public testing::WithParamInterface<TNotificationCase> {
 protected:
  // Lets time pass on the main thread's clock, serving what falls due.
  static void Advance(std::chrono::milliseconds Time) {
    ClockShift += Time;
    MainThread::ProcessQueued();
  }

  std::vector<std::string> FNotices;
};

TEST_P(MainFormNotificationTest, ALossIsToldOnceAndTheReturnOnce) {
  const TNotificationCase& c = GetParam();
  WriteSettingsForFakes(false);
  FakeTrayAvailable = c.Tray;
  TMainForm& form = CreateForm();
  form.SetNotificationFunc([this](const QString& Title, const QString& Text, bool Warning) {
    FNotices.push_back(Title.toStdString() + (Warning ? " ! " : " i ") + Text.toStdString());
  });
  form.Settings()->GeneralSettings()->SetShowNotifications(c.ShowNotifications);
  form.ConnectAction()->trigger();
  ASSERT_EQ(State(), TState::csConnected);
  Advance(10s);

  // Rocrail goes away (it has the connection in hand once the plan request
  // arrived); the next connection check finds it.
  ASSERT_TRUE(FRoc.WaitForReceived(1));
  FRoc.CloseClient();
  ASSERT_TRUE(RunUntil([this] {
    Advance(2s);
    return State() == TState::csDisconnected;
  }));
  EXPECT_TRUE(FNotices.empty());
  Advance(6s);
  Advance(60s);
  const std::string roc = "127.0.0.1:" + std::to_string(FRoc.Port());
  const std::string simulator =
      "127.0.0.1:" + std::to_string(FVXM.CommandPort()) + "/" + std::to_string(FVXM.EventPort());
  std::vector<std::string> expected = {"Trellink ! Lost the connection to Rocrail at " + roc};

  // Back: said once it has held for a few seconds, and once only.
  form.ConnectAction()->trigger();
  ASSERT_EQ(State(), TState::csConnected);
  Advance(6s);
  Advance(60s);
  expected.push_back("Trellink i Connected to Rocrail at " + roc + " and the simulator at " +
                     simulator);
  expected.resize(c.Expected);
  EXPECT_EQ(FNotices, expected);
}

INSTANTIATE_TEST_SUITE_P(Options, MainFormNotificationTest,
                         testing::Values(TNotificationCase{"shown", true, true, 2},
                                         TNotificationCase{"turned off", false, true, 0},
                                         TNotificationCase{"no tray: the window shows the state",
                                                           true, false, 0}));

// Rocrail drops the commands of a client it takes for read-only and says so:
// the tray says it once per connection, in the hint and a notification.
TEST_F(MainFormTest, ARocrailThatTakesTrellinkForReadOnlyIsSaidOnce) {
  FRoc.SetReadOnlyClients(TFakeRocrailServer::TReadOnlyClients::All);
  WriteSettingsForFakes(false);
  TMainForm& form = CreateForm();
  std::vector<std::string> notices;
  form.SetNotificationFunc([&notices](const QString& Title, const QString& Text, bool Warning) {
    notices.push_back(Title.toStdString() + (Warning ? " ! " : " i ") + Text.toStdString());
  });
  form.ConnectAction()->trigger();
  ASSERT_EQ(State(), TState::csConnected);
  ASSERT_TRUE(FRoc.WaitForReceived(1));
  FRoc.SendPlanAnswer("<plan><fblist><fb id=\"fb1\"/></fblist></plan>");
  ASSERT_TRUE(RunUntil([&] { return form.Control()->LayoutSummary(0).Objects == 1; }));
  // Occupied in the simulator: Rocrail drops the report.
  ASSERT_TRUE(FVXM.SendEvent("150;1;fb1"));
  ASSERT_TRUE(RunUntil([&] { return form.Control()->RocReadOnly(); }));
  MainThread::ProcessQueued();
  const std::string said = "Rocrail at 127.0.0.1:" + std::to_string(FRoc.Port()) +
                           " treats Trellink as read-only and drops its commands";
  EXPECT_EQ(form.TrayIcon()->toolTip().toStdString(),
            "Trellink (connected)\nRocrail treats Trellink as read-only (more in the menu)");
  EXPECT_EQ(form.TrayPopupMenu()->actions()[0]->text().toStdString(),
            "Trellink (connected)\n" + said);
  EXPECT_EQ(notices, std::vector<std::string>{"Trellink ! " + said});

  form.ConnectAction()->trigger(); // disconnects
  EXPECT_EQ(form.TrayIcon()->toolTip().toStdString().find("read-only"), std::string::npos);
  EXPECT_EQ(form.TrayPopupMenu()->actions()[0]->text().toStdString().find(said), std::string::npos);
}

TEST_F(MainFormTest, SettingsFileNameUsesTheSystemsSeparators) {
#ifdef _WIN32
  EXPECT_EQ(TMainForm::GetSettingsFileName().find('/'), std::string::npos)
      << TMainForm::GetSettingsFileName();
#else
  EXPECT_EQ(TMainForm::GetSettingsFileName().find('\\'), std::string::npos);
#endif
  EXPECT_EQ(std::filesystem::path(TMainForm::GetSettingsFileName()).filename(), "Settings.xml");
}

} // namespace
// The tray saves its own changes: a page change after one is saved too, not
// refused as if somebody else had changed the file.
TEST_F(MainFormTest, APageChangeAfterATrayChangeIsSaved) {
  WriteSettingsForNobody(false);
  TMainForm& form = CreateForm();
  ASSERT_NE(form.WebService(), nullptr);
  ASSERT_TRUE(form.WebService()->Listening());
  // The tray's own change, saved by the tray.
  form.AutoConnectAction()->trigger();
  ASSERT_TRUE(ReadSettingsFile()->GeneralSettings()->AutoConnect());
  ASSERT_NO_FATAL_FAILURE(Login());
  const test::THttpAnswer answer = Post("/api/auto-connect", R"({"on":false})");
  const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(answer.Body)).object();
  EXPECT_TRUE(json.value("ok").toBool(false)) << answer.Status << " " << answer.Body;
  EXPECT_FALSE(ReadSettingsFile()->GeneralSettings()->AutoConnect());
}

} // namespace trellink
