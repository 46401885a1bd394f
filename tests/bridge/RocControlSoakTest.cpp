// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Long-running traffic through the bridge controller: both fake peers send a
// steady stream at the same time while the main thread swaps the observers and
// runs the connection check; every change must arrive exactly once and in
// order. And a simulator that stops answering in the middle of a plan: the
// bridge must find its way back by itself once the simulator answers again.
//
// TRELLINK_SOAK_SECONDS (default 20, 5 on Windows) sets how long the stream runs,
// TRELLINK_SOAK_RATE (default 300) the messages per second of each peer.
#include "bridge/RocControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/MainThread.h"
#include "foundation/Utils.Platform.h"
#include "settings/AppSettings.h"
#include "tests/fakes/FakePeers.h"
#include "tests/fakes/FakeRocrailServer.h"
#include "tests/fakes/FakeSimulator.h"

namespace trellink {
namespace {

using namespace std::chrono_literals;
using TState = TRocConnectionState;
using Strings = std::vector<std::string>;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* PlanRequest = "<model cmd=\"plan\" />";

std::atomic<uint32_t> GTickCount{0};
uint32_t FakeTickCount() {
  return GTickCount.load();
}

std::atomic<int64_t> GClockMs{0};
MainThread::TClock::time_point FakeNow() {
  return MainThread::TClock::time_point(std::chrono::milliseconds(GClockMs.load()));
}

#ifdef _WIN32
// The Windows build runs under an emulation layer in CI, where loopback
// traffic is several times slower; the soak proper is the native run.
constexpr int DefaultSoakSeconds = 5;
#else
constexpr int DefaultSoakSeconds = 20;
#endif

int EnvInt(const char* Name, int Default) {
  const char* value = std::getenv(Name);
  if (!value || !*value)
    return Default;
  const int result = std::atoi(value);
  return result > 0 ? result : Default;
}

class TCounter : public TObject {
 public:
  void RocMessage(TObject*, IXMLNode) { ++Roc; }
  void VXMEvent(TObject*, const TVXMEvent&) { ++VXM; }
  void StateChanged(TObject* Sender) {
    States.push_back(static_cast<TRocControl*>(Sender)->ConnectionState());
  }

  std::atomic<size_t> Roc{0};
  std::atomic<size_t> VXM{0};
  std::vector<TState> States; // main thread only
};

// Serves the main thread until Done holds or Timeout passes.
template <typename F> bool ServeUntil(F Done, std::chrono::milliseconds Timeout) {
  const auto deadline = SteadyClock::now() + Timeout;
  while (!Done()) {
    if (SteadyClock::now() >= deadline)
      return false;
    MainThread::ProcessQueued();
    MainThread::WaitForQueued(5ms);
  }
  return true;
}

class RocControlSoakTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTickCount = 500'000;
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

  std::vector<std::string> RocCommands() const {
    std::vector<std::string> result;
    for (const auto& message : FRocrail.Received())
      result.push_back(message.Payload);
    return result;
  }

