// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge controller end to end: a real Rocrail client and simulator client
// against the fake peers on loopback, with the main-thread layer driven by the
// test (a fake clock for the connection check) and a fake tick counter for the
// echo window.
#include "bridge/RocControl.h"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/MainThread.h"
#include "foundation/TCPConnection.h"
#include "foundation/Utils.Platform.h"
#include "settings/AppSettings.h"
#include "tests/bridge/ThreadCount.h"
#include "tests/fakes/FakePeers.h"
#include "tests/fakes/FakeRocrailServer.h"
#include "tests/fakes/FakeSimulator.h"

namespace trellink {
namespace {

using namespace std::chrono_literals;
using TState = TRocConnectionState;

std::atomic<int64_t> GClockMs{0};
MainThread::TClock::time_point FakeNow() {
  return MainThread::TClock::time_point(std::chrono::milliseconds(GClockMs.load()));
}

std::atomic<uint32_t> GTickCount{0};
uint32_t FakeTickCount() {
  return GTickCount.load();
}

// A loopback port on which nobody listens.
uint16_t ClosedPort() {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

// Records what reaches the controller's observers and its state changes.
class TObserver : public TObject {
 public:
  void RocMessage(TObject*, IXMLNode XMLNode) {
    {
      std::lock_guard guard(FLock);
      FRocNames.emplace_back(XMLNode.NodeName());
    }
    FChanged.notify_all();
  }

  void VXMEvent(TObject*, const TVXMEvent& Event) {
    {
      std::lock_guard guard(FLock);
      FVXMEvents.push_back(Event);
    }
    FChanged.notify_all();
  }

  // Main thread only.
  void StateChanged(TObject* Sender) {
    States.push_back(static_cast<TRocControl*>(Sender)->ConnectionState());
  }
  void RocReadOnly(TObject*) { ++ReadOnlySaid; }

  size_t RocCount() const {
    std::lock_guard guard(FLock);
    return FRocNames.size();
  }
  size_t VXMCount() const {
    std::lock_guard guard(FLock);
    return FVXMEvents.size();
  }
  std::vector<std::string> RocNames() const {
    std::lock_guard guard(FLock);
    return FRocNames;
  }
  std::vector<TVXMEvent> VXMEvents() const {
    std::lock_guard guard(FLock);
    return FVXMEvents;
  }
  bool WaitForRoc(size_t Count) {
    std::unique_lock guard(FLock);
    return FChanged.wait_for(guard, 5s, [&] { return FRocNames.size() >= Count; });
  }
  bool WaitForVXM(size_t Count) {
    std::unique_lock guard(FLock);
    return FChanged.wait_for(guard, 5s, [&] { return FVXMEvents.size() >= Count; });
  }

  std::vector<TState> States;
  int ReadOnlySaid = 0;

 private:
  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FRocNames;
  std::vector<TVXMEvent> FVXMEvents;
};

class RocControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GClockMs = 1'000'000;
    GTickCount = 500'000;
    MainThread::SetClock(&FakeNow);
    SetTickCountSource(&FakeTickCount);
    FSettings.SetAutoConnect(false);
    SetFakePeers(FSettings, FRocrail, FSimulator);
  }

  void TearDown() override {
    FControl.reset();
    MainThread::ProcessQueued();
    MainThread::SetClock(nullptr);
    SetTickCountSource(nullptr);
  }

  void Create() {
    FControl = std::make_unique<TRocControl>(&FSettings);
    Observe();
  }

  void Observe() {
    FControl->SetOnRocMessage(TRocMessageFunc::Bind<&TObserver::RocMessage>(&FObserver));
    FControl->SetOnVXMEvent(TVXMEventFunc::Bind<&TObserver::VXMEvent>(&FObserver));
    FControl->SetOnConnectionStateChanged(TNotifyEvent::Bind<&TObserver::StateChanged>(&FObserver));
    FControl->SetOnRocReadOnly(TNotifyEvent::Bind<&TObserver::RocReadOnly>(&FObserver));
  }

  // One connection check: the window timer falls due on the fake clock.
  void Check() {
    GClockMs += RocConnectionCheckInterval;
    MainThread::ProcessQueued();
  }

  void WaitWhileConnecting() {
    MainThread::ProcessUntil(
        [this] { return FControl->ConnectionState() != TState::csConnecting; });
  }

  // Connects, answers the plan request with Plan and waits until the plan has
  // been carried out (its commands answered) and reached the observer.
  void ConnectWithPlan(const std::string& Plan, bool PowerOn = true) {
    if (!FControl)
      Create();
    FControl->Connect(true);
    ASSERT_EQ(FControl->ConnectionState(), TState::csConnected);
    ASSERT_TRUE(FRocrail.WaitForReceived(1));
    ASSERT_EQ(FRocrail.Received()[0].Payload, "<model cmd=\"plan\" />");
    FRocrail.ClearReceived();
    const size_t before = FObserver.RocCount();
    FRocrail.SendPlanAnswer(Plan, PowerOn);
    ASSERT_TRUE(FObserver.WaitForRoc(before + 3));
    ASSERT_EQ(FObserver.RocNames().back(), "plan");
  }

  // Sends one Rocrail message and waits until its handling is over.
  void SendRoc(const std::string& Xml) {
    const size_t before = FObserver.RocCount();
    FRocrail.SendMessage(Xml);
    ASSERT_TRUE(FObserver.WaitForRoc(before + 1)) << Xml;
  }

  // Sends one simulator event and waits until its handling is over.
  void SendEvent(const std::string& Line) {
    const size_t before = FObserver.VXMCount();
    ASSERT_TRUE(FSimulator.SendEvent(Line));
    ASSERT_TRUE(FObserver.WaitForVXM(before + 1)) << Line;
  }

  // Both clocks move on together, and the main thread serves what fell due,
  // the sender thread included.
  void Advance(uint32_t Ms) {
    GTickCount += Ms;
    GClockMs += Ms;
    MainThread::ProcessQueued();
    if (FControl) {
      ASSERT_TRUE(FControl->WaitForSender(5s));
    }
  }

  // The speeds sent to the simulator for one locomotive, in order.
  std::vector<std::string> SpeedsSent(const std::string& Id) const {
    const std::string prefix = "371;" + Id + ";0;";
    std::vector<std::string> speeds;
    for (const std::string& command : FSimulator.Commands())
      if (command.starts_with(prefix))
        speeds.push_back(command.substr(prefix.size()));
    return speeds;
  }

  std::vector<std::string> RocCommands() const {
    std::vector<std::string> result;
    for (const auto& message : FRocrail.Received())
      result.push_back(message.Payload);
    return result;
  }

  // Everything the bridge has sent to Rocrail so far, also what is still on
  // its way: a plan request forced by simulator event 20 travels behind it on
  // the same connection. Clears the record.
  std::vector<std::string> FlushRoc() {
    SendEvent("20");
    for (size_t count = 1; FRocrail.WaitForReceived(count); ++count) {
      std::vector<std::string> result = RocCommands();
      if (result.size() >= count && result.back() == PlanRequest) {
        result.pop_back();
        FRocrail.ClearReceived();
        return result;
      }
      count = result.size();
    }
    ADD_FAILURE() << "the plan request did not arrive";
    return {};
  }

  static constexpr const char* PlanRequest = "<model cmd=\"plan\" />";

  TFakeRocrailServer FRocrail;
  TFakeSimulator FSimulator;
  TGeneralSettings FSettings;
  TObserver FObserver;
  std::unique_ptr<TRocControl> FControl;
};

using Strings = std::vector<std::string>;

// --- Traffic -----------------------------------------------------------------

TEST_F(RocControlTest, PlanSetsTheSimulatorLayoutInPlanOrder) {
  ConnectWithPlan(
      "<plan>"
      "<swlist><sw id=\"sw1\" state=\"straight\"/><sw id=\"\" state=\"turnout\"/></swlist>"
      "<fblist><fb id=\"fb1\"/></fblist>"
      "<sglist><sg id=\"sg1\" state=\"red\"/></sglist>"
      "<!-- a comment --><lclist><lc id=\"lc1\" V=\"80\" V_mode=\"kmh\" fn=\"true\"/>"
      "</lclist>"
      "<sw id=\"top\" state=\"turnout\"/>"
      "<deep><list><sw id=\"nested\" state=\"turnout\"/></list></deep>"
      "<SWLIST><SW id=\"dc1\" type=\"dcrossing\" state=\"left\"/></SWLIST>"
      "</plan>");
  EXPECT_EQ(FSimulator.Commands(),
            (Strings{"305;sw1;1", "402;sg1;0", "371;lc1;0;8", "381;lc1;1", "305;dc1;3"}));
  EXPECT_TRUE(FlushRoc().empty());
}

TEST_F(RocControlTest, RocrailMessagesReachTheSimulator) {
  ConnectWithPlan("<plan/>");
  SendRoc("<sw id=\"sw1\" state=\"turnout\"/>");
  SendRoc("<sw id=\"sw1\" state=\"turnout\"/>"); // no change, no command
  SendRoc("<SG id=\"sg1\" state=\"green\"/>");
  SendRoc("<lc id=\"lc1\" V=\"50\" V_mode=\"percent\" dir=\"false\" fn=\"true\"/>");
  SendRoc("<fb id=\"fb1\" state=\"true\"/>");
  SendRoc(TFakeRocrailServer::ClockMessage(1000));
  SendRoc("<sw state=\"turnout\"/>");
  EXPECT_EQ(FSimulator.Commands(),
            (Strings{"305;sw1;0", "402;sg1;1", "371;lc1;0;-37.5", "381;lc1;1"}));
  EXPECT_EQ(FObserver.RocNames(),
            (Strings{"auto", "state", "plan", "sw", "sw", "SG", "lc", "fb", "clock", "sw"}));
  EXPECT_TRUE(FlushRoc().empty());
}

TEST_F(RocControlTest, SimulatorEventsReachRocrail) {
  ConnectWithPlan("<plan><swlist><sw id=\"a&amp;b\" state=\"straight\"/></swlist>"
                  "<sglist><sg id=\"sg1\" state=\"red\"/></sglist>"
                  "<fblist><fb id=\"fb1\"/></fblist></plan>");
  GTickCount += 1001; // past the echo window of the plan's own changes
  SendEvent("100;a&b;0");
  SendEvent("200;sg1;1");
  SendEvent("150;1;fb1");
  SendEvent("150;1;fb1"); // no change
  SendEvent("150;fb1");   // no sensor id
  SendEvent("151;1;fb1");
  SendEvent("42;sg1;0"); // not routed
  EXPECT_EQ(FObserver.VXMCount(), 7u);
  EXPECT_EQ(FlushRoc(),
            (Strings{"<sw id=\"a&amp;b\" cmd=\"turnout\" />", "<sg id=\"sg1\" cmd=\"green\" />",
                     "<fb id=\"fb1\" state=\"true\" />", "<fb id=\"fb1\" state=\"false\" />"}));
}

TEST_F(RocControlTest, AnObjectMessageOfAnotherKindReplacesTheObject) {
  ConnectWithPlan("<plan><swlist><sw id=\"x1\" state=\"straight\"/></swlist></plan>");
  SendRoc("<fb id=\"x1\"/>");
  SendEvent("150;1;x1"); // the new sensor has no echo stamp yet
  EXPECT_EQ(FlushRoc(), (Strings{"<fb id=\"x1\" state=\"true\" />"}));
}

TEST_F(RocControlTest, EchoesAreRefusedWithinTheWindowAndTakenAfter) {
  ConnectWithPlan("<plan><swlist><sw id=\"sw1\" state=\"straight\"/></swlist></plan>");
  FSimulator.ClearCommands();

  GTickCount += 1000;
  SendEvent("100;sw1;0"); // would go to Rocrail as turnout
  GTickCount += 1;
  SendEvent("100;sw1;2");
  EXPECT_EQ(FlushRoc(), (Strings{"<sw id=\"sw1\" cmd=\"straight\" />"}));

  GTickCount += 1000;
  SendRoc("<sw id=\"sw1\" state=\"straight\"/>");
  EXPECT_TRUE(FSimulator.Commands().empty());
  GTickCount += 1;
  SendRoc("<sw id=\"sw1\" state=\"straight\"/>");
  EXPECT_EQ(FSimulator.Commands(), (Strings{"305;sw1;1"}));
}

TEST_F(RocControlTest, EmergencyBreakStopsTheMovingLocomotives) {
  ConnectWithPlan("<plan><lclist><lc id=\"moving\" V=\"80\" V_mode=\"kmh\"/>"
                  "<lc id=\"standing\" V=\"0\"/></lclist></plan>");
  FSimulator.ClearCommands();
  SendRoc(TFakeRocrailServer::ExceptionMessage("Emergency stop"));
  EXPECT_TRUE(FSimulator.Commands().empty());
  SendRoc(TFakeRocrailServer::ExceptionMessage("EMERGENCY BREAK"));
  EXPECT_EQ(FSimulator.Commands(), (Strings{"371;moving;0;0"}));
  SendRoc(TFakeRocrailServer::ExceptionMessage("Emergency break"));
  EXPECT_EQ(FSimulator.Commands().size(), 1u);
}

// --- Updates refused inside the echo window ----------------------------------

Strings Sorted(Strings Value) {
  std::sort(Value.begin(), Value.end());
  return Value;
}

struct TStep {
  uint32_t AfterMs; // since the step before
  bool FromRoc;     // a Rocrail message, else a simulator event
  std::string Text;
};

struct TDeferredCase {
  const char* Name;
  std::vector<TStep> Steps; // the first one is a change that opens the window
  Strings SentToVXM;        // at once
  Strings SentToRoc;
  Strings LateToVXM; // once the window has passed
  Strings LateToRoc;

