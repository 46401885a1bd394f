// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Id links changed while both peers storm: each fake peer changes switches on
// a thread of its own at random moments and answers the bridge's commands as
// a real peer does, while the main thread makes, removes and hands on links
// (some edits so close that the sender thread merges them) and a Rocrail
// object that links name appears halfway. Once the peers are quiet, every
// Rocrail switch and the simulator object its link names agree.
//
// The echo window runs on a fake clock that the main thread drives, so that
// the run takes a few seconds under the sanitizers too.
#include "bridge/RocControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/MainThread.h"
#include "foundation/Utils.Platform.h"
#include "settings/AppSettings.h"
#include "tests/fakes/FakeRocrailServer.h"
#include "tests/fakes/FakeSimulator.h"

namespace trellink {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

std::atomic<uint32_t> GTickCount{0};
uint32_t FakeTickCount() {
  return GTickCount.load();
}

std::atomic<int64_t> GClockMs{0};
MainThread::TClock::time_point FakeNow() {
  return MainThread::TClock::time_point(std::chrono::milliseconds(GClockMs.load()));
}

constexpr int Switches = 12;
// Simulator ids that links may name; none is a Rocrail id.
constexpr int VXMIds = 16;
// Rocrail ids that links may name and the plan lacks; the first of them
// appears as an object halfway through the storm.
const std::vector<std::string> Absent{"G0", "G1"};

std::string SwitchId(int N) {
  return "S" + std::to_string(N);
}

std::string VXMId(int N) {
  return "v" + std::to_string(N);
}

// The value of an attribute in a command as the bridge writes them.
std::string Attribute(std::string_view Xml, std::string_view Name) {
  const std::string key = " " + std::string(Name) + "=\"";
  const size_t begin = Xml.find(key);
  if (begin == std::string_view::npos)
    return {};
  const size_t from = begin + key.size();
  return std::string(Xml.substr(from, Xml.find('"', from) - from));
}

// Serves the main thread until Done holds or Timeout passes.
template <typename F> bool ServeUntil(F Done, std::chrono::milliseconds Timeout) {
  const auto deadline = SteadyClock::now() + Timeout;
  while (!Done()) {
    if (SteadyClock::now() >= deadline)
      return false;
    MainThread::ProcessQueued();
    MainThread::WaitForQueued(2ms);
  }
  return true;
}

class TCounter : public TObject {
 public:
  void RocMessage(TObject*, IXMLNode) { ++Roc; }
  void VXMEvent(TObject*, const TVXMEvent&) { ++VXM; }

  std::atomic<size_t> Roc{0};
  std::atomic<size_t> VXM{0};
};

// The simulator's side: switch positions by id, changed by the bridge's
// commands and at random, each change reported.
class TSimulatorModel {
 public:
  explicit TSimulatorModel(TFakeSimulator& Simulator) : FSimulator(Simulator) {}

  // The fake's reply thread: a position command is carried out and reported.
  TFakeReply Command(const std::string& Line) {
    if (Line.starts_with("305;")) {
      const size_t end = Line.rfind(';');
      Set(Line.substr(4, end - 4), Line.substr(end + 1));
    }
    return TFakeReply::Line("0");
  }

  void Set(const std::string& Id, const std::string& Position) {
    std::lock_guard guard(FLock);
    FPositions[Id] = Position;
    Send("100;" + Id + ";" + Position);
  }

  void Flip(const std::string& Id) {
    std::lock_guard guard(FLock);
    std::string& position = Position(Id);
    position = position == "1" ? "0" : "1";
    Send("100;" + Id + ";" + position);
  }

  // Simulator event 20: the bridge asks Rocrail for the plan, behind all it
  // sent before.
  void Resync() {
    std::lock_guard guard(FLock);
    ++Resyncs;
    Send("20");
  }

  std::string PositionOf(const std::string& Id) {
    std::lock_guard guard(FLock);
    return Position(Id);
  }

  std::atomic<size_t> Sent{0};
  std::atomic<size_t> Resyncs{0};
  std::atomic<bool> Failed{false};

