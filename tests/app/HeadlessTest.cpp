// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge without a window: its state lines against the fake peers, with
// the peers' addresses and which link was lost, and no repeated line for
// attempts that keep failing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/Headless.h"
#include "app/LinkTexts.h"
#include "app/SettingsFile.h"
#include "app/Translation.h"
#include "app/WebService.h"
#include "bridge/RocControl.h"
#include "bridge/RocTrafficLog.h"
#include "foundation/MainThread.h"
#include "foundation/Utils.Platform.h"
#include "settings/AppSettings.h"
#include "tests/app/AppTestSupport.h"
#include "tests/fakes/FakeRocrailServer.h"
#include "tests/fakes/FakeSimulator.h"

namespace trellink {
namespace {

using namespace std::chrono_literals;

// The controller's check runs on this clock; tests move it on by hand.
MainThread::TClock::time_point ClockNow = MainThread::TClock::now();
MainThread::TClock::time_point TestNow() {
  return ClockNow;
}

TEST(LayoutSummaryLine, NamesTenOfEachProblemThenHowManyMore) {
  TRocLayoutSummary summary;
  summary.Objects = 214;
  summary.NotConfirmedByVXM = 12;
  for (int i = 0; i < 10; ++i)
    summary.NotConfirmedByVXMIds.push_back("w" + std::to_string(i));
  summary.NotConfirmedByRoc = 1;
  summary.NotConfirmedByRocIds = {"fb1"};
  EXPECT_EQ(LayoutSummaryLine(summary).toStdString(),
            "Plan pushed: 214 objects, 13 not confirmed, 0 unknown ids from the simulator; "
            "not confirmed by the simulator: w0, w1, w2, w3, w4, w5, w6, w7, w8, w9 and 2 more; "
            "not confirmed by Rocrail: fb1");
  EXPECT_EQ(LayoutSummaryLine(TRocLayoutSummary{}).toStdString(),
            "Plan pushed: 0 objects, 0 not confirmed, 0 unknown ids from the simulator");
}

TEST(LayoutSummaryLine, SaysHowToLinkASuggestedPair) {
  TRocLayoutSummary summary;
  summary.Objects = 3;
  summary.NotConfirmedByVXM = 1;
  summary.NotConfirmedByVXMIds = {"w3"};
  summary.UnknownIds = 1;
  summary.UnknownIdList = {"W3"};
  summary.Suggestions = {{"w3", "W3"}};
  EXPECT_EQ(LayoutSummaryLine(summary).toStdString(),
            "Plan pushed: 3 objects, 1 not confirmed, 1 unknown id from the simulator; "
            "not confirmed by the simulator: w3; unknown ids from the simulator: W3; "
            "W3 from the simulator is probably w3: link them on the web page, or add <id_link "
            "rocrail=\"w3\" "
            "simulator=\"W3\"/> to <id_links> after <general_settings> in the settings file");
}

// What a failure of the simulator says of Rocrail: what its check found, and
// when (the same line on every retry that reports it), or that it is not
// tried; in English and in German.
TEST(ConnectFailureLine, SaysWhatIsKnownOfRocrail) {
  using TControl = TRocControl;
  TGeneralSettings settings;
  settings.SetRocHost("192.0.2.7");
  settings.SetRocPort(8051);
  settings.SetVXMHost("192.0.2.8");
  settings.SetVXMCommandPort(31285);
  settings.SetVXMEventPort(31286);
  const std::chrono::system_clock::time_point at{std::chrono::seconds(1'700'000'000)};
  // A check of another day carries its date.
  const std::string time = QDateTime::fromSecsSinceEpoch(1'700'000'000)
                               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                               .toStdString();
  const std::string refused = "Connection refused";
  struct TCase {
    TControl::TConnectFailure Failure;
    std::string English, German;
  };
  const std::string vxm = "192.0.2.8:31285/31286: " + refused;
  const std::string roc = "192.0.2.7:8051";
  const TCase cases[] = {
      {{TControl::TPeer::VXM, refused, TControl::TRocCheck::Answered, "", at},
       "Could not connect to the simulator at " + vxm + " (Rocrail at " + roc +
           " answered when checked at " + time + ")",
       "Keine Verbindung zum Simulator auf " + vxm + " (Rocrail auf " + roc +
           " antwortete bei der Pr\xC3\xBC"
           "fung um " +
           time + ")"},
      {{TControl::TPeer::VXM, refused, TControl::TRocCheck::Failed, refused, at},
       "Could not connect to the simulator at " + vxm + ", nor to Rocrail at " + roc + ": " +
           refused + " (checked at " + time + ")",
       "Keine Verbindung zum Simulator auf " + vxm + ", und auch nicht zu Rocrail auf " + roc +
           ": " + refused +
           " (gepr\xC3\xBC"
           "ft um " +
           time + ")"},
      // The settings alone tell: no time.
      {{TControl::TPeer::VXM, refused, TControl::TRocCheck::Failed, "Port out of range", {}},
       "Could not connect to the simulator at " + vxm + ", nor to Rocrail at " + roc +
           ": Port out of range",
       "Keine Verbindung zum Simulator auf " + vxm + ", und auch nicht zu Rocrail auf " + roc +
           ": Port out of range"},
      {{TControl::TPeer::VXM, refused, TControl::TRocCheck::NotTried, "", {}},
       "Could not connect to the simulator at " + vxm + " (Rocrail at " + roc +
           " is not tried while the simulator cannot be reached)",
       "Keine Verbindung zum Simulator auf " + vxm + " (eine Verbindung zu Rocrail auf " + roc +
           " wird nicht versucht, solange der Simulator nicht erreichbar ist)"},
      {{TControl::TPeer::Roc, refused, TControl::TRocCheck::NotTried, "", {}},
       "Could not connect to Rocrail at " + roc + ": " + refused,
       "Keine Verbindung zu Rocrail auf " + roc + ": " + refused},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ConnectFailureText(settings, c.Failure).toStdString(), c.English);
  InitTranslation("de_DE", std::string());
  for (const TCase& c : cases)
    EXPECT_EQ(ConnectFailureText(settings, c.Failure).toStdString(), c.German);
  InitTranslation("en_US", std::string());

  // Today's: the time alone.
  const auto now = std::chrono::system_clock::now();
  const std::string today =
      QDateTime::fromMSecsSinceEpoch(
          std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count())
          .toString(QStringLiteral("HH:mm:ss"))
          .toStdString();
  const std::string line = ConnectFailureText(settings, {TControl::TPeer::VXM, refused,
                                                         TControl::TRocCheck::Answered, "", now})
                               .toStdString();
  EXPECT_TRUE(line.ends_with("answered when checked at " + today + ")")) << line;
}

// A suggestion that would not take effect where it says is not made: the
// links that name either id are to be replaced, or removed; the markup is
// escaped, so that pasting it keeps the file readable.
TEST(LayoutSummaryLine, ASuggestionAccountsForTheLinksThatExist) {
  TRocLayoutSummary summary;
  summary.Objects = 3;
  summary.Suggestions = {{"w3", "W3"}};
  const std::string prefix =
      "Plan pushed: 3 objects, 0 not confirmed, 0 unknown ids from the simulator; ";
  struct TCase {
    std::vector<TIdLink> Links;
    const char* Said;
  };
  for (const TCase& c : {
           TCase{{{"sg2", "SG2"}},
                 "W3 from the simulator is probably w3: link them on the web page, or add <id_link "
                 "rocrail=\"w3\" "
                 "simulator=\"W3\"/> to <id_links> after <general_settings> in the settings "
                 "file"},
           TCase{{{"w3", "sw1"}},
                 "W3 from the simulator is probably w3: remove <id_link rocrail=\"w3\" "
                 "simulator=\"sw1\"/> on the web page and link them there, or replace <id_link "
                 "rocrail=\"w3\" "
                 "simulator=\"sw1\"/> by <id_link rocrail=\"w3\" simulator=\"W3\"/> in "
                 "<id_links> in the settings file"},
           TCase{{{"w3", "sw1"}, {"x", "W3"}},
                 "W3 from the simulator is probably w3: remove <id_link rocrail=\"w3\" "
                 "simulator=\"sw1\"/>, <id_link rocrail=\"x\" simulator=\"W3\"/> on the web "
                 "page and link them there, or replace <id_link rocrail=\"w3\" "
                 "simulator=\"sw1\"/>, <id_link rocrail=\"x\" simulator=\"W3\"/> by "
                 "<id_link rocrail=\"w3\" simulator=\"W3\"/> in <id_links> in the settings "
                 "file"},
           TCase{{{"x", "W3"}, {"w3", "W3"}},
                 "W3 from the simulator is probably w3: remove <id_link rocrail=\"x\" "
                 "simulator=\"W3\"/> on the web page, or from <id_links> in the settings file"},
       }) {
    SCOPED_TRACE(c.Said);
    EXPECT_EQ(LayoutSummaryLine(summary, true, c.Links).toStdString(), prefix + c.Said);
  }
  // The link is there alone: its own line says why it does not hold.
  EXPECT_EQ(LayoutSummaryLine(summary, true, {{"w3", "W3"}}).toStdString(),
            prefix.substr(0, prefix.size() - 2));

  summary.Suggestions = {{"s\"1", "S\"1"}};
  EXPECT_EQ(LayoutSummaryLine(summary).toStdString(),
            prefix + "S\"1 from the simulator is probably s\"1: link them on the web page, or add "
                     "<id_link rocrail=\"s&quot;1\" "
                     "simulator=\"S&quot;1\"/> to <id_links> after <general_settings> in the "
                     "settings file");
}

TEST(PeerAddress, HostAndPort) {
  EXPECT_EQ(FormatPeerAddress("pi.local", 8051), "pi.local:8051");
  EXPECT_EQ(FormatPeerAddress("192.0.2.7", 31285), "192.0.2.7:31285");
  EXPECT_EQ(FormatPeerAddress("::1", 8051), "[::1]:8051");
}

class HeadlessBridge : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FTemp.isValid());
    MainThread::SetClock(&TestNow);
  }
  void TearDown() override {
    FBridge.reset();
    MainThread::SetClock(nullptr);
    MainThread::ProcessQueued();
  }

  std::string SettingsFile() const { return FTemp.filePath("Settings.xml").toStdString(); }

  void WriteSettings(int32_t RocPort, int32_t CommandPort, int32_t EventPort,
                     const std::string& VXMHost = "127.0.0.1",
                     const std::vector<TIdLink>& Links = {}) {
    TAppSettings settings;
    settings.IdLinks()->SetLinks(Links);
    TGeneralSettings* general = settings.GeneralSettings();
    // Off in the file: the headless bridge connects all the same.
    general->SetAutoConnect(false);
    general->SetRocHost("127.0.0.1");
    general->SetRocPort(RocPort);
    general->SetVXMHost(VXMHost);
    general->SetVXMCommandPort(CommandPort);
    general->SetVXMEventPort(EventPort);
    // The web page's line has a test of its own.
    settings.WebPageSettings()->SetEnabled(WebPage);
    settings.WebPageSettings()->SetListen(WebListen);
    settings.SaveToFile(SettingsFile());
  }
  bool WebPage = false;
  std::string WebListen = "loopback";

  void Start(bool ShowKey = false) {
    FBridge = std::make_unique<THeadlessBridge>(
        SettingsFile(), [this](const std::string& Line) { FLines.push_back(Line); }, ShowKey);
  }

  bool RunUntil(const std::function<bool()>& Done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    MainThread::ProcessUntil([&] { return Done() || std::chrono::steady_clock::now() > deadline; });
    return Done();
  }
  TRocConnectionState State() const { return FBridge->Control()->ConnectionState(); }
  // Runs the main thread's work and Qt's timers, on the real clock, until
  // Done or For has passed; returns Done.
  bool RunFor(std::chrono::milliseconds For, const std::function<bool()>& Done) {
    const auto deadline = std::chrono::steady_clock::now() + For;
    while (!Done() && std::chrono::steady_clock::now() < deadline) {
      MainThread::ProcessQueued();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(5ms);
    }
    return Done();
  }
  // The next periodic check.
  void NextCheck() {
    ClockNow += std::chrono::milliseconds(RocConnectionCheckInterval);
    MainThread::ProcessQueued();
  }

  QTemporaryDir FTemp;
  std::vector<std::string> FLines;
  std::unique_ptr<THeadlessBridge> FBridge;
};

TEST_F(HeadlessBridge, WritesTheWebPagesAddressOrWhyItDoesNotListen) {
  TFakeRocrailServer roc;
  TFakeSimulator simulator;
  WebPage = true;
  WriteSettings(roc.Port(), simulator.CommandPort(), simulator.EventPort());
  Start();
  ASSERT_NE(FBridge->WebService(), nullptr);
  const std::string plain =
      "http://127.0.0.1:" + std::to_string(FBridge->WebService()->Port()) + "/";
  const std::string address = plain + "?token=" + FBridge->WebService()->Secret();
  // The lines may go to a journal that others read: the key is only in a
  // file of the user's alone, which the line names.
  const std::string file = QDir::toNativeSeparators(FTemp.filePath("WebPage.html")).toStdString();
  EXPECT_NE(std::find(FLines.begin(), FLines.end(),
                      "Web page: " + plain +
                          " — the address with its key for this computer is in " + file +
                          ", readable by you alone"),
            FLines.end());
  for (const std::string& line : FLines)
    EXPECT_EQ(line.find(FBridge->WebService()->Secret()), std::string::npos) << line;
  // Read and closed again: Windows lets nobody replace a file held open.
  {
    QFile page(FTemp.filePath("WebPage.html"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    EXPECT_NE(page.readAll().toStdString().find("url=" + address + "\""), std::string::npos);
    EXPECT_TRUE(test::OwnerOnly(page));
    // The secret is kept beside the settings file, for the next start.
    QFile secret(FTemp.filePath("WebSecret"));
    ASSERT_TRUE(secret.open(QIODevice::ReadOnly));
    EXPECT_EQ(secret.readAll().trimmed().toStdString(), FBridge->WebService()->Secret());
  }
  FBridge.reset();

  // Started by hand (a terminal), the line holds the key as well.
  FLines.clear();
  Start(true);
  EXPECT_NE(
      std::find(FLines.begin(), FLines.end(),
                "Web page: " + FBridge->WebService()->OpenAddress() + " (also in " + file + ")"),
      FLines.end())
      << testing::PrintToString(FLines);
  FBridge.reset();

  // The file cannot be written (a folder stands in its place): the line says
  // why, naming the file as the user writes paths, whatever separators the
  // settings file's name had (on Windows, QTemporaryDir's have "/").
  FLines.clear();
  ASSERT_TRUE(QDir(FTemp.path()).mkpath(QStringLiteral("WebPage.html/x")));
  Start();
  const std::string unwritten =
      "Web page: " + plain.substr(0, plain.rfind(':') + 1) +
      std::to_string(FBridge->WebService()->Port()) +
      "/ (the address with its key could not be written: Cannot write \"" + file + "\": ";
  EXPECT_NE(std::find_if(FLines.begin(), FLines.end(),
                         [&](const std::string& Line) { return Line.rfind(unwritten, 0) == 0; }),
            FLines.end())
      << unwritten << "\n"
      << testing::PrintToString(FLines);
  FBridge.reset();
  ASSERT_TRUE(QDir(FTemp.filePath("WebPage.html")).removeRecursively());

  // Beyond loopback without a password it does not listen, and says so.
  FLines.clear();
  WebListen = "any";
  WriteSettings(roc.Port(), simulator.CommandPort(), simulator.EventPort());
  Start();
  EXPECT_FALSE(FBridge->WebService()->Listening());
  EXPECT_NE(std::find(FLines.begin(), FLines.end(),
                      "The web page listens beyond this computer only with a password: set one, "
                      "or listen on loopback."),
            FLines.end());
}

TEST_F(HeadlessBridge, ReportsEachStateWithThePeersAndWhichLinkWasLost) {
  TFakeRocrailServer roc;
  TFakeSimulator simulator;
  WriteSettings(roc.Port(), simulator.CommandPort(), simulator.EventPort());
  Start();
  ASSERT_TRUE(RunUntil([this] { return State() == TRocConnectionState::csConnected; }));
  const std::string rocAddress = "127.0.0.1:" + std::to_string(roc.Port());
  const std::string simulatorAddress = "127.0.0.1:" + std::to_string(simulator.CommandPort()) +
                                       "/" + std::to_string(simulator.EventPort());
  const std::string peers =
      "Rocrail at " + rocAddress + " and the simulator at " + simulatorAddress;
  EXPECT_EQ(FLines, (std::vector<std::string>{"Connecting to " + peers, "Connected to " + peers}));

  // Rocrail goes away: the check names it, then the next attempt starts.
  FLines.clear();
  // The server has the connection in hand once the plan request arrived.
  ASSERT_TRUE(roc.WaitForReceived(1, 10s));
  roc.CloseClient();
  ASSERT_TRUE(RunUntil([&] {
    NextCheck();
    return FLines.size() >= 2;
  }));
  EXPECT_EQ(FLines[0], "Lost the connection to Rocrail at " + rocAddress);
  EXPECT_EQ(FLines[1], "Connecting to " + peers);
  ASSERT_TRUE(RunUntil([this] { return State() == TRocConnectionState::csConnected; }));

  // Then the simulator.
  FLines.clear();
  ASSERT_TRUE(simulator.WaitForConnections(2, 2, 10s));
  simulator.CloseCommandChannel();
  simulator.CloseEventChannel();
  ASSERT_TRUE(RunUntil([&] {
    NextCheck();
    return !FLines.empty();
  }));
  EXPECT_EQ(FLines[0], "Lost the connection to the simulator at " + simulatorAddress);
  ASSERT_TRUE(RunUntil([this] { return State() == TRocConnectionState::csConnected; }));

  // Stopping says so as the last line.
  FLines.clear();
  FBridge.reset();
  EXPECT_EQ(FLines, std::vector<std::string>{"Disconnected from " + peers});
}

// Without a file it runs on the defaults, and says so first, with where the
// file belongs: only a change on the web page would write it.
TEST_F(HeadlessBridge, WithoutASettingsFileSaysThatTheDefaultsRun) {
  Start();
  ASSERT_FALSE(FLines.empty());
  EXPECT_EQ(FLines[0], "There is no settings file \"" + SettingsFile() +
                           "\": Trellink runs on the defaults, Rocrail at localhost:8051 and the "
                           "simulator at localhost:31285/31286. Without a window it writes the "
                           "file when settings are changed on its web page; or put a file in its "
                           "place (saved by Trellink with a window, or written by hand as the "
                           "help page shows) and start it again.");
  // Nothing but a change on the web page writes it.
  EXPECT_EQ(FBridge->SettingsFile().SaveProblem(), "");
  FBridge.reset();
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

// The web page saves what it changed; auto connect, on for this run only,
// is saved as the file had it until it is turned off on the page.
TEST_F(HeadlessBridge, SavesWhatTheWebPageChangesAndAutoConnectAsTheFileHadIt) {
  TFakeRocrailServer roc;
  TFakeSimulator simulator;
  WriteSettings(roc.Port(), simulator.CommandPort(), simulator.EventPort());
  Start();
  TGeneralSettings& general = *FBridge->Settings()->GeneralSettings();
  ASSERT_TRUE(general.AutoConnect());
  const auto saved = [this] {
    TAppSettings settings;
    settings.LoadFromFile(SettingsFile());
    return std::make_pair(settings.GeneralSettings()->AutoConnect(),
                          settings.GeneralSettings()->VXMHost());
  };
  general.SetVXMHost("localhost");
  FBridge->SaveSettingsNow();
  EXPECT_EQ(saved(), std::make_pair(false, std::string("localhost")));
  EXPECT_TRUE(general.AutoConnect());

  general.SetAutoConnect(false);
  FBridge->SaveSettingsNow();
  EXPECT_EQ(saved().first, false);
  general.SetAutoConnect(true);
  FBridge->SaveSettingsNow();
  EXPECT_EQ(saved().first, true);
}

TEST_F(HeadlessBridge, UsesTheLinksOfTheSettingsFileAndSaysWhichItSkipped) {
  TFakeRocrailServer roc;
  TFakeSimulator simulator;
  WriteSettings(roc.Port(), simulator.CommandPort(), simulator.EventPort());
  std::string text;
  {
    std::ifstream in(SettingsFile(), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string end = "</general_settings>";
  text.insert(
      text.find(end) + end.size(),
      R"(<id_links><id_link rocrail="w3"/><id_link rocrail="w3" simulator="W3"/></id_links>)");
  std::ofstream(SettingsFile(), std::ios::binary) << text;
  Start();
  ASSERT_FALSE(FLines.empty());
  EXPECT_EQ(FLines[0], "An id link in the settings file lacks its Rocrail or simulator id and was "
                       "skipped: <id_link rocrail=\"w3\"/>");
  ASSERT_TRUE(RunUntil([this] { return State() == TRocConnectionState::csConnected; }));
  ASSERT_TRUE(roc.WaitForReceived(1, 10s));
  roc.SendPlanAnswer("<plan><swlist><sw id=\"w3\" state=\"turnout\"/></swlist></plan>");
  ASSERT_TRUE(simulator.WaitForCommands(1));
  EXPECT_EQ(simulator.Commands(), std::vector<std::string>{"305;W3;0"});
}

TEST_F(HeadlessBridge, SaysLinkElementsThatStandWhereTheyAreNotRead) {
  TFakeRocrailServer roc;
  TFakeSimulator simulator;
  WriteSettings(roc.Port(), simulator.CommandPort(), simulator.EventPort());
  std::string text;
  {
    std::ifstream in(SettingsFile(), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::string end = "</general_settings>";
  text.insert(text.find(end), R"(<id_links><id_link rocrail="w1" simulator="W1"/></id_links>)");
  text.insert(text.find(end) + end.size(), R"(<id_link rocrail="w3" simulator="W3"/>)");
  std::ofstream(SettingsFile(), std::ios::binary) << text;
  Start();
  ASSERT_FALSE(FLines.empty());
  EXPECT_EQ(FLines[0], "The settings file holds <id_links> inside <general_settings>, where its "
                       "links are not read. Move it out of <general_settings>, directly inside "
                       "<settings> after </general_settings>.\n"
                       "An id link in the settings file stands inside <settings>, where it is not "
                       "read: <id_link rocrail=\"w3\" simulator=\"W3\"/>. Move it into <id_links>, "
                       "which stands directly inside <settings>.");
}

TEST_F(HeadlessBridge, APlanIsSummedUpTwoSecondsAfterItWasPushed) {
  TFakeRocrailServer roc;
  TFakeSimulator simulator;
  WriteSettings(roc.Port(), simulator.CommandPort(), simulator.EventPort());
  Start();
  ASSERT_TRUE(RunUntil([this] { return State() == TRocConnectionState::csConnected; }));
  ASSERT_TRUE(roc.WaitForReceived(1, 10s));
  FLines.clear();
  roc.SendPlanAnswer("<plan><swlist><sw id=\"w1\"/><sw id=\"w3\"/></swlist></plan>");
  ASSERT_TRUE(simulator.WaitForCommands(2));
  // The simulator knows w3 as W3.
  ASSERT_TRUE(simulator.SendEvent("100;w1;1"));
  ASSERT_TRUE(simulator.SendEvent("100;W3;0"));
  // The line waits for the summary's timer, on the real clock.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (FLines.empty() && std::chrono::steady_clock::now() < deadline) {
    MainThread::ProcessQueued();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(FLines, std::vector<std::string>{
                        "Plan pushed: 2 objects, 1 not confirmed, 1 unknown id from the simulator; "
                        "not confirmed by the simulator: w3; unknown ids from the simulator: W3; "
                        "W3 from the simulator is probably w3: link them on the web page, or add "
                        "<id_link rocrail=\"w3\" "
                        "simulator=\"W3\"/> to <id_links> after <general_settings> in the "
                        "settings file"});
}

TEST_F(HeadlessBridge, KeepsTheTrafficOfTheWholeRunWithoutAWindow) {
  TFakeRocrailServer roc;
  TFakeSimulator simulator;
  WriteSettings(roc.Port(), simulator.CommandPort(), simulator.EventPort());
  Start();
  ASSERT_NE(FBridge->TrafficLog(), nullptr);
  EXPECT_EQ(FBridge->TrafficLog()->Control(), FBridge->Control());
  ASSERT_TRUE(RunUntil([this] { return State() == TRocConnectionState::csConnected; }));
  ASSERT_TRUE(roc.WaitForReceived(1, 10s));
  roc.SendPlanAnswer("<plan><swlist><sw id=\"w1\"/></swlist></plan>");
  ASSERT_TRUE(simulator.WaitForCommands(1));
  ASSERT_TRUE(simulator.SendEvent("100;w1;1"));
  // Both sides' lines, as the debug window would show them.
  bool plan = false, event = false;
  ASSERT_TRUE(RunUntil([&] {
    uint64_t dropped = 0;
    for (const TRocTrafficLine& line : FBridge->TrafficLog()->Since(0, 1000, dropped)) {
      plan = plan || (line.Side == TRocTrafficSide::tsRocrail && line.Text.starts_with("<plan>\n"));
      event = event || (line.Side == TRocTrafficSide::tsSimulator && line.Text == "100;w1;1");
    }
    return plan && event;
  }));
}

// As seen against a real Rocrail: w3 linked to another Rocrail switch, and
// links to an id the plan lacks and two for sw1. Each is said on a
// line of its own after the plan's, with why and what to do, and the
// suggestion for w3 replaces the links in its way.
TEST_F(HeadlessBridge, LinksThatDoNotHoldAreSaidAfterThePlan) {
  TFakeRocrailServer roc;
  TFakeSimulator simulator;
  WriteSettings(roc.Port(), simulator.CommandPort(), simulator.EventPort(), "127.0.0.1",
                {{"w3", "sw1"}, {"ghost", "G1"}, {"sw1", "SW1"}, {"sw1", "SW 1"}});
  Start();
  ASSERT_TRUE(RunUntil([this] { return State() == TRocConnectionState::csConnected; }));
  ASSERT_TRUE(roc.WaitForReceived(1, 10s));
  FLines.clear();
  roc.SendPlanAnswer("<plan><swlist><sw id=\"w3\"/><sw id=\"sw1\"/></swlist></plan>");
  ASSERT_TRUE(simulator.WaitForCommands(2));
  ASSERT_TRUE(simulator.SendEvent("100;SW1;1"));
  ASSERT_TRUE(simulator.SendEvent("100;W3;0"));
  ASSERT_TRUE(RunFor(10s, [this] { return FLines.size() >= 4; }));
  EXPECT_EQ(
      FLines,
      (std::vector<std::string>{
          "Plan pushed: 2 objects, 1 not confirmed, 1 unknown id from the "
          "simulator; not confirmed by the simulator: w3; unknown ids from the "
          "simulator: W3; W3 from the simulator is probably w3: remove <id_link rocrail=\"w3\" "
          "simulator=\"sw1\"/> on the web page and link them there, or replace <id_link "
          "rocrail=\"w3\" simulator=\"sw1\"/> by <id_link rocrail=\"w3\" "
          "simulator=\"W3\"/> in <id_links> in the settings file",
          "The id link <id_link rocrail=\"w3\" simulator=\"sw1\"/> in the settings "
          "file does not hold: Rocrail's plan holds sw1 as an object of its own, "
          "which keeps that id: link w3 to another simulator id or remove this link",
          "The id link <id_link rocrail=\"ghost\" simulator=\"G1\"/> in the "
          "settings file does not hold: Rocrail's plan holds no object ghost: "
          "correct the Rocrail id or remove this link",
          "The id link <id_link rocrail=\"sw1\" simulator=\"SW 1\"/> in the "
          "settings file does not hold: an earlier link names sw1 as well (with the "
          "simulator's SW1): remove one of the two links"}));

  // A change of the links says what newly does not hold, and only that.
  FLines.clear();
  std::vector<TIdLink> links = FBridge->Settings()->IdLinks()->Links();
  links.push_back({"w9", "W9"});
  FBridge->Settings()->IdLinks()->SetLinks(links);
  EXPECT_EQ(FLines, (std::vector<std::string>{
                        "The id link <id_link rocrail=\"w9\" simulator=\"W9\"/> in the "
                        "settings file does not hold: Rocrail's plan holds no object w9: correct "
                        "the Rocrail id or remove this link"}));
}

TEST_F(HeadlessBridge, AttemptsThatKeepFailingAreReportedOnce) {
  uint16_t port;
  {
    TFakeRocrailServer closed;
    port = closed.Port();
  }
  WriteSettings(port, port, port);
  Start();
  for (int attempt = 0; attempt < 3; ++attempt) {
    ASSERT_TRUE(RunUntil([this] { return State() == TRocConnectionState::csDisconnected; }));
    NextCheck();
  }
  ASSERT_TRUE(RunUntil([this] { return State() == TRocConnectionState::csDisconnected; }));
  ASSERT_EQ(FLines.size(), 2u);
  EXPECT_EQ(FLines[0].rfind("Connecting to Rocrail at 127.0.0.1:", 0), 0u) << FLines[0];
  // The peer that failed (the simulator is tried first), its address and why.
  const std::string simulator = "127.0.0.1:" + std::to_string(port) + "/" + std::to_string(port);
  EXPECT_EQ(FLines[1].rfind("Could not connect to the simulator at " + simulator + ": ", 0), 0u)
      << FLines[1];
  // Rocrail, tried all the same, is down too.
  EXPECT_NE(FLines[1].find(", nor to Rocrail at 127.0.0.1:" + std::to_string(port) + ": "),
            std::string::npos)
      << FLines[1];
  EXPECT_NE(FLines[1].find("; trying again every 2 seconds"), std::string::npos) << FLines[1];
}

// A scoped IPv6 host holds a "%2" of its own, which must not take the number
// of seconds.
TEST_F(HeadlessBridge, AFailureLineKeepsTheHostAsWritten) {
  // Both ports refused before any connect: nothing touches the network.
  WriteSettings(70000, 70000, 70000, "fe80::1%2");
  Start();
  ASSERT_TRUE(RunUntil([this] { return FLines.size() >= 2; }));
  EXPECT_EQ(FLines[1], "Could not connect to the simulator at [fe80::1%2]:70000/70000: Port out of "
                       "range, nor to Rocrail at 127.0.0.1:70000: Port out of range; trying "
                       "again every 2 seconds");
}

// The statuses count time on the tick counter; the plan's line waits until
// a command unanswered counts as not confirmed there, however early a timer
// fires.
TEST_F(HeadlessBridge, ThePlanLineWaitsForTheConfirmTimeOnTheTickCounter) {
  static std::atomic<uint32_t> ticks{500'000};
  SetTickCountSource([] { return ticks.load(); });
  TFakeRocrailServer roc;
  TFakeSimulator simulator;
  WriteSettings(roc.Port(), simulator.CommandPort(), simulator.EventPort());
  Start();
  ASSERT_TRUE(RunUntil([this] { return State() == TRocConnectionState::csConnected; }));
  ASSERT_TRUE(roc.WaitForReceived(1, 10s));
  FLines.clear();
  roc.SendPlanAnswer("<plan><swlist><sw id=\"w3\"/></swlist></plan>");
  ASSERT_TRUE(simulator.WaitForCommands(1));
  ASSERT_TRUE(simulator.SendEvent("100;W3;0"));
  // Well past the timer's own delay, but no time has passed for the statuses.
  EXPECT_FALSE(RunFor(std::chrono::milliseconds(THeadlessBridge::SummaryDelay + 500), [this] {
    return !FLines.empty();
  })) << FLines.front();
  ticks += RocConfirmTimeout + 1;
  EXPECT_TRUE(RunFor(10s, [this] { return !FLines.empty(); }));
  SetTickCountSource(nullptr);
  EXPECT_EQ(FLines, std::vector<std::string>{
                        "Plan pushed: 1 object, 1 not confirmed, 1 unknown id from the simulator; "
                        "not confirmed by the simulator: w3; unknown ids from the simulator: W3; "
                        "W3 from the simulator is probably w3: link them on the web page, or add "
                        "<id_link rocrail=\"w3\" "
                        "simulator=\"W3\"/> to <id_links> after <general_settings> in the "
                        "settings file"});
}

// An object the simulator never confirmed stays so through the commands
// that follow: no "Layout now" line while nothing really changes, and one
// when it does.
TEST_F(HeadlessBridge, ALayoutLineComesOnlyWhenTheSetReallyChanges) {
  static std::atomic<uint32_t> ticks{500'000};
  SetTickCountSource([] { return ticks.load(); });
  TFakeRocrailServer roc;
  TFakeSimulator simulator;
  WriteSettings(roc.Port(), simulator.CommandPort(), simulator.EventPort());
  Start();
  ASSERT_TRUE(RunUntil([this] { return State() == TRocConnectionState::csConnected; }));
  ASSERT_TRUE(roc.WaitForReceived(1, 10s));
  roc.SendPlanAnswer("<plan><swlist><sw id=\"w3\" state=\"straight\"/></swlist></plan>");
  ASSERT_TRUE(simulator.WaitForCommands(1));
  ASSERT_TRUE(simulator.SendEvent("100;W3;0"));
  // The plan's line waits for the statuses' clock, which stands still.
  ASSERT_FALSE(RunFor(std::chrono::milliseconds(THeadlessBridge::SummaryDelay + 500),
                      [this] { return FLines.size() > 2; }));
  ticks += RocConfirmTimeout + 1;
  ASSERT_TRUE(
      RunFor(10s, [this] { return !FLines.empty() && FLines.back().starts_with("Plan pushed"); }));
  EXPECT_EQ(FLines.back().rfind("Plan pushed: 1 object, 1 not confirmed", 0), 0u) << FLines.back();
  FLines.clear();

  // Rocrail moves the switch twice; the simulator answers neither.
  for (const char* state : {"turnout", "straight"}) {
    // Counted before the message goes: its command may come at once.
    const size_t sent = simulator.Commands().size();
    roc.SendMessage(std::string("<sw id=\"w3\" state=\"") + state + "\"/>");
    ASSERT_TRUE(simulator.WaitForCommands(sent + 1));
    EXPECT_FALSE(RunFor(std::chrono::milliseconds(THeadlessBridge::WatchInterval + 300), [this] {
      return !FLines.empty();
    })) << FLines.front();
  }

  // Its report confirms it: that is a change, said once.
  ASSERT_TRUE(simulator.SendEvent("100;w3;1"));
  ASSERT_TRUE(RunFor(10s, [this] { return !FLines.empty(); }));
  SetTickCountSource(nullptr);
  EXPECT_EQ(FLines, std::vector<std::string>{
                        "Layout now: 1 object, 0 not confirmed, 1 unknown id from the simulator; "
                        "unknown ids from the simulator: W3"});
}

// An id the simulator reports after the plan's line is said, with the link
// it most likely needs, once.
TEST_F(HeadlessBridge, AnUnknownIdReportedLaterIsSaidWithItsSuggestion) {
  static std::atomic<uint32_t> ticks{500'000};
  SetTickCountSource([] { return ticks.load(); });
  TFakeRocrailServer roc;
  TFakeSimulator simulator;
  WriteSettings(roc.Port(), simulator.CommandPort(), simulator.EventPort());
  Start();
  ASSERT_TRUE(RunUntil([this] { return State() == TRocConnectionState::csConnected; }));
  ASSERT_TRUE(roc.WaitForReceived(1, 10s));
  roc.SendPlanAnswer("<plan><swlist><sw id=\"w3\" state=\"straight\"/>"
                     "<sw id=\"w4\" state=\"straight\"/></swlist></plan>");
  ASSERT_TRUE(simulator.WaitForCommands(2));
  // w4 answers, w3 never does: the simulator knows it by another id.
  ASSERT_TRUE(simulator.SendEvent("100;w4;0"));
  // The plan's line waits for the statuses' clock, which stands still.
  ASSERT_FALSE(RunFor(std::chrono::milliseconds(THeadlessBridge::SummaryDelay + 500),
                      [this] { return FLines.size() > 2; }));
  ticks += RocConfirmTimeout + 1;
  ASSERT_TRUE(
      RunFor(10s, [this] { return !FLines.empty() && FLines.back().starts_with("Plan pushed"); }));
  EXPECT_EQ(FLines.back().rfind("Plan pushed: 2 objects, 1 not confirmed, 0 unknown ids", 0), 0u)
      << FLines.back();
  FLines.clear();

  ASSERT_TRUE(simulator.SendEvent("100;W3;1"));
  ASSERT_TRUE(RunFor(10s, [this] { return !FLines.empty(); }));
  SetTickCountSource(nullptr);
  ASSERT_EQ(FLines.size(), 1u);
  EXPECT_EQ(FLines[0],
            "Layout now: 2 objects, 1 not confirmed, 1 unknown id from the simulator; not "
            "confirmed by the simulator: w3; unknown ids from the simulator: W3; W3 from the "
            "simulator is probably w3: link them on the web page, or add <id_link rocrail=\"w3\" "
            "simulator=\"W3\"/> to "
            "<id_links> after <general_settings> in the settings file");
  // Said once: the same id again changes nothing.
  ASSERT_TRUE(simulator.SendEvent("100;W3;0"));
  EXPECT_FALSE(RunFor(std::chrono::milliseconds(2 * THeadlessBridge::WatchInterval + 200),
                      [this] { return FLines.size() > 1; }));
}

// Rocrail drops what a client it takes for read-only sends, and says so: the
// bridge says it once, and names the object at once, not after the next plan.
TEST_F(HeadlessBridge, ARocrailThatDropsOurCommandsIsSaidAtOnce) {
  TFakeRocrailServer roc;
  roc.SetReadOnlyClients(TFakeRocrailServer::TReadOnlyClients::All);
  TFakeSimulator simulator;
  WriteSettings(roc.Port(), simulator.CommandPort(), simulator.EventPort());
  Start();
  ASSERT_TRUE(RunUntil([this] { return State() == TRocConnectionState::csConnected; }));
  ASSERT_TRUE(roc.WaitForReceived(1, 10s));
  roc.SendPlanAnswer("<plan><swlist><sw id=\"w1\"/></swlist></plan>");
  ASSERT_TRUE(simulator.WaitForCommands(1));
  ASSERT_TRUE(RunFor(10s, [this] { return FLines.size() >= 3; }));
  EXPECT_EQ(FLines[2].rfind("Plan pushed: 1 object, 0 not confirmed", 0), 0u) << FLines[2];
  FLines.clear();

  // Thrown in the simulator twice, dropped by Rocrail both times.
  ASSERT_TRUE(simulator.SendEvent("100;w1;0"));
  ASSERT_TRUE(roc.WaitForReceived(2, 10s));
  ASSERT_TRUE(simulator.SendEvent("100;w1;1"));
  ASSERT_TRUE(roc.WaitForReceived(3, 10s));
  ASSERT_TRUE(RunFor(5s, [this] { return FLines.size() >= 2; }));
  const std::string address = "127.0.0.1:" + std::to_string(roc.Port());
  EXPECT_EQ(FLines, (std::vector<std::string>{
                        "Rocrail at " + address +
                            " treats Trellink as read-only and drops its "
                            "commands",
                        "Layout now: 1 object, 1 not confirmed, 0 unknown ids from the simulator; "
                        "not confirmed by Rocrail: w1"}));
  // Said once; nothing changes, nothing more is written.
  EXPECT_FALSE(RunFor(std::chrono::milliseconds(2 * THeadlessBridge::WatchInterval + 200),
                      [this] { return FLines.size() > 2; }));
}

TEST_F(HeadlessBridge, ABrokenSettingsFileIsSetAsideAndSaid) {
  {
    std::ofstream file{std::filesystem::path(SettingsFile())};
    file << "<settings><general_settings><roc_host>pi.local";
  }
  Start();
  ASSERT_FALSE(FLines.empty());
  EXPECT_NE(FLines[0].find(SettingsFile() + ".bad"), std::string::npos) << FLines[0];
  EXPECT_TRUE(std::filesystem::exists(SettingsFile() + ".bad"));
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
  // While the file is set aside the bridge saves nothing, not even the web
  // page's changes: no new file is promised, the user is told to put a
  // corrected one back.
  EXPECT_EQ(FLines[0].find("saves them"), std::string::npos) << FLines[0];
  EXPECT_NE(FLines[0].find("does not save them, not even changes made on the web page"),
            std::string::npos)
      << FLines[0];
  EXPECT_NE(FLines[0].find("put it back as \"" + SettingsFile() + "\""), std::string::npos)
      << FLines[0];
  EXPECT_EQ(FBridge->Settings()->GeneralSettings()->RocHost(), "localhost");

  // The web page says why.
  const std::string problem = FBridge->SettingsFile().SaveProblem();
  EXPECT_EQ(problem, "The settings cannot be saved: the settings file failed to load and was "
                     "renamed to \"" +
                         SettingsFile() +
                         ".bad\", so Trellink runs with the default settings. "
                         "Correct the file and put it back as \"" +
                         SettingsFile() + "\", then start Trellink again.");
  FBridge->Settings()->GeneralSettings()->SetRocHost("pi.local");
  try {
    FBridge->SaveSettingsNow();
    ADD_FAILURE() << "saved";
  } catch (const ESettingsError& error) {
    EXPECT_EQ(error.what(), problem);
  }
  EXPECT_FALSE(std::filesystem::exists(SettingsFile()));
}

// The tray program saves as a new file what replaces the one set aside; a
// file that could not be renamed is never saved over.
TEST(SettingsFileSaving, WhatEachRunMaySave) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  const std::string name = folder.filePath("Settings.xml").toStdString();
  {
    std::ofstream file{std::filesystem::path(name)};
    file << "<settings><broken";
  }
  TSettingsFile tray(name, TSettingsSaving::ssSavesChanges);
  auto settings = std::make_unique<TAppSettings>();
  EXPECT_NE(tray.Load(settings), "");
  EXPECT_EQ(tray.SaveProblem(), "");
  EXPECT_TRUE(tray.SavesEveryChange());
  tray.SaveNow(*settings);
  EXPECT_TRUE(std::filesystem::exists(name));
  EXPECT_TRUE(std::filesystem::exists(name + ".bad"));

  EXPECT_EQ(TSettingsFile("", TSettingsSaving::ssSavesChanges).SaveProblem(),
            "The settings cannot be saved: the folder for application data is unknown.");

  // A file that cannot be renamed: every name for it to go to is taken by a
  // folder that is not empty.
  for (int i = 1; i <= 9; ++i) {
    const std::string bad = name + ".bad" + (i > 1 ? "." + std::to_string(i) : "");
    std::filesystem::remove(bad);
    std::filesystem::create_directories(bad + "/kept");
  }
  {
    std::ofstream file{std::filesystem::path(name)};
    file << "<settings><broken";
  }
  TSettingsFile headless(name, TSettingsSaving::ssSavesPageChanges);
  settings = std::make_unique<TAppSettings>();
  headless.Load(settings);
  ASSERT_TRUE(headless.RenameFailed());
  EXPECT_EQ(headless.SaveProblem(),
            "The settings cannot be saved: the settings file \"" + name +
                "\" failed to load and could not be renamed, so Trellink runs with the default "
                "settings and leaves the file as it is.");
  EXPECT_THROW(headless.SaveNow(*settings), ESettingsError);
  std::ifstream kept{std::filesystem::path(name)};
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "<settings><broken");
}

// A page save never overwrites what somebody else put in the file since the
// run read it (a hand edit over SSH, a file put in place of none, what
// --set-web-password wrote): it is refused, saying to restart, and the file
// stays as it is. The run's own saves go on.
TEST(SettingsFileSaving, AChangeOnDiskSinceTheStartIsNeverSavedOver) {
  namespace fs = std::filesystem;
  const auto readAll = [](const std::string& Name) {
    std::ifstream in{fs::path(Name), std::ios::binary};
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  struct TCase {
    const char* Name;
    bool FileAtStart;
    // What happens to the file meanwhile.
    std::function<void(const std::string&)> Change;
  };
  const std::vector<TCase> cases = {
      {"a hand edit", true,
       [](const std::string& Name) {
         TAppSettings edit;
         edit.LoadFromFile(Name);
         edit.WebPageSettings()->SetPasswordHash("pbkdf2-sha256$1$x$y");
         edit.IdLinks()->SetLinks({TIdLink{"W3", "w3"}});
         edit.SaveToFile(Name);
       }},
      {"the same size and time, other bytes", true,
       [](const std::string& Name) {
         const fs::file_time_type time = fs::last_write_time(Name);
         std::string text;
         {
           std::ifstream in{fs::path(Name), std::ios::binary};
           text.assign(std::istreambuf_iterator<char>(in), {});
         }
         const size_t at = text.find("pi.local");
         ASSERT_NE(at, std::string::npos);
         text.replace(at, 8, "pi.other");
         {
           std::ofstream out{fs::path(Name), std::ios::binary | std::ios::trunc};
           out << text;
         }
         fs::last_write_time(Name, time);
       }},
      {"a file put in place of none", false,
       [](const std::string& Name) {
         TAppSettings edit;
         edit.GeneralSettings()->SetRocHost("by.hand");
         edit.SaveToFile(Name);
       }},
      {"the file removed", true, [](const std::string& Name) { fs::remove(Name); }},
  };
  for (const TCase& test : cases) {
    SCOPED_TRACE(test.Name);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string name = folder.filePath("Settings.xml").toStdString();
    if (test.FileAtStart) {
      TAppSettings settings;
      settings.GeneralSettings()->SetRocHost("pi.local");
      settings.SaveToFile(name);
    }
    TSettingsFile file(name, TSettingsSaving::ssSavesPageChanges);
    auto settings = std::make_unique<TAppSettings>();
    EXPECT_EQ(file.Load(settings), "");
    // The run's own saves do not count as a change by somebody else.
    settings->GeneralSettings()->SetVXMHost("192.0.2.6");
    file.SaveNow(*settings);
    file.SaveNow(*settings);
    EXPECT_EQ(file.SaveProblem(), "");

    test.Change(name);
    const bool exists = fs::exists(name);
    const std::string before = exists ? readAll(name) : std::string();
    const std::string problem =
        "The settings cannot be saved: the settings file \"" + name +
        "\" was changed since Trellink started, and saving would overwrite that change. Restart "
        "Trellink so that it reads the file (as the service: systemctl --user restart trellink).";
    EXPECT_EQ(file.SaveProblem(), problem);
    settings->GeneralSettings()->SetVXMHost("192.0.2.7");
    try {
      file.SaveNow(*settings);
      ADD_FAILURE() << "saved over the change";
    } catch (const ESettingsError& error) {
      EXPECT_EQ(error.what(), problem);
    }
    EXPECT_EQ(fs::exists(name), exists);
    if (exists) {
      EXPECT_EQ(readAll(name), before);
    }
  }
}

// SaveProblem runs for every state the page sends: it reads the file again
// only when its size or time has changed since the last read, or when that
// time was too recent to tell a later write by. Other bytes behind an old
// size and time show that the file was not read again; any other change
// after a first SaveProblem is still seen.
TEST(SettingsFileSaving, TheFileIsReadAgainOnlyWhenItsSizeOrTimeChanges) {
  namespace fs = std::filesystem;
  const fs::file_time_type now = fs::file_time_type::clock::now();
  const fs::file_time_type old = now - std::chrono::hours(1);
  const struct {
    const char* Name;
    fs::file_time_type TimeAtStart;
    std::string NewHost;                       // "pi.local" in the file at the start
    std::optional<fs::file_time_type> NewTime; // none: the time at the start
    bool Seen;
  } cases[] = {
      {"other bytes behind an old size and time", old, "pi.other", {}, false},
      {"other bytes behind a recent size and time", now, "pi.other", {}, true},
      {"other bytes at another time", old, "pi.other", old + std::chrono::seconds(1), true},
      {"another size at the same time", old, "pi.longer", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string name = folder.filePath("Settings.xml").toStdString();
    const auto write = [&name](const std::string& Host, fs::file_time_type Time) {
      TAppSettings settings;
      settings.GeneralSettings()->SetRocHost(Host);
      settings.SaveToFile(name);
      fs::last_write_time(name, Time);
    };
    write("pi.local", c.TimeAtStart);
    TSettingsFile file(name, TSettingsSaving::ssSavesPageChanges);
    auto settings = std::make_unique<TAppSettings>();
    ASSERT_EQ(file.Load(settings), "");
    EXPECT_EQ(file.SaveProblem(), "");
    EXPECT_EQ(file.SaveProblem(), "");

    write(c.NewHost, c.NewTime.value_or(c.TimeAtStart));
    EXPECT_EQ(file.SaveProblem().empty(), !c.Seen);
    EXPECT_EQ(file.SaveProblem().empty(), !c.Seen);
  }
}

// After a restart the set-aside file is still the user's only copy: the
// headless run says so and keeps the page from saving defaults in its place.
TEST_F(HeadlessBridge, AFileSetAsideInAnEarlierRunStillBlocksSaving) {
  namespace fs = std::filesystem;
  {
    std::ofstream file{fs::path(SettingsFile() + ".bad")};
    file << "<settings><old";
  }
  {
    std::ofstream file{fs::path(SettingsFile() + ".bad.2")};
    file << "<settings><newer";
  }
  fs::last_write_time(SettingsFile() + ".bad",
                      fs::last_write_time(SettingsFile() + ".bad.2") - std::chrono::hours(1));
  const std::string setAside = SettingsFile() + ".bad.2";
  Start();
  ASSERT_FALSE(FLines.empty());
  EXPECT_EQ(FLines[0],
            "There is no settings file \"" + SettingsFile() +
                "\", but a settings file that failed to load was set aside as \"" + setAside +
                "\" earlier. Trellink runs with the default settings and does not save them, not "
                "even changes made on the web page. Correct that file and put it back as \"" +
                SettingsFile() + "\" (or remove it to start afresh), then start Trellink again.");
  for (const std::string& line : FLines)
    EXPECT_EQ(line.find("it writes the file"), std::string::npos) << line;
  const std::string problem = FBridge->SettingsFile().SaveProblem();
  EXPECT_EQ(problem, "The settings cannot be saved: there is no settings file, but one that "
                     "failed to load was set aside as \"" +
                         setAside + "\". Correct it and put it back as \"" + SettingsFile() +
                         "\" (or remove it to start afresh), then start Trellink again.");
  FBridge->Settings()->GeneralSettings()->SetRocHost("pi.local");
  EXPECT_THROW(FBridge->SaveSettingsNow(), ESettingsError);
  EXPECT_FALSE(fs::exists(SettingsFile()));

  // The tray program saves a new file in its place, as at the first start.
  TSettingsFile tray(SettingsFile(), TSettingsSaving::ssSavesChanges);
  auto settings = std::make_unique<TAppSettings>();
  EXPECT_EQ(tray.Load(settings), "");
  EXPECT_EQ(tray.SaveProblem(), "");
}

} // namespace
} // namespace trellink