  friend void PrintTo(const TDeferredCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

// A switch and a signal, with the window of the plan's own changes passed.
class RocControlWindowTest : public RocControlTest {
 public:
  using RocControlTest::SendRoc;
  TRocControl& Control() { return *FControl; }

 protected:
  void ConnectWithLayout() {
    ConnectWithPlan("<plan><swlist><sw id=\"sw1\" state=\"straight\"/>"
                    "<sw id=\"sw2\" state=\"straight\"/></swlist><sglist><sg id=\"sg1\" "
                    "state=\"red\"/></sglist></plan>");
    Advance(RocEchoWindowMs + 1); // past the window of the plan's own changes
    FSimulator.ClearCommands();
  }

  // Runs the steps; returns the ms passed since the first.
  uint32_t Run(const std::vector<TStep>& Steps) {
    uint32_t elapsed = 0;
    for (const TStep& step : Steps) {
      Advance(step.AfterMs);
      elapsed += step.AfterMs;
      if (step.FromRoc)
        SendRoc(step.Text);
      else
        SendEvent(step.Text);
    }
    return elapsed - Steps.front().AfterMs;
  }
};

class RocControlDeferredTest : public RocControlWindowTest,
                               public ::testing::WithParamInterface<TDeferredCase> {};

TEST_P(RocControlDeferredTest, ARealChangeInsideTheWindowArrivesWhenItEnds) {
  const TDeferredCase& param = GetParam();
  ConnectWithLayout();
  const uint32_t elapsed = Run(param.Steps);
  Advance(RocEchoWindowMs - elapsed); // the window's last millisecond
  EXPECT_EQ(FSimulator.Commands(), param.SentToVXM);
  EXPECT_EQ(FlushRoc(), param.SentToRoc);

  Advance(100);
  Strings vxm = param.SentToVXM;
  vxm.insert(vxm.end(), param.LateToVXM.begin(), param.LateToVXM.end());
  EXPECT_EQ(FSimulator.Commands(), vxm);
  EXPECT_EQ(FlushRoc(), param.LateToRoc);

  // Applied once: nothing waits any more.
  Advance(2 * RocEchoWindowMs);
  EXPECT_EQ(FSimulator.Commands(), vxm);
  EXPECT_TRUE(FlushRoc().empty());
}

const std::string SwitchTurnout = "<sw id=\"sw1\" cmd=\"turnout\" />";
const std::string SwitchStraight = "<sw id=\"sw1\" cmd=\"straight\" />";

INSTANTIATE_TEST_SUITE_P(
    Cases, RocControlDeferredTest,
    ::testing::Values(TDeferredCase{"RocrailChangeAfterASimulatorChange",
                                    {{0, false, "100;sw1;0"},
                                     {30, true, "<sw id=\"sw1\" state=\"straight\"/>"},
                                     {40, true, "<sw id=\"sw1\" state=\"turnout\"/>"},
                                     {330, true, "<sw id=\"sw1\" state=\"straight\"/>"}},
                                    {},
                                    {SwitchTurnout},
                                    {"305;sw1;1"},
                                    {}},
                      TDeferredCase{"EchoOfASimulatorChange",
                                    {{0, false, "100;sw1;0"},
                                     {30, true, "<sw id=\"sw1\" state=\"straight\"/>"},
                                     {40, true, "<sw id=\"sw1\" state=\"turnout\"/>"}},
                                    {},
                                    {SwitchTurnout},
                                    {},
                                    {}},
                      TDeferredCase{"SimulatorChangeAfterARocrailChange",
                                    {{0, true, "<sw id=\"sw1\" state=\"turnout\"/>"},
                                     {20, false, "100;sw1;1"},
                                     {40, false, "100;sw1;0"},
                                     {340, false, "100;sw1;1"}},
                                    {"305;sw1;0"},
                                    {},
                                    {},
                                    {SwitchStraight}},
                      TDeferredCase{"EchoOfARocrailChange",
                                    {{0, true, "<sw id=\"sw1\" state=\"turnout\"/>"},
                                     {20, false, "100;sw1;1"},
                                     {40, false, "100;sw1;0"}},
                                    {"305;sw1;0"},
                                    {},
                                    {},
                                    {}},
                      TDeferredCase{
                          "SignalSetInRocrailAfterASimulatorChange",
                          {{0, false, "200;sg1;1"}, {400, true, "<sg id=\"sg1\" state=\"red\"/>"}},
                          {},
                          {"<sg id=\"sg1\" cmd=\"green\" />"},
                          {"402;sg1;0"},
                          {}}),
    [](const auto& info) { return std::string(info.param.Name); });

// The timer is armed for sw2 when sw1's update, due earlier, is refused.
TEST_F(RocControlWindowTest, EachWaitingUpdateArrivesWhenItsOwnWindowEnds) {
  ConnectWithLayout();
  Run({{0, false, "100;sw1;0"},
       {500, false, "100;sw2;0"},
       {100, true, "<sw id=\"sw2\" state=\"straight\"/>"},
       {100, true, "<sw id=\"sw1\" state=\"straight\"/>"}});
  Advance(RocEchoWindowMs - 700 + 100);
  EXPECT_EQ(FSimulator.Commands(), (Strings{"305;sw1;1"}));
  Advance(500);
  EXPECT_EQ(FSimulator.Commands(), (Strings{"305;sw1;1", "305;sw2;1"}));
}

// Echoes and real changes arrive on the reader threads while the main thread
// moves time on and serves the timer: whichever way each race goes, every
// switch ends straight in the simulator, with one command each way.
TEST_F(RocControlWindowTest, RefusedUpdatesRaceTheTimerSafely) {
  constexpr int Count = 16; // each a plan command: kept small for emulated runs
  std::string plan = "<plan><swlist>";
  for (int i = 0; i < Count; ++i)
    plan += "<sw id=\"s" + std::to_string(i) + "\" state=\"straight\"/>";
  ConnectWithPlan(plan + "</swlist></plan>");
  Advance(RocEchoWindowMs + 1);
  FSimulator.ClearCommands();

  std::atomic<bool> done{false};
  std::thread peers([&] {
    for (int i = 0; i < Count; ++i) {
      const std::string id = "s" + std::to_string(i);
      SendEvent("100;" + id + ";0");
      SendRoc("<sw id=\"" + id + "\" state=\"turnout\"/>");
      SendRoc("<sw id=\"" + id + "\" state=\"straight\"/>");
    }
    done = true;
  });
  while (!done) {
    Advance(25);
    std::this_thread::sleep_for(1ms);
  }
  peers.join();
  Advance(RocEchoWindowMs + 100);

  Strings toVXM, toRoc;
  for (int i = 0; i < Count; ++i) {
    toVXM.push_back("305;s" + std::to_string(i) + ";1");
    toRoc.push_back("<sw id=\"s" + std::to_string(i) + "\" cmd=\"turnout\" />");
  }
  EXPECT_EQ(Sorted(FSimulator.Commands()), Sorted(toVXM));
  EXPECT_EQ(Sorted(FlushRoc()), Sorted(toRoc));
}

struct TDropCase {
  const char* Name;
  void (*Drop)(RocControlWindowTest& Test);

  friend void PrintTo(const TDropCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class RocControlDeferredDropTest : public RocControlWindowTest,
                                   public ::testing::WithParamInterface<TDropCase> {};

// Rocrail's "straight" waits while the simulator's change holds the window;
// each case makes it stale.
TEST_P(RocControlDeferredDropTest, DropsWhatWaits) {
  ConnectWithLayout();
  Run({{0, false, "100;sw1;0"}, {400, true, "<sw id=\"sw1\" state=\"straight\"/>"}});
  GetParam().Drop(*this);
  FSimulator.ClearCommands();
  Advance(RocEchoWindowMs);
  EXPECT_TRUE(FSimulator.Commands().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Drops, RocControlDeferredDropTest,
    ::testing::Values(
        TDropCase{"APlan",
                  [](RocControlWindowTest& Test) {
                    Test.SendRoc(
                        "<plan><swlist><sw id=\"sw1\" state=\"turnout\"/></swlist></plan>");
                  }},
        TDropCase{"ADisconnect",
                  [](RocControlWindowTest& Test) {
                    Test.Control().Disconnect();
                    Test.Control().Connect(true);
                    ASSERT_EQ(Test.Control().ConnectionState(), TState::csConnected);
                  }},
        // Taken after the window, before the main thread has served what
        // waited.
        TDropCase{"ANewerRocrailUpdate",
                  [](RocControlWindowTest& Test) {
                    GTickCount += RocEchoWindowMs;
                    Test.SendRoc("<sw id=\"sw1\" state=\"turnout\"/>");
                  }}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- Track power -------------------------------------------------------------

TEST_F(RocControlTest, WithoutTrackPowerEveryLocomotiveStandsStill) {
  ConnectWithPlan("<plan><lclist><lc id=\"fwd\" V=\"80\" V_mode=\"kmh\"/>"
                  "<lc id=\"back\" V=\"40\" V_mode=\"kmh\" dir=\"false\"/>"
                  "<lc id=\"standing\" V=\"0\"/></lclist></plan>");
  FSimulator.ClearCommands();

  // Off: the moving ones stop, once.
  SendRoc(TFakeRocrailServer::StateMessage(false));
  EXPECT_EQ(Sorted(FSimulator.Commands()), (Strings{"371;back;0;0", "371;fwd;0;0"}));
  SendRoc(TFakeRocrailServer::StateMessage(false));
  EXPECT_EQ(FSimulator.Commands().size(), 2u);
  FSimulator.ClearCommands();

  // Speed changes are mirrored but sent as "0"; lights follow Rocrail.
  SendRoc("<lc id=\"fwd\" V=\"100\" V_mode=\"kmh\"/>");
  SendRoc("<lc id=\"back\" V=\"40\" V_mode=\"kmh\" dir=\"true\" fn=\"true\"/>");
  SendRoc("<lc id=\"standing\" V=\"0\" fn=\"true\"/>");
  EXPECT_EQ(FSimulator.Commands(),
            (Strings{"371;fwd;0;0", "371;back;0;0", "381;back;1", "381;standing;1"}));
  FSimulator.ClearCommands();

  // On again (a state without "power" counts as on): each moving one gets
  // its mirrored speed, the standing one nothing.
  SendRoc("<state iid=\"\"/>");
  EXPECT_EQ(Sorted(FSimulator.Commands()), (Strings{"371;back;0;4", "371;fwd;0;10"}));
  FSimulator.ClearCommands();
  SendRoc("<lc id=\"fwd\" V=\"50\" V_mode=\"kmh\"/>");
  EXPECT_EQ(FSimulator.Commands(), (Strings{"371;fwd;0;5"}));
}

TEST_F(RocControlTest, APlanWithoutTrackPowerPushesSpeedZero) {
  ConnectWithPlan("<plan><lclist><lc id=\"lc1\" V=\"80\" V_mode=\"kmh\" fn=\"true\"/>"
                  "<lc id=\"lc2\" V=\"0\"/></lclist></plan>",
                  false);
  EXPECT_EQ(FSimulator.Commands(),
            (Strings{"371;lc1;0;0", "381;lc1;1", "371;lc2;0;0", "381;lc2;0"}));
  FSimulator.ClearCommands();
  SendRoc(TFakeRocrailServer::StateMessage(true));
  EXPECT_EQ(FSimulator.Commands(), (Strings{"371;lc1;0;8"}));
}

struct TReconnectPowerCase {
  const char* Name;
  std::optional<bool> Power; // in the plan answer; none: the server reports none
  Strings Speeds;            // sent for the locomotive from the reconnect on

  friend void PrintTo(const TReconnectPowerCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class RocControlReconnectPowerTest : public RocControlTest,
                                     public ::testing::WithParamInterface<TReconnectPowerCase> {
 protected:
  // The answer to the plan request as the server sends it, lc1 at V.
  std::vector<std::string> PlanAnswer(int V) const {
    std::vector<std::string> answer{"<auto cmd=\"off\"/>"};
    if (GetParam().Power)
      answer.push_back(TFakeRocrailServer::StateMessage(*GetParam().Power));
    answer.push_back("<plan><lclist><lc id=\"lc1\" V=\"" + std::to_string(V) +
                     "\" V_mode=\"kmh\"/></lclist></plan>");
    return answer;
  }
};

// Rocrail answers a new client's plan request only after about a second, but
// broadcasts every change to it at once; the power it reports in that answer.
// A speed set in that second must not drive a locomotive whose power is off.
TEST_P(RocControlReconnectPowerTest, TheLocomotiveStandsUntilThePowerIsKnown) {
  FRocrail.AnswerPlanRequests(PlanAnswer(0));
  Create();
  FControl->Connect(true);
  ASSERT_EQ(FControl->ConnectionState(), TState::csConnected);
  ASSERT_TRUE(FObserver.WaitForRoc(PlanAnswer(0).size()));

  // The simulator drops its event channel: one check drops the link, the
  // next connects again.
  FRocrail.AnswerPlanRequests(PlanAnswer(80));
  FSimulator.CloseEventChannel();
  ASSERT_TRUE(FSimulator.WaitUntilDisconnected());
  Check();
  ASSERT_EQ(FControl->ConnectionState(), TState::csDisconnected);
  ASSERT_TRUE(FRocrail.WaitForDisconnect());
  FRocrail.ClearReceived();
  FSimulator.ClearCommands();
  FControl->Connect(true);
  ASSERT_EQ(FControl->ConnectionState(), TState::csConnected);
  ASSERT_TRUE(FRocrail.WaitForReceived(1)); // the plan request, answered in a second

  const size_t before = FObserver.RocCount();
  SendRoc("<lc id=\"lc1\" V=\"80\" V_mode=\"kmh\"/>");
  EXPECT_EQ(SpeedsSent("lc1"), Strings{"0"});
  ASSERT_TRUE(FObserver.WaitForRoc(before + 1 + PlanAnswer(80).size()));
  EXPECT_EQ(SpeedsSent("lc1"), GetParam().Speeds);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, RocControlReconnectPowerTest,
    ::testing::Values(TReconnectPowerCase{"PowerOff", false, {"0", "0", "0"}},
                      // Known on, the mirrored speed goes out; the plan repeats it.
                      TReconnectPowerCase{"PowerOn", true, {"0", "8", "8"}},
                      TReconnectPowerCase{"NoPowerReported", std::nullopt, {"0", "8"}}),
    [](const auto& info) { return std::string(info.param.Name); });

std::map<std::string, TRocObjectView> LayoutObjects(const TRocControl& Control);

// --- Emergency break ---------------------------------------------------------

// Rocrail keeps the speeds through an emergency break and reports no change of
// power. A break ends for one locomotive with a new speed for it, and for all
// when the user switches the power off and on again.
class RocControlBreakTest : public RocControlTest {
 public:
  TRocControl& Control() { return *FControl; }

  // Waits for the plan request and answers it as a real server does: auto,
  // the state (the power on, as before), then the plan, which repeats the
  // speeds Rocrail kept.
  void AnswerPlanRequest() {
    ASSERT_TRUE(FRocrail.WaitForReceived(1));
    ASSERT_EQ(RocCommands().back(), PlanRequest);
    FRocrail.ClearReceived();
    SendRoc("<auto cmd=\"off\"/>");
    SendRoc(TFakeRocrailServer::StateMessage(true));
    SendRoc(Plan);
  }

  void SendState(bool PowerOn) { SendRoc(TFakeRocrailServer::StateMessage(PowerOn)); }
  void SendSimulatorEvent(const std::string& Line) { SendEvent(Line); }

 protected:
  static constexpr const char* Plan = "<plan><lclist><lc id=\"a\" V=\"80\" V_mode=\"kmh\"/>"
                                      "<lc id=\"b\" V=\"40\" V_mode=\"kmh\" dir=\"false\"/>"
                                      "<lc id=\"c\" V=\"0\"/></lclist></plan>";

  void BreakWhileMoving() {
    ConnectWithPlan(Plan);
    FSimulator.ClearCommands();
    SendRoc(TFakeRocrailServer::ExceptionMessage("Emergency break"));
    ASSERT_EQ(Sorted(FSimulator.Commands()), (Strings{"371;a;0;0", "371;b;0;0"}));
    FSimulator.ClearCommands();
  }
};

TEST_F(RocControlBreakTest, SwitchingThePowerOnAgainDrivesEveryLocomotiveAtItsRocrailSpeed) {
  BreakWhileMoving();
  // A command station repeating its report, or a "go" while the power is on
  // (the wire cannot tell them apart), ends nothing.
  SendState(true);
  EXPECT_TRUE(FSimulator.Commands().empty());
  SendState(false);
  EXPECT_TRUE(FSimulator.Commands().empty()); // they stand already
  SendState(true);
  EXPECT_EQ(Sorted(FSimulator.Commands()), (Strings{"371;a;0;8", "371;b;0;-4"}));
  FSimulator.ClearCommands();
  SendState(true);
  EXPECT_TRUE(FSimulator.Commands().empty());
}

TEST_F(RocControlBreakTest, ANewSpeedMovesThatLocomotiveAlone) {
  BreakWhileMoving();
  SendRoc("<lc id=\"a\" V=\"50\" V_mode=\"kmh\"/>");
  // The same speed with the lights on is no new speed.
  SendRoc("<lc id=\"b\" V=\"40\" V_mode=\"kmh\" dir=\"false\" fn=\"true\"/>");
  EXPECT_EQ(FSimulator.Commands(), (Strings{"371;a;0;5", "381;b;1"}));
  FSimulator.ClearCommands();
  // Power off and on again: b drives on as well, a at its new speed.
  SendState(false);
  EXPECT_EQ(FSimulator.Commands(), (Strings{"371;a;0;0"}));
  FSimulator.ClearCommands();
  SendState(true);
  EXPECT_EQ(Sorted(FSimulator.Commands()), (Strings{"371;a;0;5", "371;b;0;-4"}));
}

struct TBreakHoldCase {
  const char* Name;
  void (*Run)(RocControlBreakTest& Test);

  friend void PrintTo(const TBreakHoldCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class RocControlBreakHoldTest : public RocControlBreakTest,
                                public ::testing::WithParamInterface<TBreakHoldCase> {};

// Seen with a real server: the plan that answers the simulator's resync drove
// the halted locomotives again, and so did a command station repeating its
// state. Whatever happens, the halted ones get speed 0 alone, and switching
// the power off and on still ends the break.
TEST_P(RocControlBreakHoldTest, TheBreakHolds) {
  BreakWhileMoving();
  GetParam().Run(*this);
  for (const char* id : {"a", "b"})
    for (const std::string& speed : SpeedsSent(id))
      EXPECT_EQ(speed, "0") << id;
  EXPECT_EQ(LayoutObjects(*FControl).at("a").Record.VXMSent, "0");

  FSimulator.ClearCommands();
  SendState(false);
  SendState(true);
  EXPECT_EQ(Sorted(FSimulator.Commands()), (Strings{"371;a;0;8", "371;b;0;-4"}));
}

INSTANTIATE_TEST_SUITE_P(Occasions, RocControlBreakHoldTest,
                         ::testing::Values(TBreakHoldCase{"RepeatedStateReports",
                                                          [](RocControlBreakTest& Test) {
                                                            for (int i = 0; i < 3; ++i)
                                                              Test.SendState(true);
                                                          }},
                                           TBreakHoldCase{"Synchronize",
                                                          [](RocControlBreakTest& Test) {
                                                            Test.Control().Resync();
                                                            Test.AnswerPlanRequest();
                                                          }},
                                           TBreakHoldCase{"TheSimulatorsResyncEvent",
                                                          [](RocControlBreakTest& Test) {
                                                            Test.SendSimulatorEvent("20");
                                                            Test.AnswerPlanRequest();
                                                          }},
                                           TBreakHoldCase{"AReconnect",
                                                          [](RocControlBreakTest& Test) {
                                                            Test.Control().Disconnect();
                                                            Test.Control().Connect(true);
                                                            ASSERT_EQ(
                                                                Test.Control().ConnectionState(),
                                                                TState::csConnected);
                                                            Test.AnswerPlanRequest();
                                                          }}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A plan that no longer holds a halted locomotive, or holds it standing, ends
// its halt: the same id moving in a later plan drives.
TEST_F(RocControlBreakTest, APlanEndsTheHaltsOfWhatItNoLongerHolds) {
  BreakWhileMoving();
  SendRoc("<plan><lclist><lc id=\"a\" V=\"0\"/></lclist></plan>");
  SendRoc(Plan);
  EXPECT_EQ(SpeedsSent("a"), (Strings{"0", "8"}));
  EXPECT_EQ(SpeedsSent("b"), (Strings{"-4"}));
}

// --- The F1 trigger ----------------------------------------------------------

TEST_F(RocControlTest, F1TriggersOncePerPressAndResetsOnlyF1) {
  ConnectWithPlan("<plan/>");
  const std::string reset = "<fn id=\"lc1\" f1=\"false\" fnchanged=\"1\" />";

  // One press: the command station's report and the echo of the command.
  SendRoc("<fn id=\"lc1\" f1=\"true\" f0=\"true\"/>");
  SendRoc("<fn id=\"lc1\" f1=\"true\" f0=\"true\"/>");
  EXPECT_EQ(FSimulator.Commands(), (Strings{"271;lc1"}));
  EXPECT_EQ(FlushRoc(), (Strings{reset}));

  // A message without f1 changes nothing: still on, still ignored.
  SendRoc("<fn id=\"lc1\" f2=\"true\"/>");
  SendRoc("<fn id=\"lc1\" f1=\"true\"/>");
  EXPECT_EQ(FSimulator.Commands().size(), 1u);

  // The echo of the reset arms the next press.
  SendRoc("<fn id=\"lc1\" f1=\"false\"/>");
  SendRoc("<fn id=\"lc1\" f1=\"true\"/>");
  SendRoc("<fn id=\"lc1\" f1=\"true\"/>");
  EXPECT_EQ(FSimulator.Commands(), (Strings{"271;lc1", "271;lc1"}));
  EXPECT_EQ(FlushRoc(), (Strings{reset}));
}

// A trigger that fails leaves F1 unmarked: no reset went to Rocrail, so no
// echo would ever arm the next press.
TEST_F(RocControlTest, AFailedF1TriggerDoesNotSwallowTheNextPress) {
  ConnectWithPlan("<plan/>");
  // An empty reply fails the command and keeps the connection.
  std::atomic<int> count{0};
  FSimulator.SetReplyFunc(
      [&](const std::string&) { return TFakeReply::Line(++count == 1 ? "" : "0"); });
  FRocrail.SendMessage("<fn id=\"lc1\" f1=\"true\"/>"); // fails: the observer never sees it
  ASSERT_TRUE(FSimulator.WaitForCommands(1));
  SendRoc("<fn id=\"lc1\" f1=\"true\"/>");
  EXPECT_EQ(FSimulator.Commands(), (Strings{"271;lc1", "271;lc1"}));
  EXPECT_EQ(FlushRoc(), (Strings{"<fn id=\"lc1\" f1=\"false\" fnchanged=\"1\" />"}));
}

TEST_F(RocControlTest, F1WithoutUsableIdSendsNothing) {
  ConnectWithPlan("<plan/>");
  SendRoc("<fn f1=\"true\"/>");
  SendRoc("<fn id=\"\" f1=\"true\"/>");
  SendRoc("<fn id=\"a;b\" f1=\"true\"/>");
  SendRoc("<fn id=\"a&#10;b\" f1=\"true\"/>");
  SendRoc("<fn id=\"a&#13;b\" f1=\"true\"/>");
  SendRoc("<fn id=\"lc1\" f1=\"false\"/>");
  EXPECT_TRUE(FSimulator.Commands().empty());
  EXPECT_TRUE(FlushRoc().empty());
}

TEST_F(RocControlTest, F1ResetEscapesTheId) {
  ConnectWithPlan("<plan/>");
  SendRoc("<fn id=\"a&quot;&amp;&lt;b&gt;\" f1=\"true\"/>");
  EXPECT_EQ(FSimulator.Commands(), (Strings{"271;a\"&<b>"}));
  EXPECT_EQ(FlushRoc(),
            (Strings{"<fn id=\"a&quot;&amp;&lt;b&gt;\" f1=\"false\" fnchanged=\"1\" />"}));
}

TEST_F(RocControlTest, APlanForgetsWhichF1IsOn) {
  ConnectWithPlan("<plan/>");
  SendRoc("<fn id=\"lc1\" f1=\"true\"/>");
  SendRoc("<plan/>");
  SendRoc("<fn id=\"lc1\" f1=\"true\"/>");
  EXPECT_EQ(FSimulator.Commands(), (Strings{"271;lc1", "271;lc1"}));
}

// --- Simulator events without an object --------------------------------------

TEST_F(RocControlTest, Event20RequestsThePlan) {
  ConnectWithPlan("<plan/>");
  SendEvent("20");
  ASSERT_TRUE(FRocrail.WaitForReceived(1));
  EXPECT_EQ(RocCommands(), (Strings{"<model cmd=\"plan\" />"}));
  EXPECT_EQ(FObserver.VXMEvents().back().ID, 20);
}

TEST_F(RocControlTest, AnEventForAnUnknownIdReachesOnlyTheObserver) {
  ConnectWithPlan("<plan/>");
  SendEvent("100;ghost;1");
  ASSERT_EQ(FObserver.VXMEvents().size(), 1u);
  EXPECT_EQ(FObserver.VXMEvents()[0].Params, (Strings{"ghost", "1"}));
  EXPECT_TRUE(FlushRoc().empty());
  // Had the event created a switch, its echo window would refuse this.
  SendRoc("<sw id=\"ghost\" state=\"turnout\"/>");
  EXPECT_EQ(FSimulator.Commands(), (Strings{"305;ghost;0"}));
}

TEST_F(RocControlTest, APlanWhoseThirdCommandFailsKeepsTheObjectsUpToIt) {
  Create();
  FControl->Connect(true);
  ASSERT_TRUE(FRocrail.WaitForReceived(1));
  FRocrail.ClearReceived();
  std::atomic<int> count{0};
  FSimulator.SetReplyFunc([&](const std::string&) {
    return ++count == 3 ? TFakeReply::Raw("", true) : TFakeReply::Line("0");
  });
  FRocrail.SendPlanAnswer("<plan><swlist><sw id=\"sw1\"/><sw id=\"sw2\"/><sw id=\"sw3\"/>"
                          "<sw id=\"sw4\"/></swlist><fblist><fb id=\"fb5\"/></fblist></plan>");
  ASSERT_TRUE(FObserver.WaitForRoc(2)); // auto and state; the plan never arrives
  ASSERT_TRUE(FSimulator.WaitForCommands(3));
  FSimulator.SetReplyFunc(nullptr);

  // The failure closed the simulator client: the check drops it.
  ASSERT_TRUE(FSimulator.WaitUntilDisconnected());
  Check();
  EXPECT_EQ(FControl->ConnectionState(), TState::csDisconnected);
  EXPECT_EQ(FObserver.RocNames(), (Strings{"auto", "state"}));
  EXPECT_EQ(FSimulator.Commands(), (Strings{"305;sw1;1", "305;sw2;1", "305;sw3;1"}));

  // Reconnected without a new plan, the registry still holds sw3 but no fb5.
  FControl->Connect(true);
  ASSERT_EQ(FControl->ConnectionState(), TState::csConnected);
  ASSERT_TRUE(FRocrail.WaitForReceived(1));
  FRocrail.ClearReceived();
  GTickCount += 1001;
  SendEvent("100;sw3;0");
  SendEvent("150;1;fb5");
  SendEvent("100;sw4;0");
  EXPECT_EQ(FlushRoc(), (Strings{"<sw id=\"sw3\" cmd=\"turnout\" />"}));
}

// --- The main thread and a stalled simulator ---------------------------------

struct TStallCase {
  const char* Name;
  // The simulator stalls on a held-back update that falls due; otherwise on a
  // Rocrail change that a reader thread is handling when Action runs.
  bool HeldBackUpdate;
  void (*Action)(TRocControl& Control, TGeneralSettings& Settings);

  friend void PrintTo(const TStallCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

// The main thread's clock is the real one here: its timers must keep time.
class RocControlStallTest : public RocControlTest,
                            public ::testing::WithParamInterface<TStallCase> {
 protected:
  static constexpr auto ProbeInterval = 10ms;

  void SetUp() override {
    RocControlTest::SetUp();
    MainThread::SetClock(nullptr);
  }

  // Runs the main thread as the program does for Duration, with Action queued
  // first and a probe timer ticking every ProbeInterval; returns the longest
  // time the probe went without a tick.
  std::chrono::milliseconds LongestProbeGap(std::chrono::milliseconds Duration,
                                            std::function<void()> Action) {
    using TClock = std::chrono::steady_clock;
    std::vector<TClock::time_point> ticks{TClock::now()};
    TWindowTimer probe([&] { ticks.push_back(TClock::now()); }, ProbeInterval.count());
    MainThread::Queue(std::move(Action));
    const auto end = ticks.front() + Duration;
    for (auto now = TClock::now(); now < end; now = TClock::now()) {
      MainThread::WaitForQueued(std::chrono::ceil<std::chrono::milliseconds>(end - now));
      MainThread::ProcessQueued();
    }
    ticks.push_back(TClock::now());
    TClock::duration longest{};
    for (size_t i = 1; i < ticks.size(); ++i)
      longest = std::max(longest, ticks[i] - ticks[i - 1]);
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
  }
};

TEST_P(RocControlStallTest, TheMainThreadKeepsTime) {
  Create();
  TRocClientTimeouts timeouts;
  timeouts.VXM.Reply = 2s; // how long the stall lasts
  FControl->SetClientTimeouts(timeouts);
  ConnectWithPlan("<plan><swlist><sw id=\"sw1\" state=\"straight\"/></swlist></plan>");
  FSimulator.ClearCommands();
  FSimulator.SetSilent(true);
  if (GetParam().HeldBackUpdate) {
    GTickCount += RocEchoWindowMs + 1;
    SendEvent("100;sw1;0");
    SendRoc("<sw id=\"sw1\" state=\"straight\"/>"); // held back
    GTickCount += RocEchoWindowMs + 1;              // due in a moment
  } else {
    FRocrail.SendMessage("<sw id=\"sw1\" state=\"turnout\"/>");
    ASSERT_TRUE(FSimulator.WaitForCommands(1)); // the reader waits for the reply
  }
  const auto gap = LongestProbeGap(400ms, [this] {
    if (GetParam().Action)
      GetParam().Action(*FControl, FSettings);
  });
  RecordProperty("longest_gap_ms", static_cast<int>(gap.count()));
  EXPECT_LT(gap, ProbeInterval + 50ms);
  if (GetParam().HeldBackUpdate) {
    ASSERT_TRUE(FSimulator.WaitForCommands(1));
    EXPECT_EQ(FSimulator.Commands(), (Strings{"305;sw1;1"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Stalls, RocControlStallTest,
                         ::testing::Values(TStallCase{"AHeldBackUpdateFallsDue", true, nullptr},
                                           TStallCase{"Synchronize", false,
                                                      [](TRocControl& Control, TGeneralSettings&) {
                                                        Control.Resync();
                                                      }},
                                           TStallCase{"AChangedMultiplier", false,
                                                      [](TRocControl&, TGeneralSettings& Settings) {
                                                        Settings.SetRocSpeedMultiplier(2.0f);
                                                      }},
                                           TStallCase{"AChangedHost", false,
                                                      [](TRocControl&, TGeneralSettings& Settings) {
                                                        Settings.SetRocHost("localhost");
                                                      }},
                                           TStallCase{"Disconnect", false,
                                                      [](TRocControl& Control, TGeneralSettings&) {
                                                        Control.Disconnect();
                                                      }}),
                         [](const auto& info) { return std::string(info.param.Name); });

// --- A name resolver that hangs ----------------------------------------------

std::mutex GHungLock;
std::condition_variable GHungReleased;
bool GHung = false;

std::vector<std::string> HungResolver(const std::string&) {
  std::unique_lock guard(GHungLock);
  GHungReleased.wait(guard, [] { return !GHung; });
  return {};
}

// Releases the resolver, restores the system's one, and waits until the
// resolver threads have gone, so that none outlives the globals above.
struct THungResolver {
  explicit THungResolver(size_t Threads) : FThreads(Threads) {
    std::lock_guard guard(GHungLock);
    GHung = true;
    SetHostResolver(&HungResolver);
  }
  ~THungResolver() {
    {
      std::lock_guard guard(GHungLock);
      GHung = false;
    }
    GHungReleased.notify_all();
    SetHostResolver(nullptr);
    for (int i = 0; i < 500 && ProcessThreadCount() > FThreads; ++i)
      std::this_thread::sleep_for(10ms);
  }
  size_t FThreads;
};

// A hosts file on a hung share or a broken name server: auto connect tries
// again and again, and every attempt waits for the same name.
TEST_F(RocControlTest, AHungResolverLeavesNoThreadPerAttempt) {
  Create();
  const size_t before = ProcessThreadCount();
  if (before == 0)
    GTEST_SKIP() << "this system does not tell a process's threads";
  THungResolver resolver(before);
  FSettings.SetRocHost("rocrail.hung.test");
  FSettings.SetVXMHost("simulator.hung.test");
  TRocClientTimeouts timeouts;
  timeouts.VXM.Connect = timeouts.Roc.Connect = 20ms;
  FControl->SetClientTimeouts(timeouts);
  FSettings.SetAutoConnect(true); // the first attempt
  for (int attempt = 1; attempt < 50; ++attempt) {
    WaitWhileConnecting();
    ASSERT_EQ(FControl->ConnectionState(), TState::csDisconnected);
    Check();
  }
  WaitWhileConnecting();
  const size_t after = ProcessThreadCount();
  RecordProperty("threads_added", static_cast<int>(after - before));
  // One waiting lookup per name (both peers are tried, so two names), and
  // the last attempt's thread while it winds down: never one per attempt.
  EXPECT_LE(after, before + 3);
}

// --- Connection lifecycle ----------------------------------------------------

// Each connection counts as a client of Rocrail for a moment, and a Rocrail
// that makes later clients read-only does so to the user's own window if it
// connects then: while the simulator stays down, Rocrail is tried when the
// simulator first fails and on Connect, never on the retries in between.
// The fake accepts connections in order, so a retry's would be counted
// before the next one awaited.
TEST_F(RocControlTest, WhileTheSimulatorIsDownRocrailIsTriedOnlyWhenItFirstFails) {
  using TCheck = TRocControl::TRocCheck;
  const auto failure = [this] { return FControl->LastConnectFailure(); };
  const auto retry = [this](int Count) {
    for (int i = 0; i < Count; ++i) {
      Check();
      WaitWhileConnecting();
      ASSERT_EQ(FControl->ConnectionState(), TState::csDisconnected);
    }
  };
  const uint16_t closed = ClosedPort();
  FSettings.SetVXMCommandPort(closed);
  FSettings.SetAutoConnect(true);
  Create(); // the first attempt
  WaitWhileConnecting();
  ASSERT_EQ(failure().Peer, TRocControl::TPeer::VXM);
  EXPECT_EQ(failure().RocCheck, TCheck::Answered);
  const auto checked = failure().RocCheckedAt;
  EXPECT_NE(checked, std::chrono::system_clock::time_point{});
  ASSERT_TRUE(FRocrail.WaitForClientCount(1));
  retry(5);
  // Each retry says what the check found, and when.
  EXPECT_EQ(failure().RocCheck, TCheck::Answered);
  EXPECT_EQ(failure().RocCheckedAt, checked);

  // Connect, as asked, tries it again.
  FControl->Connect(true);
  ASSERT_TRUE(FRocrail.WaitForClientCount(2));
  EXPECT_EQ(FRocrail.ClientCount(), 2u);
  EXPECT_EQ(failure().RocCheck, TCheck::Answered);

  // Another address for Rocrail: what was found no longer applies, and it is
  // not tried on the retries; back at the old one, the old result holds.
  FSettings.SetRocPort(ClosedPort());
  WaitWhileConnecting();
  EXPECT_EQ(failure().RocCheck, TCheck::NotTried);
  EXPECT_EQ(failure().RocReason, "");
  retry(2);
  EXPECT_EQ(failure().RocCheck, TCheck::NotTried);
  FSettings.SetRocPort(FRocrail.Port());
  WaitWhileConnecting();
  EXPECT_EQ(failure().RocCheck, TCheck::Answered);

  // Once the simulator has been reached, its next failure is a first one.
  FSettings.SetVXMCommandPort(FSimulator.CommandPort());
  WaitWhileConnecting();
  ASSERT_EQ(FControl->ConnectionState(), TState::csConnected);
  ASSERT_TRUE(FRocrail.WaitForClientCount(3));
  FSettings.SetVXMCommandPort(closed);
  ASSERT_EQ(FControl->ConnectionState(), TState::csDisconnected);
  retry(1);
  ASSERT_TRUE(FRocrail.WaitForClientCount(4));
  retry(4);
  FControl->Connect(true);
  ASSERT_TRUE(FRocrail.WaitForClientCount(5));
  EXPECT_EQ(FRocrail.ClientCount(), 5u);

  // Rocrail down as well: said as found, on the retries too.
  FSettings.SetRocPort(closed);
  WaitWhileConnecting();
  EXPECT_EQ(failure().RocCheck, TCheck::NotTried);
  FControl->Connect(true);
  EXPECT_EQ(failure().RocCheck, TCheck::Failed);
  EXPECT_FALSE(failure().RocReason.empty());
  const TRocControl::TConnectFailure down = failure();
  retry(2);
  EXPECT_EQ(failure().RocCheck, TCheck::Failed);
  EXPECT_EQ(failure().RocReason, down.RocReason);
  EXPECT_EQ(failure().RocCheckedAt, down.RocCheckedAt);
}

TEST_F(RocControlTest, AutoConnectStartsTheFirstAttemptAtConstruction) {
  FSettings.SetAutoConnect(true);
  Create();
  EXPECT_EQ(FControl->ConnectionState(), TState::csConnecting);
  WaitWhileConnecting();
  EXPECT_EQ(FControl->ConnectionState(), TState::csConnected);
  ASSERT_TRUE(FRocrail.WaitForReceived(1));
  EXPECT_EQ(RocCommands(), (Strings{"<model cmd=\"plan\" />"}));
}

TEST_F(RocControlTest, WithoutAutoConnectNothingConnectsUntilAsked) {
  Create();
  Check();
  EXPECT_EQ(FControl->ConnectionState(), TState::csDisconnected);
  EXPECT_EQ(FRocrail.ClientCount(), 0u);
  EXPECT_EQ(FSimulator.CommandConnectionCount(), 0u);
  // Switching auto connect on starts an attempt from the change itself.
  FSettings.SetAutoConnect(true);
  EXPECT_EQ(FControl->ConnectionState(), TState::csConnecting);
  WaitWhileConnecting();
  EXPECT_EQ(FObserver.States, (std::vector<TState>{TState::csConnecting, TState::csConnected}));
}

TEST_F(RocControlTest, ConnectDuringAnAttemptStartsNoSecondOne) {
  Create();
  FControl->Connect(false);
  FControl->Connect(true);
  EXPECT_EQ(FControl->ConnectionState(), TState::csConnected);
  EXPECT_EQ(FObserver.States, (std::vector<TState>{TState::csConnecting, TState::csConnected}));
  FControl->Connect(true); // connected: nothing to do
  ASSERT_TRUE(FRocrail.WaitForReceived(1));
  EXPECT_EQ(FRocrail.ClientCount(), 1u);
  ASSERT_TRUE(FSimulator.WaitForConnections(1, 1));
  EXPECT_EQ(FSimulator.CommandConnectionCount(), 1u);
  EXPECT_EQ(FObserver.States.size(), 2u);
}

TEST_F(RocControlTest, AFailedAttemptLeavesNoConnectionOpen) {
  // Only Rocrail answers: the simulator is tried first, and Rocrail then only
  // to say whether it is down as well; its connection is closed again.
  FSettings.SetVXMCommandPort(ClosedPort());
  Create();
  FControl->Connect(true);
  EXPECT_EQ(FControl->ConnectionState(), TState::csDisconnected);
  EXPECT_EQ(FObserver.States, (std::vector<TState>{TState::csConnecting, TState::csDisconnected}));
  EXPECT_EQ(FControl->LastConnectFailure().Peer, TRocControl::TPeer::VXM);
  EXPECT_FALSE(FControl->LastConnectFailure().Reason.empty());
  EXPECT_EQ(FControl->LastConnectFailure().RocReason, "");
  EXPECT_TRUE(FRocrail.WaitForDisconnect());

  // Both down: both reasons.
  FSettings.SetRocPort(ClosedPort());
  FControl->Connect(true);
  EXPECT_EQ(FControl->LastConnectFailure().Peer, TRocControl::TPeer::VXM);
  EXPECT_FALSE(FControl->LastConnectFailure().RocReason.empty());
  FSettings.SetRocPort(FRocrail.Port());

  // Only the simulator answers: its connections are closed again.
  FSettings.SetVXMCommandPort(FSimulator.CommandPort());
  FSettings.SetRocPort(ClosedPort());
  FControl->Connect(true);
  EXPECT_EQ(FControl->ConnectionState(), TState::csDisconnected);
  EXPECT_TRUE(FSimulator.WaitForConnections(1, 1));
  EXPECT_TRUE(FSimulator.WaitUntilDisconnected());
}

struct TPortCase {
  const char* Name;
  void (TGeneralSettings::*Set)(int32_t);
  int32_t Offset; // added to the port the peer listens on
  int32_t Value;  // used when Offset is 0
};

class RocControlPortTest : public RocControlTest,
                           public ::testing::WithParamInterface<TPortCase> {};

// A port that only a cut to 16 bits would turn into the peer's port must not
// reach it: the attempt fails like one to an unreachable peer.
TEST_P(RocControlPortTest, APortOutOfRangeFailsTheAttempt) {
  const TPortCase& param = GetParam();
  int32_t port = param.Value;
  if (param.Offset) {
    if (param.Set == &TGeneralSettings::SetRocPort)
      port = FRocrail.Port() + param.Offset;
    else if (param.Set == &TGeneralSettings::SetVXMCommandPort)
      port = FSimulator.CommandPort() + param.Offset;
    else
      port = FSimulator.EventPort() + param.Offset;
  }
  (FSettings.*param.Set)(port);
  Create();
  FControl->Connect(true);
  EXPECT_EQ(FControl->ConnectionState(), TState::csDisconnected);
  if (param.Set == &TGeneralSettings::SetRocPort) {
    EXPECT_EQ(FRocrail.ClientCount(), 0u);
  } else {
    // The simulator failed: Rocrail is tried only to say that it answers,
    // and let go again.
    EXPECT_EQ(FControl->LastConnectFailure().Peer, TRocControl::TPeer::VXM);
    EXPECT_EQ(FControl->LastConnectFailure().RocReason, "");
    EXPECT_TRUE(FRocrail.WaitForDisconnect());
  }
  EXPECT_EQ(FSimulator.CommandConnectionCount(), 0u);
  EXPECT_EQ(FSimulator.EventConnectionCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, RocControlPortTest,
    ::testing::Values(
        TPortCase{"RocPortPlus65536", &TGeneralSettings::SetRocPort, 65536, 0},
        TPortCase{"CommandPortPlus65536", &TGeneralSettings::SetVXMCommandPort, 65536, 0},
        TPortCase{"EventPortPlus65536", &TGeneralSettings::SetVXMEventPort, 65536, 0},
        TPortCase{"NegativeRocPort", &TGeneralSettings::SetRocPort, 0, -1},
        TPortCase{"NegativeEventPort", &TGeneralSettings::SetVXMEventPort, 0, -65536 + 1}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RocControlTest, DisconnectDuringASuccessfulAttemptReportsItsOutcomeFirst) {
  Create();
  FControl->Connect(false);
  FControl->Disconnect();
  EXPECT_EQ(FControl->ConnectionState(), TState::csDisconnected);
  EXPECT_EQ(FObserver.States, (std::vector<TState>{TState::csConnecting, TState::csConnected,
                                                   TState::csDisconnected}));
  EXPECT_TRUE(FRocrail.WaitForDisconnect());
  EXPECT_TRUE(FSimulator.WaitUntilDisconnected());
  FControl->Disconnect(); // already disconnected: no notification
  EXPECT_EQ(FObserver.States.size(), 3u);
}

TEST_F(RocControlTest, DisconnectDuringAFailingAttemptReportsOnlyDisconnected) {
  FSettings.SetRocPort(ClosedPort());
  Create();
  FControl->Connect(false);
  FControl->Disconnect();
  EXPECT_EQ(FObserver.States, (std::vector<TState>{TState::csConnecting, TState::csDisconnected}));
  EXPECT_TRUE(FSimulator.WaitUntilDisconnected());
}

TEST_F(RocControlTest, ALostPeerIsDroppedAtTheNextCheckAndReconnectedAtTheOneAfter) {
  FSettings.SetAutoConnect(true);
  Create();
  WaitWhileConnecting();
  ASSERT_EQ(FControl->ConnectionState(), TState::csConnected);
  ASSERT_TRUE(FRocrail.WaitForReceived(1)); // accepted by the fake
  Check();
  EXPECT_EQ(FControl->ConnectionState(), TState::csConnected);

  ASSERT_TRUE(FSimulator.WaitForConnections(1, 1));
  FSimulator.CloseCommandChannel();
  FSimulator.CloseEventChannel();
  ASSERT_TRUE(FSimulator.WaitUntilDisconnected());
  std::this_thread::sleep_for(50ms); // the closing reaches the client's sockets
  Check();
  EXPECT_EQ(FControl->ConnectionState(), TState::csDisconnected);
  EXPECT_TRUE(FRocrail.WaitForDisconnect());

  Check();
  EXPECT_EQ(FControl->ConnectionState(), TState::csConnecting);
  WaitWhileConnecting();
  EXPECT_EQ(FControl->ConnectionState(), TState::csConnected);
  EXPECT_TRUE(FRocrail.WaitForClient());
  EXPECT_EQ(FRocrail.ClientCount(), 2u);
  EXPECT_TRUE(FSimulator.WaitForConnections(2, 2));
}

// The simulator closes its event channel alone: the bridge would keep sending
// commands but hear nothing. It counts as a lost connection, and after the
// reconnect feedback flows again.
TEST_F(RocControlTest, ALostEventChannelIsALostConnection) {
  ConnectWithPlan("<plan><fblist><fb id=\"fb1\"/></fblist></plan>");
  // Both accepted: the plan sent no command, so the fake may not have taken
  // the command channel yet, and would count it as ended.
  ASSERT_TRUE(FSimulator.WaitForConnections(1, 1));
  FSimulator.CloseEventChannel();
  // The client closes its command channel as well.
  ASSERT_TRUE(FSimulator.WaitUntilDisconnected());
  Check();
  EXPECT_EQ(FControl->ConnectionState(), TState::csDisconnected);

  FControl->Connect(true);
  ASSERT_EQ(FControl->ConnectionState(), TState::csConnected);
  ASSERT_TRUE(FSimulator.WaitForConnections(2, 2));
  ASSERT_TRUE(FRocrail.WaitForReceived(1));
  FRocrail.ClearReceived(); // the plan request, left unanswered
  SendEvent("150;1;fb1");
  EXPECT_EQ(FlushRoc(), (Strings{"<fb id=\"fb1\" state=\"true\" />"}));
}

struct TSettingsCase {
  const char* Name;
  std::function<void(TGeneralSettings&)> Change;
  bool Disconnects;
};

class RocControlSettingsTest : public RocControlTest,
                               public ::testing::WithParamInterface<TSettingsCase> {};

TEST_P(RocControlSettingsTest, OnlyAChangedAddressDisconnects) {
  FSettings.SetRocHost("localhost");
  FSettings.SetVXMHost("localhost");
  FSettings.SetAutoConnect(true);
  Create();
  WaitWhileConnecting();
  ASSERT_EQ(FControl->ConnectionState(), TState::csConnected);
  ASSERT_TRUE(FRocrail.WaitForReceived(1));

  GetParam().Change(FSettings);
  if (!GetParam().Disconnects) {
    EXPECT_EQ(FControl->ConnectionState(), TState::csConnected);
    EXPECT_EQ(FObserver.States, std::vector<TState>{TState::csConnected});
    EXPECT_EQ(FRocrail.ClientCount(), 1u);
    return;
  }
  EXPECT_EQ(FControl->ConnectionState(), TState::csDisconnected);
  EXPECT_TRUE(FRocrail.WaitForDisconnect());
  EXPECT_TRUE(FSimulator.WaitUntilDisconnected());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RocControlSettingsTest,
    ::testing::Values(
        TSettingsCase{"RocHostCase", [](TGeneralSettings& s) { s.SetRocHost("LocalHost"); }, true},
        TSettingsCase{"VXMHostCase", [](TGeneralSettings& s) { s.SetVXMHost("LOCALHOST"); }, true},
        TSettingsCase{"RocPort", [](TGeneralSettings& s) { s.SetRocPort(s.RocPort() + 1); }, true},
        TSettingsCase{"CommandPort",
                      [](TGeneralSettings& s) { s.SetVXMCommandPort(s.VXMCommandPort() + 1); },
                      true},
        TSettingsCase{"EventPort",
                      [](TGeneralSettings& s) { s.SetVXMEventPort(s.VXMEventPort() + 1); }, true},
        TSettingsCase{"Multiplier", [](TGeneralSettings& s) { s.SetRocSpeedMultiplier(2.0f); },
                      false},
        TSettingsCase{"AutoConnectOff", [](TGeneralSettings& s) { s.SetAutoConnect(false); },
                      false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RocControlTest, AChangedHostReconnectsAtTheNextCheck) {
  FSettings.SetAutoConnect(true);
  Create();
  WaitWhileConnecting();
  ASSERT_TRUE(FRocrail.WaitForReceived(1)); // accepted by the fake
  FSettings.SetRocHost("localhost");
  EXPECT_EQ(FControl->ConnectionState(), TState::csDisconnected);
  EXPECT_TRUE(FRocrail.WaitForDisconnect());
  Check();
  WaitWhileConnecting();
  EXPECT_EQ(FControl->ConnectionState(), TState::csConnected);
  EXPECT_TRUE(FRocrail.WaitForClient());
  EXPECT_EQ(FRocrail.ClientCount(), 2u);
}

TEST_F(RocControlTest, AChangedMultiplierAppliesFromTheNextLocomotiveUpdate) {
  ConnectWithPlan("<plan><lclist><lc id=\"lc1\" V=\"80\" V_mode=\"kmh\"/></lclist></plan>");
  FSimulator.ClearCommands();
  FSettings.SetRocSpeedMultiplier(2.0f);
  EXPECT_EQ(FControl->ConnectionState(), TState::csConnected);
  EXPECT_TRUE(FSimulator.Commands().empty());
  SendRoc("<lc id=\"lc1\" V=\"80\" V_mode=\"kmh\"/>");
  EXPECT_EQ(FSimulator.Commands(), (Strings{"371;lc1;0;16"}));
}

TEST_F(RocControlTest, DestructionDisconnectsAndUnsubscribes) {
  ConnectWithPlan("<plan/>");
  FControl.reset();
  EXPECT_TRUE(FRocrail.WaitForDisconnect());
  EXPECT_TRUE(FSimulator.WaitUntilDisconnected());
  EXPECT_TRUE(FSettings.OnChanged().Empty());
}

// --- The layout view ---------------------------------------------------------

std::map<std::string, TRocObjectView> LayoutObjects(const TRocControl& Control) {
  std::map<std::string, TRocObjectView> result;
  for (TRocObjectView& view : Control.LayoutChanges(0).Objects)
    result.emplace(view.Id, std::move(view));
  return result;
}

TRocObjectStatus StatusOf(const TRocControl& Control, const std::string& Id) {
  const TRocLayoutChanges changes = Control.LayoutChanges(0);
  for (const TRocObjectView& view : changes.Objects)
    if (view.Id == Id)
      return RocObjectStatus(view.Record, changes.Facts);
  ADD_FAILURE() << "no object " << Id;
  return TRocObjectStatus::osInStep;
}

using TStatus = TRocObjectStatus;

TEST_F(RocControlTest, AReportInsideTheEchoWindowIsHeldBackUntilApplied) {
  ConnectWithPlan("<plan><swlist><sw id=\"sw1\" state=\"straight\"/></swlist></plan>");
  const uint32_t planned = GTickCount;
  SendEvent("100;sw1;0");
  const TRocObjectRecord held = LayoutObjects(*FControl).at("sw1").Record;
  EXPECT_EQ(StatusOf(*FControl, "sw1"), TStatus::osHeldBack);
  EXPECT_EQ(held.HeldBackDue, planned + RocEchoWindowMs + 1);
  EXPECT_EQ(held.VXMReported, "0");
  EXPECT_EQ(held.ChangeSource, TRocUpdateSource::rsRoc);

  Advance(RocEchoWindowMs + RocDeferredUpdateDelay + 1);
  const TRocObjectRecord applied = LayoutObjects(*FControl).at("sw1").Record;
  EXPECT_EQ(StatusOf(*FControl, "sw1"), TStatus::osInStep);
  EXPECT_EQ(applied.ChangeSource, TRocUpdateSource::rsVXM);
  EXPECT_EQ(FlushRoc(), (Strings{"<sw id=\"sw1\" cmd=\"turnout\" />"}));
}

TEST_F(RocControlTest, ASwitchTheSimulatorDoesNotReportIsNotConfirmedByIt) {
  ConnectWithPlan("<plan><swlist><sw id=\"sw1\" state=\"straight\"/>"
                  "<sw id=\"sw2\" state=\"turnout\"/></swlist></plan>");
  // A simulator that reports others is evidence against an id, once the
  // command is two seconds old.
  Advance(1500);
  SendEvent("100;sw2;0");
  EXPECT_EQ(StatusOf(*FControl, "sw1"), TStatus::osInStep);
  Advance(RocConfirmTimeout - 1500);
  EXPECT_EQ(StatusOf(*FControl, "sw1"), TStatus::osInStep);
  Advance(1);
  EXPECT_EQ(StatusOf(*FControl, "sw1"), TStatus::osNotConfirmedByVXM);
  EXPECT_EQ(StatusOf(*FControl, "sw2"), TStatus::osInStep);
  const TRocLayoutSummary summary = FControl->LayoutSummary(10);
  EXPECT_EQ(summary.Objects, 2u);
  EXPECT_EQ(summary.NotConfirmedByVXM, 1u);
  EXPECT_EQ(summary.NotConfirmedByVXMIds, (Strings{"sw1"}));
  EXPECT_EQ(LayoutObjects(*FControl).at("sw1").Record.VXMSent, "1");

  SendEvent("100;sw1;1");
  EXPECT_EQ(StatusOf(*FControl, "sw1"), TStatus::osInStep);
  EXPECT_EQ(FControl->LayoutSummary(10).NotConfirmedByVXM, 0u);
}

TEST_F(RocControlTest, AQuietSimulatorIsNoEvidenceAgainstAnId) {
  ConnectWithPlan("<plan><swlist><sw id=\"sw1\" state=\"straight\"/></swlist></plan>");
  Advance(RocConfirmTimeout + 1);
  EXPECT_EQ(StatusOf(*FControl, "sw1"), TStatus::osInStep);
  EXPECT_EQ(FControl->LayoutSummary(10).NotConfirmedByVXM, 0u);
}

TEST_F(RocControlTest, CommandsARocrailIgnoresAreNotConfirmedByIt) {
  ConnectWithPlan("<plan><swlist><sw id=\"sw1\" state=\"straight\"/></swlist>"
                  "<fblist><fb id=\"fb1\"/></fblist></plan>");
  Advance(RocEchoWindowMs + 1);
  SendEvent("100;sw1;0");
  SendEvent("150;1;fb1");
  Advance(RocConfirmTimeout);
  EXPECT_EQ(StatusOf(*FControl, "sw1"), TStatus::osInStep);
  Advance(1);
  EXPECT_EQ(StatusOf(*FControl, "sw1"), TStatus::osNotConfirmedByRoc);
  EXPECT_EQ(StatusOf(*FControl, "fb1"), TStatus::osNotConfirmedByRoc);
  EXPECT_EQ(FControl->LayoutSummary(10).NotConfirmedByRocIds, (Strings{"fb1", "sw1"}));

  // Rocrail's broadcast of the switch confirms it, in its own words.
  SendRoc("<sw id=\"sw1\" state=\"turnout\"/>");
  EXPECT_EQ(StatusOf(*FControl, "sw1"), TStatus::osInStep);
  EXPECT_EQ(LayoutObjects(*FControl).at("sw1").Record.RocState, "turnout");
  EXPECT_EQ(FControl->LayoutSummary(10).NotConfirmedByRoc, 1u);
}

TEST_F(RocControlTest, IdsThePlanDoesNotHoldAreListedWithTheirCount) {
  ConnectWithPlan("<plan><swlist><sw id=\"sw1\" state=\"straight\"/></swlist></plan>");
  SendEvent("100;W1;1");
  SendEvent("100;W1;0");
  SendEvent("151;1;fbX");
  SendEvent("42;sw9");
  std::vector<TRocUnknownId> unknown = FControl->LayoutChanges(0).UnknownIds;
  ASSERT_EQ(unknown.size(), 2u);
  EXPECT_EQ(unknown[0].Id, "fbX");
  EXPECT_EQ(unknown[0].Event, 151);
  EXPECT_EQ(unknown[0].Count, 1u);
  EXPECT_EQ(unknown[1].Id, "W1");
  EXPECT_EQ(unknown[1].Event, 100);
  EXPECT_EQ(unknown[1].Count, 2u);
  EXPECT_EQ(FControl->LayoutSummary(10).UnknownIdList, (Strings{"W1", "fbX"}));

  // A plan that holds one of them takes it off the list.
  SendRoc("<plan><swlist><sw id=\"W1\"/></swlist></plan>");
  const TRocLayoutChanges changes = FControl->LayoutChanges(0);
  ASSERT_EQ(changes.UnknownIds.size(), 1u);
  EXPECT_EQ(changes.UnknownIds[0].Id, "fbX");
  EXPECT_EQ(changes.Objects.size(), 1u);
}

TEST_F(RocControlTest, WithoutTrackPowerMovingLocomotivesAreMarked) {
  ConnectWithPlan("<plan><lclist><lc id=\"moving\" V=\"80\" V_mode=\"kmh\" fn=\"true\"/>"
                  "<lc id=\"standing\" V=\"0\" V_mode=\"percent\" dir=\"false\"/></lclist></plan>");
  SendRoc(TFakeRocrailServer::StateMessage(false));
  EXPECT_EQ(StatusOf(*FControl, "moving"), TStatus::osPowerOff);
  EXPECT_EQ(StatusOf(*FControl, "standing"), TStatus::osInStep);
  const std::map<std::string, TRocObjectView> objects = LayoutObjects(*FControl);
  const TRocObjectRecord& moving = objects.at("moving").Record;
  EXPECT_EQ(moving.Kind, TRocObjectKind::okLoco);
  EXPECT_EQ(moving.RocState, "80");
  EXPECT_EQ(moving.RocMode, "kmh");
  EXPECT_TRUE(moving.RocForward);
  EXPECT_TRUE(moving.RocLights);
  EXPECT_EQ(moving.VXMSent, "0"); // standing still in the simulator
  EXPECT_EQ(moving.VXMSentLights, "1");
  EXPECT_FALSE(objects.at("standing").Record.RocForward);

  SendRoc(TFakeRocrailServer::StateMessage(true));
  EXPECT_EQ(StatusOf(*FControl, "moving"), TStatus::osInStep);
  EXPECT_EQ(LayoutObjects(*FControl).at("moving").Record.VXMSent, "8");
}

// Before the first report of a connection, and after every disconnect or
// failed attempt, the power is unknown: no locomotive shows it off.
TEST_F(RocControlTest, WhileThePowerIsUnknownNoLocomotiveIsMarked) {
  Create();
  EXPECT_EQ(FControl->LayoutChanges(0).Facts.Power, TRocTrackPower::tpUnknown);
  ConnectWithPlan("<plan><lclist><lc id=\"moving\" V=\"80\" V_mode=\"kmh\"/></lclist></plan>");
  EXPECT_EQ(FControl->LayoutChanges(0).Facts.Power, TRocTrackPower::tpOn);

  FControl->Disconnect();
  EXPECT_EQ(FControl->LayoutChanges(0).Facts.Power, TRocTrackPower::tpUnknown);
  EXPECT_EQ(StatusOf(*FControl, "moving"), TStatus::osInStep);

  FSettings.SetRocPort(ClosedPort());
  FControl->Connect(true);
  ASSERT_EQ(FControl->ConnectionState(), TState::csDisconnected);
  EXPECT_EQ(StatusOf(*FControl, "moving"), TStatus::osInStep);
}

// Rocrail's words when it drops a command of a client it takes for read-only,
// told to every client, here with the address it sees for each.
std::string ReadOnlyMessage(const std::string& Address, const std::string& Command) {
  std::string text = "readonly mode for " + Address + ":\n" + Command;
  std::string escaped;
  AppendXMLAttributeEscaped(escaped, text);
  return TFakeRocrailServer::ExceptionMessage(escaped, "8192");
}

TEST_F(RocControlTest, ARocrailThatDropsOurCommandsIsSeenAtOnce) {
  ConnectWithPlan("<plan><swlist><sw id=\"a&amp;b\" state=\"straight\"/>"
                  "<sw id=\"sw2\" state=\"straight\"/></swlist></plan>");
  GTickCount += 1001; // past the echo window of the plan's own changes
  SendEvent("100;a&b;0");
  SendEvent("100;sw2;0");

  // Another client's dropped command is not ours.
  SendRoc(ReadOnlyMessage("192.0.2.9", "<sw id=\"sw2\" cmd=\"turnout\" />"));
  MainThread::ProcessQueued();
  EXPECT_EQ(StatusOf(*FControl, "sw2"), TStatus::osInStep);
  EXPECT_FALSE(FControl->RocReadOnly());
  EXPECT_EQ(FObserver.ReadOnlySaid, 0);

  // Ours: not confirmed at once, without waiting two seconds, and said once.
  SendRoc(ReadOnlyMessage("127.0.0.1", "<sw id=\"a&amp;b\" cmd=\"turnout\" />"));
  SendRoc(ReadOnlyMessage("127.0.0.1", "<sw id=\"sw2\" cmd=\"turnout\" />"));
  MainThread::ProcessQueued();
  EXPECT_EQ(StatusOf(*FControl, "a&b"), TStatus::osNotConfirmedByRoc);
  EXPECT_EQ(StatusOf(*FControl, "sw2"), TStatus::osNotConfirmedByRoc);
  EXPECT_TRUE(LayoutObjects(*FControl).at("a&b").Record.RocReadOnly);
  EXPECT_EQ(FControl->LayoutSummary(10).NotConfirmedByRocIds, (Strings{"a&b", "sw2"}));
  EXPECT_TRUE(FControl->RocReadOnly());
  EXPECT_EQ(FObserver.ReadOnlySaid, 1);

  // Rocrail reporting the switch answers it.
  GTickCount += 1001;
  SendRoc("<sw id=\"sw2\" state=\"turnout\"/>");
  EXPECT_EQ(StatusOf(*FControl, "sw2"), TStatus::osInStep);
  EXPECT_FALSE(LayoutObjects(*FControl).at("sw2").Record.RocReadOnly);

  // A new connection is told anew, of any command it sent: here the reset
  // of F1.
  FControl->Disconnect();
  EXPECT_FALSE(FControl->RocReadOnly());
  FRocrail.ClearReceived();
  FControl->Connect(true);
  ASSERT_EQ(FControl->ConnectionState(), TState::csConnected);
  ASSERT_TRUE(FRocrail.WaitForReceived(1)); // the new connection's plan request
  SendRoc("<fn id=\"lc1\" f1=\"true\"/>");
  ASSERT_TRUE(FRocrail.WaitForReceived(2));
  SendRoc(ReadOnlyMessage("127.0.0.1", "<fn id=\"lc1\" f1=\"false\" fnchanged=\"1\" />"));
  MainThread::ProcessQueued();
  EXPECT_TRUE(FControl->RocReadOnly());
  EXPECT_EQ(FObserver.ReadOnlySaid, 2);
}

// Rocrail set to take every client after the first for read-only: the
// user's Rocrail window came first, Trellink second, and a second window
// later. Rocrail repeats each command it drops with its quotes turned into
// spaces, to every client, naming the one it refused by address alone:
// 127.0.0.1 for all three.
TEST_F(RocControlTest, OnlyTheCommandsItSentTellThatRocrailTakesTrellinkForReadOnly) {
  FRocrail.SetReadOnlyClients(TFakeRocrailServer::TReadOnlyClients::AfterFirst);
  const TRCPClient window("127.0.0.1", FRocrail.Port(), {});
  ASSERT_TRUE(FRocrail.WaitForClientCount(1));
  ConnectWithPlan("<plan><swlist><sw id=\"sw1\" state=\"straight\"/>"
                  "<sw id=\"sw2\" state=\"straight\"/></swlist></plan>");
  GTickCount += 1001; // past the echo window of the plan's own changes

  // The second window switches the power on and throws sw2: dropped, and
  // not Trellink's.
  TRCPClient second("127.0.0.1", FRocrail.Port(), {});
  const size_t before = FObserver.RocCount();
  second.SendCommand("<sys cmd=\"go\"/>");
  second.SendCommand("<sw id=\"sw2\" cmd=\"turnout\" />");
  ASSERT_TRUE(FObserver.WaitForRoc(before + 2));
  MainThread::ProcessQueued();
  EXPECT_EQ(FObserver.RocNames().back(), "exception");
  EXPECT_FALSE(FControl->RocReadOnly());
  EXPECT_EQ(FObserver.ReadOnlySaid, 0);
  EXPECT_EQ(StatusOf(*FControl, "sw2"), TStatus::osInStep);

  // Trellink's own, thrown in the simulator: the switch is marked at once,
  // without waiting two seconds, and the notice comes.
  SendEvent("100;sw1;0");
  ASSERT_TRUE(FObserver.WaitForRoc(before + 3));
  MainThread::ProcessQueued();
  EXPECT_EQ(StatusOf(*FControl, "sw1"), TStatus::osNotConfirmedByRoc);
  EXPECT_TRUE(LayoutObjects(*FControl).at("sw1").Record.RocReadOnly);
  EXPECT_TRUE(FControl->RocReadOnly());
  EXPECT_EQ(FObserver.ReadOnlySaid, 1);
}
// A speed too large for the simulator's number goes out as INF: it moves,
// and an emergency break or a power off stops it like any other.
TEST_F(RocControlTest, ASpeedBeyondTheSimulatorsNumbersStopsAsAnyOther) {
  FSettings.SetRocSpeedMultiplier(2.0f);
  // The power first: a break outlives the reconnect, the loco would stay halted.
  for (const bool breakNotPower : {false, true}) {
    SCOPED_TRACE(breakNotPower ? "emergency break" : "power off");
    ConnectWithPlan("<plan><lclist><lc id=\"lc1\" V=\"3e38\" V_mode=\"percent\"/></lclist></plan>");
    FSimulator.ClearCommands();
    SendRoc(breakNotPower ? TFakeRocrailServer::ExceptionMessage("Emergency break")
                          : TFakeRocrailServer::StateMessage(false));
    EXPECT_EQ(FSimulator.Commands(), (Strings{"371;lc1;0;0"}));
    FControl->Disconnect();
  }
}

// An object that never answered stays not confirmed through every later
// command, until its side reports it: no "in step" for two seconds after
// each, no count that drops meanwhile, no suggestion that comes and goes.
TEST_F(RocControlTest, AnObjectNeverConfirmedStaysSoUntilItsSideReportsIt) {
  ConnectWithPlan("<plan><swlist><sw id=\"W3\" state=\"straight\"/>"
                  "<sw id=\"sw2\" state=\"straight\"/></swlist>"
                  "<fblist><fb id=\"fb1\"/></fblist></plan>");
  Advance(RocEchoWindowMs + 1);
  SendEvent("100;sw2;1");
  SendEvent("100;w3;1");
  SendEvent("150;1;fb1"); // sent to Rocrail, which never answers
  // The first detection keeps its time-out, from the plan's command.
  Advance(RocConfirmTimeout - RocEchoWindowMs - 1);
  EXPECT_EQ(StatusOf(*FControl, "W3"), TStatus::osInStep);
  EXPECT_EQ(FControl->LayoutSummary(10).NotConfirmedByVXM, 0u);
  Advance(1);
  EXPECT_EQ(StatusOf(*FControl, "W3"), TStatus::osNotConfirmedByVXM);
  Advance(RocEchoWindowMs + 1);
  const TRocLayoutSummary before = FControl->LayoutSummary(10);
  EXPECT_EQ(before.NotConfirmedByVXMIds, (Strings{"W3"}));
  EXPECT_EQ(before.NotConfirmedByRocIds, (Strings{"fb1"}));
  EXPECT_EQ(before.Suggestions, (std::vector<TIdLink>{{"W3", "w3"}}));

  // New commands to both, unanswered again: nothing changes at any moment.
  SendRoc("<sw id=\"W3\" state=\"turnout\"/>");
  SendEvent("151;1;fb1");
  ASSERT_EQ(FSimulator.Commands().back(), "305;W3;0");
  for (const uint32_t step : {0u, 1000u, RocConfirmTimeout}) {
    SCOPED_TRACE(step);
    Advance(step);
    EXPECT_EQ(StatusOf(*FControl, "W3"), TStatus::osNotConfirmedByVXM);
    EXPECT_EQ(StatusOf(*FControl, "fb1"), TStatus::osNotConfirmedByRoc);
    const TRocLayoutSummary summary = FControl->LayoutSummary(10);
    EXPECT_EQ(summary.NotConfirmedByVXMIds, before.NotConfirmedByVXMIds);
    EXPECT_EQ(summary.NotConfirmedByRocIds, before.NotConfirmedByRocIds);
    EXPECT_EQ(summary.NotConfirmedDigest, before.NotConfirmedDigest);
    EXPECT_EQ(summary.Suggestions, before.Suggestions);
  }

  // A report of the object after the command confirms it.
  SendEvent("100;W3;0");
  SendRoc("<fb id=\"fb1\" state=\"false\"/>");
  EXPECT_EQ(StatusOf(*FControl, "W3"), TStatus::osInStep);
  EXPECT_EQ(StatusOf(*FControl, "fb1"), TStatus::osInStep);
  const TRocLayoutSummary after = FControl->LayoutSummary(10);
  EXPECT_EQ(after.NotConfirmedByVXM + after.NotConfirmedByRoc, 0u);
  EXPECT_TRUE(after.Suggestions.empty());
  // The next command starts the time-out afresh.
  SendRoc("<sw id=\"W3\" state=\"straight\"/>");
  Advance(RocConfirmTimeout);
  SendEvent("100;sw2;0");
  EXPECT_EQ(StatusOf(*FControl, "W3"), TStatus::osInStep);
}

// Rocrail that said it dropped a command keeps the object not confirmed
// through the next command too, with the reason.
TEST_F(RocControlTest, AnObjectRocrailDroppedStaysSoThroughTheNextCommand) {
  ConnectWithPlan("<plan><swlist><sw id=\"sw1\" state=\"straight\"/></swlist></plan>");
  Advance(RocEchoWindowMs + 1);
  SendEvent("100;sw1;0");
  SendRoc(ReadOnlyMessage("127.0.0.1", "<sw id=\"sw1\" cmd=\"turnout\" />"));
  MainThread::ProcessQueued();
  ASSERT_EQ(StatusOf(*FControl, "sw1"), TStatus::osNotConfirmedByRoc);
  Advance(RocEchoWindowMs + 1);
  SendEvent("100;sw1;1");
  EXPECT_EQ(StatusOf(*FControl, "sw1"), TStatus::osNotConfirmedByRoc);
  EXPECT_TRUE(LayoutObjects(*FControl).at("sw1").Record.RocReadOnly);
  EXPECT_EQ(FControl->LayoutSummary(10).NotConfirmedByRocIds, (Strings{"sw1"}));
}

// An event line or a Rocrail message can be megabytes long; what a row keeps
// of it is bounded as an unknown id is, since every reader copies the rows.
TEST_F(RocControlTest, WhatARowKeepsOfAPeersTextIsBounded) {
  ConnectWithPlan("<plan><swlist><sw id=\"sw1\" state=\"straight\"/></swlist>"
                  "<lclist><lc id=\"lc1\" V=\"0\"/></lclist></plan>");
  Advance(RocEchoWindowMs + 1);
  const std::string huge(1 << 20, '7');
  const std::string cut = RocUnknownIdText(huge);
  ASSERT_EQ(cut.size(), RocMaxUnknownIdBytes + RocCutIdMark.size());
  SendEvent("100;sw1;" + huge);
  SendRoc("<sw id=\"sw1\" state=\"" + huge + "\"/>");
  SendRoc("<lc id=\"lc1\" V=\"" + huge + "\" V_mode=\"" + huge + "\"/>");
  const std::map<std::string, TRocObjectView> objects = LayoutObjects(*FControl);
  EXPECT_EQ(objects.at("sw1").Record.VXMReported, cut);
  EXPECT_EQ(objects.at("sw1").Record.RocState, cut);
  EXPECT_EQ(objects.at("lc1").Record.RocState, cut);
  EXPECT_EQ(objects.at("lc1").Record.RocMode, cut);
  EXPECT_LE(objects.at("lc1").Record.VXMSent.size(), cut.size());
}

// The summary's counts are kept as objects change; they must agree with the
// statuses a reader works out from the rows, at every step: time, reports
// of others, held-back updates, Rocrail's refusal, replaced objects, plans.
TEST_F(RocControlTest, TheSummaryAgreesWithTheRowsAtEveryStep) {
  const auto expectAgrees = [this](const char* Step) {
    SCOPED_TRACE(Step);
    const TRocLayoutChanges changes = FControl->LayoutChanges(0);
    Strings byVXM, byRoc;
    for (const TRocObjectView& view : changes.Objects) {
      const TRocObjectStatus status = RocObjectStatus(view.Record, changes.Facts);
      if (status == TStatus::osNotConfirmedByVXM)
        byVXM.push_back(view.Id);
      else if (status == TStatus::osNotConfirmedByRoc)
        byRoc.push_back(view.Id);
    }
    std::sort(byVXM.begin(), byVXM.end());
    std::sort(byRoc.begin(), byRoc.end());
    const TRocLayoutSummary summary = FControl->LayoutSummary(100);
    EXPECT_EQ(summary.Objects, changes.Objects.size());
    EXPECT_EQ(summary.NotConfirmedByVXMIds, byVXM);
    EXPECT_EQ(summary.NotConfirmedByRocIds, byRoc);
    EXPECT_EQ(summary.NotConfirmedByVXM, byVXM.size());
    EXPECT_EQ(summary.NotConfirmedByRoc, byRoc.size());
  };
  ConnectWithPlan("<plan><swlist><sw id=\"sw1\" state=\"straight\"/>"
                  "<sw id=\"sw2\" state=\"straight\"/><sw id=\"sw3\" state=\"straight\"/></swlist>"
                  "<sglist><sg id=\"sg1\" state=\"red\"/></sglist>"
                  "<fblist><fb id=\"fb1\"/><fb id=\"fb2\"/></fblist></plan>");
  expectAgrees("planned");
  Advance(RocConfirmTimeout + 1);
  expectAgrees("a quiet simulator");
  SendEvent("100;sw3;1");
  expectAgrees("another switch reported");
  SendEvent("150;1;fb1");
  SendEvent("150;1;fb2");
  Advance(1000);
  expectAgrees("sensors sent to Rocrail");
  Advance(RocConfirmTimeout);
  expectAgrees("Rocrail silent");
  SendRoc("<fb id=\"fb2\" state=\"true\"/>");
  SendEvent("100;sg1;1"); // inside no echo window: taken
  expectAgrees("answers");
  SendRoc("<sw id=\"sw1\" state=\"turnout\"/>");
  SendEvent("100;sw1;1"); // inside the echo window of Rocrail's change: held back
  expectAgrees("held back");
  Advance(RocEchoWindowMs + RocDeferredUpdateDelay + 1);
  expectAgrees("applied");
  SendRoc(ReadOnlyMessage("127.0.0.1", "<sw id=\"sw1\" cmd=\"straight\" />"));
  MainThread::ProcessQueued();
  expectAgrees("dropped by Rocrail");
  SendRoc("<fb id=\"sw2\"/>");
  expectAgrees("replaced by another kind");
  SendRoc(TFakeRocrailServer::StateMessage(false));
  expectAgrees("power off");
  SendRoc("<plan><swlist><sw id=\"sw9\" state=\"turnout\"/></swlist></plan>");
  expectAgrees("a new plan");
  Advance(RocConfirmTimeout + 1);
  expectAgrees("its time-out");
}

TEST_F(RocControlTest, LayoutChangesHoldWhatChangedSinceTheLastLook) {
  ConnectWithPlan("<plan><swlist><sw id=\"sw1\" state=\"straight\"/>"
                  "<sw id=\"sw2\" state=\"straight\"/></swlist></plan>");
  const TRocLayoutChanges first = FControl->LayoutChanges(0);
  EXPECT_TRUE(first.Reset);
  EXPECT_EQ(first.Objects.size(), 2u);

  SendRoc("<sw id=\"sw2\" state=\"turnout\"/>");
  const TRocLayoutChanges second = FControl->LayoutChanges(first.Version);
  EXPECT_FALSE(second.Reset);
  ASSERT_EQ(second.Objects.size(), 1u);
  EXPECT_EQ(second.Objects[0].Id, "sw2");
  EXPECT_TRUE(FControl->LayoutChanges(second.Version).Objects.empty());

  // Another kind under the same id replaces the row; a plan starts afresh.
  SendRoc("<fb id=\"sw1\"/>");
  const TRocLayoutChanges third = FControl->LayoutChanges(second.Version);
  ASSERT_EQ(third.Objects.size(), 1u);
  EXPECT_EQ(third.Objects[0].Record.Kind, TRocObjectKind::okFeedback);
  SendRoc("<plan><sglist><sg id=\"sg1\"/></sglist></plan>");
  const TRocLayoutChanges fourth = FControl->LayoutChanges(third.Version);
  EXPECT_TRUE(fourth.Reset);
  ASSERT_EQ(fourth.Objects.size(), 1u);
  EXPECT_EQ(fourth.Objects[0].Id, "sg1");
}

// --- Id links ----------------------------------------------------------------

class RocControlLinkTest : public RocControlTest {
 protected:
  void Link(std::vector<TIdLink> Links) {
    FLinks.SetLinks(Links);
    ASSERT_TRUE(FControl->WaitForSender(5s));
  }

  TIdLinkSettings FLinks;
};

TEST_F(RocControlLinkTest, ALinkCarriesTheSimulatorIdBothWaysAndRocrailNeverSeesIt) {
  Create();
  FLinks.SetLinks({{"W3", "w3"}, {"L1", "l1"}});
  FControl->SetIdLinkSettings(&FLinks);
  ASSERT_TRUE(FControl->WaitForSender(5s));
  ConnectWithPlan("<plan><swlist><sw id=\"W3\" state=\"straight\"/></swlist>"
                  "<lclist><lc id=\"L1\" V=\"0\"/></lclist></plan>");
  EXPECT_EQ(FSimulator.Commands(), (Strings{"305;w3;1", "371;l1;0;0", "381;l1;0"}));
  Advance(RocEchoWindowMs + 1);
  SendRoc("<sw id=\"W3\" state=\"turnout\"/>");
  SendRoc("<fn id=\"L1\" f1=\"true\"/>");
  EXPECT_EQ(FSimulator.Commands().at(3), "305;w3;0");
  EXPECT_EQ(FSimulator.Commands().at(4), "271;l1");
  Advance(RocEchoWindowMs + 1);
  SendEvent("100;w3;1");
  EXPECT_EQ(FlushRoc(), (Strings{"<fn id=\"L1\" f1=\"false\" fnchanged=\"1\" />",
                                 "<sw id=\"W3\" cmd=\"straight\" />"}));
  // The Rocrail id is not how the simulator is heard any more.
  SendEvent("100;W3;0");
  EXPECT_TRUE(FlushRoc().empty());
  SendRoc("<sw id=\"W3\" state=\"straight\"/>");
  Advance(RocConfirmTimeout + 1);
  const auto objects = LayoutObjects(*FControl);
  EXPECT_EQ(objects.at("W3").Record.VXMId, "w3");
  EXPECT_EQ(StatusOf(*FControl, "W3"), TStatus::osInStep);
  EXPECT_EQ(FControl->LayoutSummary(10).UnknownIdList, (Strings{"W3"}));
}

TEST_F(RocControlLinkTest, WithoutTheLinkTheMismatchShowsAsBefore) {
  ConnectWithPlan("<plan><swlist><sw id=\"W3\" state=\"straight\"/>"
                  "<sw id=\"sw2\" state=\"straight\"/></swlist></plan>");
  EXPECT_EQ(FSimulator.Commands(), (Strings{"305;W3;1", "305;sw2;1"}));
  SendEvent("100;sw2;1");
  SendEvent("100;w3;1");
  Advance(RocConfirmTimeout + 1);
  EXPECT_EQ(StatusOf(*FControl, "W3"), TStatus::osNotConfirmedByVXM);
  const TRocLayoutSummary summary = FControl->LayoutSummary(10);
  EXPECT_EQ(summary.UnknownIdList, (Strings{"w3"}));
  EXPECT_EQ(summary.Suggestions, (std::vector<TIdLink>{{"W3", "w3"}}));
  EXPECT_TRUE(LayoutObjects(*FControl).at("W3").Record.VXMId.empty());
}

// A link suggested for an object linked already would change nothing.
TEST_F(RocControlLinkTest, TheSummarySuggestsNoLinkForAnObjectLinkedAlready) {
  Create();
  FLinks.SetLinks({{"W3", "x3"}});
  FControl->SetIdLinkSettings(&FLinks);
  ASSERT_TRUE(FControl->WaitForSender(5s));
  ConnectWithPlan("<plan><swlist><sw id=\"W3\" state=\"straight\"/>"
                  "<sw id=\"sw2\" state=\"straight\"/></swlist></plan>");
  SendEvent("100;sw2;1");
  SendEvent("100;w3;1");
  Advance(RocConfirmTimeout + 1);
  const TRocLayoutSummary summary = FControl->LayoutSummary(10);
  EXPECT_EQ(summary.NotConfirmedByVXMIds, (Strings{"W3"}));
  EXPECT_EQ(summary.UnknownIdList, (Strings{"w3"}));
  EXPECT_TRUE(summary.Suggestions.empty());
}

TEST_F(RocControlLinkTest, ALinkMadeWhileConnectedTakesEffectAtOnce) {
  Create();
  FControl->SetIdLinkSettings(&FLinks);
  ConnectWithPlan("<plan><swlist><sw id=\"W3\" state=\"turnout\"/></swlist>"
                  "<lclist><lc id=\"L1\" V=\"50\" V_mode=\"kmh\" fn=\"true\"/></lclist></plan>");
  SendEvent("100;w3;1");
  FSimulator.ClearCommands();
  // Relinked objects are set in the simulator under their new ids, and the
  // unknown id is one no longer.
  Link({{"W3", "w3"}, {"L1", "loco 1"}});
  EXPECT_EQ(Sorted(FSimulator.Commands()), (Strings{"305;w3;0", "371;loco 1;0;5", "381;loco 1;1"}));
  EXPECT_TRUE(FControl->LayoutSummary(10).UnknownIdList.empty());
  Advance(RocEchoWindowMs + 1);
  SendEvent("100;w3;1");
  EXPECT_EQ(FlushRoc(), (Strings{"<sw id=\"W3\" cmd=\"straight\" />"}));

  // Removed, the Rocrail id is the simulator id again.
  FSimulator.ClearCommands();
  Link({});
  EXPECT_EQ(Sorted(FSimulator.Commands()), (Strings{"305;W3;1", "371;L1;0;5", "381;L1;1"}));
  EXPECT_TRUE(LayoutObjects(*FControl).at("W3").Record.VXMId.empty());
}

TEST_F(RocControlLinkTest, AnIdThePlanHoldsKeepsItAgainstALink) {
  Create();
  FLinks.SetLinks({{"W3", "w3"}, {"W4", "w4"}});
  FControl->SetIdLinkSettings(&FLinks);
  ASSERT_TRUE(FControl->WaitForSender(5s));
  // w4 comes after the object that links to it, w3 before.
  ConnectWithPlan("<plan><swlist><sw id=\"w3\" state=\"straight\"/>"
                  "<sw id=\"W3\" state=\"turnout\"/><sw id=\"W4\" state=\"turnout\"/>"
                  "<sw id=\"w4\" state=\"straight\"/></swlist></plan>");
  // W4 is never set under w4, though the plan names w4 only after it.
  EXPECT_EQ(FSimulator.Commands(), (Strings{"305;w3;1", "305;W3;0", "305;W4;0", "305;w4;1"}));
  Advance(RocEchoWindowMs + 1);
  SendEvent("100;w3;0");
  SendEvent("100;w4;0");
  SendEvent("100;W4;1");
  EXPECT_EQ(FlushRoc(),
            (Strings{"<sw id=\"w3\" cmd=\"turnout\" />", "<sw id=\"w4\" cmd=\"turnout\" />",
                     "<sw id=\"W4\" cmd=\"straight\" />"}));
  const auto objects = LayoutObjects(*FControl);
  EXPECT_TRUE(objects.at("W3").Record.VXMId.empty());
  EXPECT_TRUE(objects.at("W4").Record.VXMId.empty());
}

TEST_F(RocControlLinkTest, OnlyALinkThatHoldsTakesAnId) {
  Create();
  // W3 is not in the plan, and W5 cannot have w5, which the plan holds: the
  // links after them hold.
  FLinks.SetLinks({{"W3", "w3"}, {"W3b", "w3"}, {"W5", "w5"}, {"W5", "five"}});
  FControl->SetIdLinkSettings(&FLinks);
  ASSERT_TRUE(FControl->WaitForSender(5s));
  ConnectWithPlan("<plan><swlist><sw id=\"W3b\" state=\"straight\"/>"
                  "<sw id=\"W5\" state=\"straight\"/><sw id=\"w5\" state=\"turnout\"/>"
                  "</swlist></plan>");
  EXPECT_EQ(FSimulator.Commands(), (Strings{"305;w3;1", "305;five;1", "305;w5;0"}));
  Advance(RocEchoWindowMs + 1);
  SendEvent("100;w3;0");
  SendEvent("100;five;0");
  SendEvent("100;w5;1");
  EXPECT_EQ(FlushRoc(),
            (Strings{"<sw id=\"W3b\" cmd=\"turnout\" />", "<sw id=\"W5\" cmd=\"turnout\" />",
                     "<sw id=\"w5\" cmd=\"straight\" />"}));
  const auto objects = LayoutObjects(*FControl);
  EXPECT_EQ(objects.at("W3b").Record.VXMId, "w3");
  EXPECT_EQ(objects.at("W5").Record.VXMId, "five");
}

TEST_F(RocControlLinkTest, AnObjectThatComesLaterTakesItsIdBackFromALink) {
  Create();
  FLinks.SetLinks({{"W3", "w3"}, {"W4", "w3"}});
  FControl->SetIdLinkSettings(&FLinks);
  ASSERT_TRUE(FControl->WaitForSender(5s));
  ConnectWithPlan("<plan><swlist><sw id=\"W4\" state=\"straight\"/></swlist></plan>");
  EXPECT_EQ(FSimulator.Commands(), (Strings{"305;w3;1"}));
  // W3's link holds from now on, and wins over W4's.
  SendRoc("<sw id=\"W3\" state=\"turnout\"/>");
  EXPECT_EQ(FSimulator.Commands(), (Strings{"305;w3;1", "305;W4;1", "305;w3;0"}));
  // And w3 of the plan's own keeps its id against both.
  SendRoc("<sw id=\"w3\" state=\"straight\"/>");
  EXPECT_EQ(FSimulator.Commands(),
            (Strings{"305;w3;1", "305;W4;1", "305;w3;0", "305;W3;0", "305;w3;1"}));
  Advance(RocEchoWindowMs + 1);
  SendEvent("100;w3;0");
  SendEvent("100;W3;1");
  SendEvent("100;W4;0");
  EXPECT_EQ(FlushRoc(),
            (Strings{"<sw id=\"w3\" cmd=\"turnout\" />", "<sw id=\"W3\" cmd=\"straight\" />",
                     "<sw id=\"W4\" cmd=\"turnout\" />"}));
}

// One link change hands a simulator id from one object to another; the one
// that takes it may be relinked first. Afterwards each simulator id reaches
// the object it is linked to. Plan order is the same in each case, so that
// the objects are relinked in the same order while the roles change.
struct THandOverCase {
  const char* Name;
  std::vector<TIdLink> Before;
  std::vector<TIdLink> After;
  // Simulator id and the Rocrail object that must hear its report.
  std::vector<std::pair<std::string, std::string>> Heard;
  // The change comes as two quick edits, the links removed and then After,
  // made while the sender thread is busy: it applies only the last.
  bool Merged = false;

  friend void PrintTo(const THandOverCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class RocControlHandOverTest : public RocControlLinkTest,
                               public testing::WithParamInterface<THandOverCase> {};

// Holds the simulator's answer to one command until released, and so the
// thread that sent it.
struct TAnswerGate {
  std::mutex Lock;
  std::condition_variable Changed;
  bool Held = false;
  bool Released = false;

  void Hold() {
    std::unique_lock guard(Lock);
    Held = true;
    Changed.notify_all();
    Changed.wait_for(guard, 5s, [this] { return Released; });
  }
  bool WaitHeld() {
    std::unique_lock guard(Lock);
    return Changed.wait_for(guard, 5s, [this] { return Held; });
  }
  void Release() {
    {
      std::lock_guard guard(Lock);
      Released = true;
    }
    Changed.notify_all();
  }
};

// Long enough to live outside the string objects.
const std::string LongId(24, 'v');
const std::string LongerId(64, 'w');

TEST_P(RocControlHandOverTest, EachSimulatorIdReachesItsObject) {
  const THandOverCase& c = GetParam();
  Create();
  FLinks.SetLinks(c.Before);
  FControl->SetIdLinkSettings(&FLinks);
  ASSERT_TRUE(FControl->WaitForSender(5s));
  ConnectWithPlan("<plan><swlist><sw id=\"A\" state=\"straight\"/>"
                  "<sw id=\"B\" state=\"straight\"/><sw id=\"C\" state=\"straight\"/>"
                  "</swlist></plan>");
  if (!c.Merged) {
    Link(c.After);
  } else {
    // The sender thread is held while it sets C under a new id.
    const auto gate = std::make_shared<TAnswerGate>();
    FSimulator.SetReplyFunc([gate](const std::string& Command) {
      if (Command == "305;c;1")
        gate->Hold();
      return TFakeReply::Line("0");
    });
    std::vector<TIdLink> links = c.Before;
    links.push_back({"C", "c"});
    FLinks.SetLinks(links);
    ASSERT_TRUE(gate->WaitHeld());
    FSimulator.ClearCommands();
    FLinks.SetLinks({});
    links = c.After;
    links.push_back({"C", "c"});
    FLinks.SetLinks(links);
    gate->Release();
    ASSERT_TRUE(FControl->WaitForSender(5s));
    FSimulator.SetReplyFunc(nullptr);
    // Neither object was set under its own id on the way.
    for (const std::string& command : FSimulator.Commands())
      EXPECT_FALSE(command.starts_with("305;A;") || command.starts_with("305;B;")) << command;
  }
  Advance(RocEchoWindowMs + 1);
  Strings expected;
  for (const auto& [vxm, roc] : c.Heard) {
    SendEvent("100;" + vxm + ";0");
    expected.push_back("<sw id=\"" + roc + "\" cmd=\"turnout\" />");
  }
  EXPECT_EQ(FlushRoc(), expected);
  const auto objects = LayoutObjects(*FControl);
  for (const auto& [vxm, roc] : c.Heard)
    EXPECT_EQ(objects.at(roc).Record.VXMId, vxm == roc ? "" : vxm) << roc;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RocControlHandOverTest,
    testing::Values(THandOverCase{"Swapped",
                                  {{"A", LongId}, {"B", LongerId}},
                                  {{"A", LongerId}, {"B", LongId}},
                                  {{LongId, "B"}, {LongerId, "A"}}},
                    // Remove link on the one that holds of two that name one id.
                    THandOverCase{"HoldingLinkOfAToBRemoved",
                                  {{"A", LongId}, {"B", LongId}},
                                  {{"B", LongId}},
                                  {{LongId, "B"}, {"A", "A"}}},
                    THandOverCase{"HoldingLinkOfBToARemoved",
                                  {{"B", LongId}, {"A", LongId}},
                                  {{"A", LongId}},
                                  {{LongId, "A"}, {"B", "B"}}},
                    THandOverCase{"HandedOnWithANewIdForTheGiver",
                                  {{"A", LongId}},
                                  {{"B", LongId}, {"A", LongerId}},
                                  {{LongId, "B"}, {LongerId, "A"}}},
                    THandOverCase{"HandedBackWithANewIdForTheGiver",
                                  {{"B", LongId}},
                                  {{"A", LongId}, {"B", LongerId}},
                                  {{LongId, "A"}, {LongerId, "B"}}},
                    THandOverCase{"SwappedInMergedEdits",
                                  {{"A", LongId}, {"B", LongerId}},
                                  {{"A", LongerId}, {"B", LongId}},
                                  {{LongId, "B"}, {LongerId, "A"}},
                                  true},
                    THandOverCase{"HandedOnInMergedEdits",
                                  {{"A", LongId}},
                                  {{"B", LongId}, {"A", LongerId}},
                                  {{LongId, "B"}, {LongerId, "A"}},
                                  true},
                    THandOverCase{"HandedBackInMergedEdits",
                                  {{"B", LongId}},
                                  {{"A", LongId}, {"B", LongerId}},
                                  {{LongId, "A"}, {LongerId, "B"}},
                                  true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Both peers change a dozen linked switches at random moments, each answering
// the bridge's commands as a real peer would; once quiet, both sides agree.
TEST_F(RocControlLinkTest, AStormOnLinkedSwitchesEndsWithBothSidesEqual) {
  constexpr int Switches = 12;
  std::vector<TIdLink> links;
  std::string plan = "<plan><swlist>";
  for (int i = 0; i < Switches; ++i) {
    links.push_back({"W" + std::to_string(i), "w" + std::to_string(i)});
    plan += "<sw id=\"W" + std::to_string(i) + "\" state=\"straight\"/>";
  }
  plan += "</swlist></plan>";
  Create();
  FLinks.SetLinks(links);
  FControl->SetIdLinkSettings(&FLinks);
  ASSERT_TRUE(FControl->WaitForSender(5s));
  ConnectWithPlan(plan);
  std::vector<std::string> roc(Switches, "straight");
  std::vector<std::string> vxm(Switches, "1");
  size_t seen = 0;
  // Each peer takes what the bridge sent it and reports it back.
  const auto deliver = [&] {
    const Strings commands = FSimulator.Commands();
    for (; seen < commands.size(); ++seen) {
      const std::string& command = commands[seen];
      const size_t id = command.find(";w") + 2;
      const size_t end = command.find(';', id);
      const int n = std::stoi(command.substr(id, end - id));
      vxm[n] = command.substr(end + 1);
      SendEvent("100;w" + std::to_string(n) + ";" + vxm[n]);
    }
    for (const std::string& command : FlushRoc()) {
      const size_t id = command.find("\"W") + 2;
      const int n = std::stoi(command.substr(id));
      const size_t cmd = command.find("cmd=\"") + 5;
      roc[n] = command.substr(cmd, command.find('"', cmd) - cmd);
      SendRoc("<sw id=\"W" + std::to_string(n) + "\" state=\"" + roc[n] + "\"/>");
    }
  };
  uint32_t seed = 27;
  const auto next = [&seed](uint32_t Range) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % Range;
  };
  for (int step = 0; step < 300; ++step) {
    const int n = static_cast<int>(next(Switches));
    const bool turnout = next(2) == 0;
    if (next(2) == 0) {
      roc[n] = turnout ? "turnout" : "straight";
      SendRoc("<sw id=\"W" + std::to_string(n) + "\" state=\"" + roc[n] + "\"/>");
    } else {
      vxm[n] = turnout ? "0" : "1";
      SendEvent("100;w" + std::to_string(n) + ";" + vxm[n]);
    }
    deliver();
    Advance(next(400));
  }
  for (int round = 0; round < 5; ++round) {
    Advance(RocEchoWindowMs + RocDeferredUpdateDelay + 1);
    deliver();
  }
  for (int i = 0; i < Switches; ++i)
    EXPECT_EQ(vxm[i], roc[i] == "turnout" ? "0" : "1") << "W" << i;
}

} // namespace
} // namespace trellink