 private:
  // Every switch starts straight, as in the plan.
  std::string& Position(const std::string& Id) {
    return FPositions.try_emplace(Id, "1").first->second;
  }

  // Under FLock, so that the events go in the order of the changes.
  void Send(const std::string& Line) {
    if (FSimulator.SendEvent(Line))
      ++Sent;
    else
      Failed = true;
  }

  TFakeSimulator& FSimulator;
  std::mutex FLock;
  std::map<std::string, std::string> FPositions;
};

// Rocrail's side: switch states by id, changed by the bridge's commands and
// at random, each change broadcast.
class TRocrailModel {
 public:
  explicit TRocrailModel(TFakeRocrailServer& Rocrail) : FRocrail(Rocrail) {}

  // Carries out what arrived; true when a plan request was among it.
  bool Serve() {
    bool planRequested = false;
    for (const auto& message : FRocrail.TakeReceived()) {
      if (message.Payload.find("cmd=\"plan\"") != std::string::npos) {
        planRequested = true;
        continue;
      }
      ++Commands;
      const std::string id = Attribute(message.Payload, "id");
      const std::string cmd = Attribute(message.Payload, "cmd");
      if (!id.empty() && !cmd.empty())
        Set(id, cmd);
    }
    return planRequested;
  }

  void Set(const std::string& Id, const std::string& State) {
    std::lock_guard guard(FLock);
    FStates[Id] = State;
    try {
      FRocrail.SendMessage("<sw id=\"" + Id + "\" state=\"" + State + "\"/>");
      ++Sent;
    } catch (const std::exception&) {
      Failed = true;
    }
  }

  void Flip(const std::string& Id) {
    std::lock_guard guard(FLock);
    Set(Id, State(Id) == "straight" ? "turnout" : "straight");
  }

  std::string StateOf(const std::string& Id) {
    std::lock_guard guard(FLock);
    return State(Id);
  }

  std::atomic<size_t> Sent{0};
  std::atomic<size_t> Commands{0};
  std::atomic<bool> Failed{false};

 private:
  std::string State(const std::string& Id) const {
    const auto found = FStates.find(Id);
    return found != FStates.end() ? found->second : "straight";
  }

  TFakeRocrailServer& FRocrail;
  // Held while a change is broadcast, so that the messages go in the order
  // of the changes.
  std::recursive_mutex FLock;
  std::map<std::string, std::string> FStates;
};

// The simulator id each Rocrail object ends with: of the links whose Rocrail
// id the plan holds, the first that names an id takes it.
std::map<std::string, std::string> ExpectedVXMIds(const std::vector<TIdLink>& Links,
                                                  const std::set<std::string>& Plan) {
  std::map<std::string, std::string> result;
  std::set<std::string> taken;
  for (const TIdLink& link : Links)
    if (Plan.contains(link.Rocrail) && !result.contains(link.Rocrail) &&
        !taken.contains(link.Simulator)) {
      result[link.Rocrail] = link.Simulator;
      taken.insert(link.Simulator);
    }
  for (const std::string& id : Plan)
    result.try_emplace(id, id);
  return result;
}

class RocControlLinkStormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GClockMs = 1'000'000;
    GTickCount = 500'000;
    MainThread::SetClock(&FakeNow);
    SetTickCountSource(&FakeTickCount);
    FSettings.SetAutoConnect(false);
    FSettings.SetRocHost("127.0.0.1");
    FSettings.SetRocPort(FRocrail.Port());
    FSettings.SetVXMHost("127.0.0.1");
    FSettings.SetVXMCommandPort(FSimulator.CommandPort());
    FSettings.SetVXMEventPort(FSimulator.EventPort());
  }

  void TearDown() override {
    FControl.reset();
    FSimulator.SetReplyFunc(nullptr);
    MainThread::ProcessQueued();
    MainThread::SetClock(nullptr);
    SetTickCountSource(nullptr);
  }

  // Both clocks move on together, and the main thread serves what fell due.
  void Advance(uint32_t Ms) {
    GTickCount += Ms;
    GClockMs += Ms;
    MainThread::ProcessQueued();
  }

  TFakeRocrailServer FRocrail;
  TFakeSimulator FSimulator;
  TGeneralSettings FSettings;
  TIdLinkSettings FLinks;
  TCounter FCounter;
  std::unique_ptr<TRocControl> FControl;
};

