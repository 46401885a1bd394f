// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge without a window: its state lines against the fake peers, with
// the peers' addresses and which link was lost, and no repeated line for
// attempts that keep failing.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "app/Headless.h"
#include "bridge/RocControl.h"
#include "foundation/MainThread.h"
#include "settings/AppSettings.h"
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

  void WriteSettings(uint16_t RocPort, uint16_t CommandPort, uint16_t EventPort) {
    TAppSettings settings;
    TGeneralSettings* general = settings.GeneralSettings();
    // Off in the file: the headless bridge connects all the same.
    general->SetAutoConnect(false);
    general->SetRocHost("127.0.0.1");
    general->SetRocPort(RocPort);
    general->SetVXMHost("127.0.0.1");
    general->SetVXMCommandPort(CommandPort);
    general->SetVXMEventPort(EventPort);
    settings.SaveToFile(SettingsFile());
  }

  void Start() {
    FBridge = std::make_unique<THeadlessBridge>(
        SettingsFile(), [this](const std::string& Line) { FLines.push_back(Line); });
  }

  bool RunUntil(const std::function<bool()>& Done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    MainThread::ProcessUntil([&] { return Done() || std::chrono::steady_clock::now() > deadline; });
    return Done();
  }
  TRocConnectionState State() const { return FBridge->Control()->ConnectionState(); }
  // The next periodic check.
  void NextCheck() {
    ClockNow += std::chrono::milliseconds(RocConnectionCheckInterval);
    MainThread::ProcessQueued();
  }

  QTemporaryDir FTemp;
  std::vector<std::string> FLines;
  std::unique_ptr<THeadlessBridge> FBridge;
};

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
                        "not confirmed by the simulator: w3; unknown ids from the simulator: W3"});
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
  // The bridge never saves: no new file is promised, the user is told to
  // put a corrected one back.
  EXPECT_EQ(FLines[0].find("saves them"), std::string::npos) << FLines[0];
  EXPECT_NE(FLines[0].find("does not save them"), std::string::npos) << FLines[0];
  EXPECT_NE(FLines[0].find("put it back as \"" + SettingsFile() + "\""), std::string::npos)
      << FLines[0];
  EXPECT_EQ(FBridge->Settings()->GeneralSettings()->RocHost(), "localhost");
}

} // namespace
} // namespace trellink