  TFakeRocrailServer FRocrail;
  TFakeSimulator FSimulator;
  TGeneralSettings FSettings;
  TCounter FFirst;
  TCounter FSecond;
  std::unique_ptr<TRocControl> FControl;
};

// Paces a loop at Rate iterations a second for Duration; Body gets the index.
template <typename F> void Paced(int Rate, std::chrono::seconds Duration, F Body) {
  const auto start = SteadyClock::now();
  const auto period = std::chrono::nanoseconds(1'000'000'000LL / Rate);
  for (size_t i = 0;; ++i) {
    const auto due = start + i * period;
    if (due - start >= Duration)
      break;
    std::this_thread::sleep_until(due);
    Body(i);
  }
}

TEST_F(RocControlSoakTest, SteadyTrafficBothWaysArrivesOnceAndInOrder) {
  const auto duration = std::chrono::seconds(EnvInt("TRELLINK_SOAK_SECONDS", DefaultSoakSeconds));
  const int rate = EnvInt("TRELLINK_SOAK_RATE", 300);
  constexpr int Switches = 50, Sensors = 50, SimSwitches = 20, Locos = 10;

  FControl = std::make_unique<TRocControl>(&FSettings);
  FControl->SetOnRocMessage(TRocMessageFunc::Bind<&TCounter::RocMessage>(&FFirst));
  FControl->SetOnVXMEvent(TVXMEventFunc::Bind<&TCounter::VXMEvent>(&FFirst));
  FControl->SetOnConnectionStateChanged(TNotifyEvent::Bind<&TCounter::StateChanged>(&FFirst));
  FControl->Connect(true);
  ASSERT_EQ(FControl->ConnectionState(), TState::csConnected);
  ASSERT_TRUE(FRocrail.WaitForReceived(1));
  FRocrail.ClearReceived();

  std::string plan = "<plan><swlist>";
  for (int i = 0; i < Switches; ++i)
    plan += "<sw id=\"sw" + std::to_string(i) + "\" state=\"straight\"/>";
  for (int i = 0; i < SimSwitches; ++i)
    plan += "<sw id=\"vs" + std::to_string(i) + "\" state=\"straight\"/>";
  plan += "</swlist><fblist>";
  for (int i = 0; i < Sensors; ++i)
    plan += "<fb id=\"fb" + std::to_string(i) + "\"/>";
  plan += "</fblist><lclist>";
  for (int i = 0; i < Locos; ++i)
    plan += "<lc id=\"lc" + std::to_string(i) + "\" V=\"0\"/>";
  plan += "</lclist></plan>";
  FRocrail.SendPlanAnswer(plan);
  ASSERT_TRUE(ServeUntil([&] { return FFirst.Roc.load() == 3; }, 10s));
  ASSERT_EQ(FSimulator.Commands().size(), size_t(Switches + SimSwitches + 2 * Locos));
  FSimulator.ClearCommands();
  GTickCount += 2000; // the plan's own changes are past their echo window

  // Rocrail drives sw*, lc* and F1; the simulator drives fb* and vs*. Each
  // message is a real change, so each gives exactly one command.
  Strings expectedSim, expectedRoc, expectedResets;
  size_t rocSent = 0, vxmSent = 0;
  std::atomic<bool> rocDone{false}, vxmDone{false};
  std::atomic<bool> failed{false};

  std::thread rocrailPeer([&] {
    std::vector<std::string> switchState(Switches, "1");
    std::vector<int> speed(Locos, 0);
    std::vector<bool> f1(Locos, false);
    Paced(rate, duration, [&](size_t i) {
      std::string message;
      const size_t slot = i % 20;
      if (slot < 16) {
        const std::string id = "sw" + std::to_string((i / 20 * 16 + slot) % Switches);
        std::string& state = switchState[(i / 20 * 16 + slot) % Switches];
        message =
            "<sw id=\"" + id + "\" state=\"" + (state == "1" ? "turnout" : "straight") + "\"/>";
        state = state == "1" ? "0" : "1";
        expectedSim.push_back("305;" + id + ";" + state);
      } else if (slot < 19) {
        const size_t loco = (i / 20 * 3 + slot - 16) % Locos;
        const std::string id = "lc" + std::to_string(loco);
        speed[loco] = speed[loco] % 100 + 1;
        message =
            "<lc id=\"" + id + "\" V=\"" + std::to_string(speed[loco] * 10) + "\" V_mode=\"kmh\"/>";
        expectedSim.push_back("371;" + id + ";0;" + std::to_string(speed[loco]));
      } else {
        const size_t loco = (i / 20) % Locos;
        const std::string id = "lc" + std::to_string(loco);
        f1[loco] = !f1[loco];
        message = "<fn id=\"" + id + "\" f1=\"" + (f1[loco] ? "true" : "false") + "\"/>";
        if (f1[loco]) {
          expectedSim.push_back("271;" + id);
          expectedResets.push_back("<fn id=\"" + id + "\" f1=\"false\" fnchanged=\"1\" />");
        }
      }
      try {
        FRocrail.SendMessage(message);
        ++rocSent;
      } catch (const std::exception&) {
        failed = true;
      }
    });
    rocDone = true;
  });

  std::thread simulatorPeer([&] {
    std::vector<bool> occupied(Sensors, false);
    std::vector<std::string> position(SimSwitches, "1");
    Paced(rate, duration, [&](size_t i) {
      std::string line;
      if (i % 2 == 0) {
        const size_t sensor = (i / 2) % Sensors;
        const std::string id = "fb" + std::to_string(sensor);
        occupied[sensor] = !occupied[sensor];
        line = (occupied[sensor] ? "150;0;" : "151;0;") + id;
        expectedRoc.push_back("<fb id=\"" + id + "\" state=\"" +
                              (occupied[sensor] ? "true" : "false") + "\" />");
      } else {
        const size_t sw = (i / 2) % SimSwitches;
        const std::string id = "vs" + std::to_string(sw);
        position[sw] = position[sw] == "1" ? "0" : "1";
        line = "100;" + id + ";" + position[sw];
        expectedRoc.push_back("<sw id=\"" + id + "\" cmd=\"" +
                              (position[sw] == "1" ? "straight" : "turnout") + "\" />");
      }
      if (FSimulator.SendEvent(line))
        ++vxmSent;
      else
        failed = true;
    });
    vxmDone = true;
  });

  // The main thread meanwhile runs the real connection check and swaps the
  // observers back and forth under the reader threads.
  bool flip = false;
  ServeUntil(
      [&] {
        flip = !flip;
        TCounter& next = flip ? FSecond : FFirst;
        FControl->SetOnRocMessage(TRocMessageFunc::Bind<&TCounter::RocMessage>(&next));
        FControl->SetOnVXMEvent(TVXMEventFunc::Bind<&TCounter::VXMEvent>(&next));
        return rocDone.load() && vxmDone.load();
      },
      duration + 60s);
  rocrailPeer.join();
  simulatorPeer.join();
  ASSERT_FALSE(failed.load());

  // Everything sent has been handled; a plan request forced by event 20
  // travels behind the last command to Rocrail.
  ASSERT_TRUE(ServeUntil(
      [&] {
        return FFirst.Roc + FSecond.Roc == 3 + rocSent && FFirst.VXM + FSecond.VXM == vxmSent;
      },
      120s))
      << "Rocrail messages handled: " << FFirst.Roc + FSecond.Roc - 3 << " of " << rocSent
      << ", simulator events: " << FFirst.VXM + FSecond.VXM << " of " << vxmSent;
  ASSERT_TRUE(FSimulator.SendEvent("20"));
  const size_t total = expectedRoc.size() + expectedResets.size() + 1;
  ASSERT_TRUE(FRocrail.WaitForReceived(total, 60s));

  EXPECT_EQ(FSimulator.Commands(), expectedSim);
  Strings roc, resets;
  for (std::string& payload : RocCommands())
    (payload.starts_with("<fn ") ? resets : roc).push_back(std::move(payload));
  ASSERT_FALSE(roc.empty());
  EXPECT_EQ(roc.back(), PlanRequest);
  roc.pop_back();
  EXPECT_EQ(roc, expectedRoc);
  EXPECT_EQ(resets, expectedResets);
  EXPECT_EQ(FControl->ConnectionState(), TState::csConnected);
  EXPECT_EQ(FFirst.States, std::vector<TState>({TState::csConnecting, TState::csConnected}));
  std::cout << "[ soak     ] " << rocSent << " Rocrail messages and " << vxmSent
            << " simulator events in " << duration.count() << " s\n";
}

TEST_F(RocControlSoakTest, RecoversFromASimulatorThatFallsSilentMidPlan) {
  GClockMs = 1'000'000;
  MainThread::SetClock(&FakeNow);
  FControl = std::make_unique<TRocControl>(&FSettings);
  TRocClientTimeouts timeouts;
  timeouts.VXM.Reply = 300ms;
  FControl->SetClientTimeouts(timeouts);
  FControl->SetOnConnectionStateChanged(TNotifyEvent::Bind<&TCounter::StateChanged>(&FFirst));
  FControl->SetOnRocMessage(TRocMessageFunc::Bind<&TCounter::RocMessage>(&FFirst));
  FSettings.SetAutoConnect(true);
  ASSERT_TRUE(ServeUntil([&] { return FControl->ConnectionState() == TState::csConnected; }, 10s));
  ASSERT_TRUE(FRocrail.WaitForReceived(1));
  FRocrail.ClearReceived();

  constexpr int Switches = 300;
  constexpr int AnsweredBeforeSilence = 120;
  std::string plan = "<plan><swlist>";
  for (int i = 0; i < Switches; ++i)
    plan += "<sw id=\"sw" + std::to_string(i) + "\" state=\"turnout\"/>";
  plan += "</swlist></plan>";

  std::atomic<int> answered{0};
  FSimulator.SetReplyFunc([&](const std::string&) {
    return ++answered <= AnsweredBeforeSilence ? TFakeReply::Line("0") : TFakeReply::Silent();
  });
  FRocrail.SendPlanAnswer(plan);
  // 121 round trips: under emulation on a busy machine they outlast the
  // fake's default wait.
  ASSERT_TRUE(FSimulator.WaitForCommands(AnsweredBeforeSilence + 1, 30s));
  // The reply time-out closes the simulator client; the plan is abandoned.
  ASSERT_TRUE(FSimulator.WaitUntilDisconnected(5s));
  FSimulator.SetReplyFunc(nullptr);
  FSimulator.ClearCommands();

  // From here on only the controller's own checks act: the first drops the
  // broken connection, the next reconnects and asks for the plan again.
  const auto check = [] {
    GClockMs += RocConnectionCheckInterval;
    MainThread::ProcessQueued();
  };
  std::this_thread::sleep_for(50ms);
  check();
  EXPECT_EQ(FControl->ConnectionState(), TState::csDisconnected);
  check();
  ASSERT_TRUE(ServeUntil([&] { return FControl->ConnectionState() == TState::csConnected; }, 10s));
  ASSERT_TRUE(FRocrail.WaitForReceived(1));
  EXPECT_EQ(RocCommands(), Strings{PlanRequest});
  const size_t handled = FFirst.Roc;
  FRocrail.SendPlanAnswer(plan);
  ASSERT_TRUE(ServeUntil([&] { return FFirst.Roc == handled + 3; }, 20s));

  Strings expected;
  for (int i = 0; i < Switches; ++i)
    expected.push_back("305;sw" + std::to_string(i) + ";0");
  EXPECT_EQ(FSimulator.Commands(), expected);
  EXPECT_EQ(FFirst.States,
            std::vector<TState>({TState::csConnecting, TState::csConnected, TState::csDisconnected,
                                 TState::csConnecting, TState::csConnected}));
}

} // namespace
} // namespace trellink