TEST_F(RocControlLinkStormTest, LinksChangedInAStormFromBothSidesEndWithBothSidesEqual) {
  std::mt19937 random(30);
  const auto below = [&random](size_t Range) {
    return std::uniform_int_distribution<size_t>(0, Range - 1)(random);
  };
  std::vector<TIdLink> links;
  for (int i = 0; i < Switches; ++i)
    links.push_back({SwitchId(i), VXMId(i)});

  TSimulatorModel simulator(FSimulator);
  TRocrailModel rocrail(FRocrail);
  FSimulator.SetReplyFunc(
      [&simulator](const std::string& Line) { return simulator.Command(Line); });
  FControl = std::make_unique<TRocControl>(&FSettings);
  FControl->SetOnRocMessage(TRocMessageFunc::Bind<&TCounter::RocMessage>(&FCounter));
  FControl->SetOnVXMEvent(TVXMEventFunc::Bind<&TCounter::VXMEvent>(&FCounter));
  FLinks.SetLinks(links);
  FControl->SetIdLinkSettings(&FLinks);
  FControl->Connect(true);
  ASSERT_EQ(FControl->ConnectionState(), TRocConnectionState::csConnected);
  ASSERT_TRUE(FRocrail.WaitForReceived(1));
  FRocrail.ClearReceived();
  std::string plan = "<plan><swlist>";
  for (int i = 0; i < Switches; ++i)
    plan += "<sw id=\"" + SwitchId(i) + "\" state=\"straight\"/>";
  plan += "</swlist></plan>";
  FRocrail.SendPlanAnswer(plan);
  ASSERT_TRUE(ServeUntil([&] { return FCounter.Roc.load() == 3; }, 10s));
  const size_t planMessages = 3;
  std::set<std::string> planIds;
  for (int i = 0; i < Switches; ++i)
    planIds.insert(SwitchId(i));

  // The peers storm until told to stop; Rocrail's side answers the bridge
  // all along, the simulator's answers on the fake's own thread.
  std::atomic<bool> storming{true}, rocrailDone{false};
  std::atomic<bool> absentAppears{false}, absentSent{false};
  std::atomic<bool> resyncSeen{false};
  std::thread simulatorPeer([&] {
    std::mt19937 peerRandom(31);
    while (storming) {
      const size_t n = peerRandom() % (VXMIds + Switches);
      simulator.Flip(n < VXMIds ? VXMId(static_cast<int>(n))
                                : SwitchId(static_cast<int>(n - VXMIds)));
      std::this_thread::sleep_for(std::chrono::microseconds(1000 + peerRandom() % 3000));
    }
  });
  std::thread rocrailPeer([&] {
    std::mt19937 peerRandom(32);
    while (!rocrailDone) {
      if (rocrail.Serve())
        resyncSeen = true;
      if (storming) {
        if (absentAppears && !absentSent) {
          rocrail.Set(Absent[0], "turnout");
          absentSent = true;
        }
        const size_t n = peerRandom() % (absentSent ? Switches + 1 : Switches);
        rocrail.Flip(n < Switches ? SwitchId(static_cast<int>(n)) : Absent[0]);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(1000 + peerRandom() % 3000));
    }
  });

  // The main thread drives the clocks and changes the links: made, removed
  // and handed on, to Rocrail ids the plan holds and to ones it lacks. The
  // last change swaps the simulator ids of two links that hold.
  const auto change = [&](bool Last) {
    const size_t what = Last ? 3 : links.size() > 16 ? 1 : links.size() < 8 ? 0 : below(3);
    if (what == 0) {
      const std::string roc = below(5) == 0 ? Absent[below(Absent.size())]
                                            : SwitchId(static_cast<int>(below(Switches)));
      links.push_back({roc, VXMId(static_cast<int>(below(VXMIds)))});
    } else if (what == 1) {
      links.erase(links.begin() + static_cast<std::ptrdiff_t>(below(links.size())));
    } else if (what == 2) {
      links[below(links.size())].Rocrail = SwitchId(static_cast<int>(below(Switches)));
    } else {
      std::vector<TIdLink*> holding;
      for (const auto& [roc, vxm] : ExpectedVXMIds(links, planIds))
        for (TIdLink& link : links)
          if (roc != vxm && link.Rocrail == roc && link.Simulator == vxm) {
            holding.push_back(&link);
            break;
          }
      if (holding.size() >= 2)
        std::swap(holding[0]->Simulator, holding[1]->Simulator);
    }
    FLinks.SetLinks(links);
  };
  constexpr int Changes = 24;
  const auto stormStart = SteadyClock::now();
  const auto stormTime = 1500ms;
  for (int changed = 0; changed < Changes || SteadyClock::now() - stormStart < stormTime;) {
    Advance(static_cast<uint32_t>(below(300)));
    const auto elapsed = SteadyClock::now() - stormStart;
    if (changed < Changes && elapsed >= changed * stormTime / Changes) {
      change(changed == Changes - 1);
      // Now and then a second edit at once, which the sender thread may
      // merge with the first.
      if (changed < Changes - 1 && below(3) == 0)
        change(false);
      ++changed;
    }
    if (elapsed >= stormTime / 2)
      absentAppears = true;
    std::this_thread::sleep_for(2ms);
  }
  storming = false;
  simulatorPeer.join();
  ASSERT_TRUE(FControl->WaitForSender(10s));
  if (absentSent)
    planIds.insert(Absent[0]);
  const std::map<std::string, std::string> expected = ExpectedVXMIds(links, planIds);

  // Quiet: rounds of the echo window passing, until one sees no traffic at
  // all and nothing held back. Each round ends with a resync, which travels
  // to Rocrail behind everything the bridge sent it before; then everything
  // both peers said has been handled.
  const auto heldBack = [this] {
    for (const TRocObjectView& object : FControl->LayoutChanges(0).Objects)
      if (object.Record.HeldBack)
        return true;
    return false;
  };
  const auto settle = [&] {
    std::vector<size_t> traffic;
    for (int round = 0; round < 40; ++round) {
      Advance(RocEchoWindowMs + RocDeferredUpdateDelay + 1);
      if (!FControl->WaitForSender(10s))
        return false;
      resyncSeen = false;
      simulator.Resync();
      if (!ServeUntil(
              [&] {
                return resyncSeen.load() && FCounter.VXM.load() == simulator.Sent.load() &&
                       FCounter.Roc.load() == planMessages + rocrail.Sent.load();
              },
              30s) ||
          !FControl->WaitForSender(10s))
        return false;
      std::vector<size_t> now{FSimulator.Commands().size(), rocrail.Commands.load(),
                              simulator.Sent.load() - simulator.Resyncs.load(),
                              rocrail.Sent.load()};
      if (now == traffic && !heldBack())
        return true;
      traffic = std::move(now);
    }
    return false;
  };
  ASSERT_TRUE(settle()) << "the storm did not end";
  // Then each link is heard both ways once more, the simulator last: a
  // report that reaches no object leaves the two sides apart.
  for (const auto& [roc, vxm] : expected)
    rocrail.Flip(roc);
  ASSERT_TRUE(settle()) << "Rocrail's reports did not end";
  for (const auto& [roc, vxm] : expected)
    simulator.Flip(vxm);
  ASSERT_TRUE(settle()) << "the simulator's reports did not end";
  rocrailDone = true;
  rocrailPeer.join();
  ASSERT_FALSE(simulator.Failed.load());
  ASSERT_FALSE(rocrail.Failed.load());

  std::map<std::string, std::string> linkedIds;
  for (const TRocObjectView& object : FControl->LayoutChanges(0).Objects)
    linkedIds[object.Id] = object.Record.VXMId.empty() ? object.Id : object.Record.VXMId;
  EXPECT_EQ(linkedIds, expected);
  for (const auto& [roc, vxm] : expected)
    EXPECT_EQ(simulator.PositionOf(vxm), rocrail.StateOf(roc) == "turnout" ? "0" : "1")
        << roc << " linked to " << vxm;
}

} // namespace
} // namespace trellink
