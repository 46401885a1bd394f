// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Id links changed while both peers storm: each fake peer changes switches
// and signals on a thread of its own at random moments and answers the
// bridge's commands as a real peer does, while the main thread makes, removes
// and hands on links (some edits so close that the sender thread merges
// them), some of them to simulator ids that name Rocrail objects of their
// own. Rocrail objects that links name come and go: one with a new plan that
// the simulator asks for while the links change, and after the last change
// one by a report and one with another plan, the one that decides last drawn;
// one switch turns into a signal. Once the peers are
// quiet, every Rocrail object and the simulator object its link names agree,
// and each object has the simulator id that the bridge's own link map gives
// it against the objects Rocrail holds at the end.
//
// The echo window runs on a fake clock that the main thread drives, so that
// the run takes a few seconds under the sanitizers too. The draws come from
// one seed, printed with every failure; TRELLINK_STORM_SEED repeats them
// (the threads' timing still differs from run to run).
#include "bridge/RocControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge/RocIdMap.h"
#include "foundation/MainThread.h"
#include "foundation/ScopeGuard.h"
#include "foundation/Utils.Platform.h"
#include "settings/AppSettings.h"
#include "tests/fakes/FakePeers.h"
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

constexpr int Switches = 8;
constexpr int Signals = 6;
// Simulator ids that are no Rocrail id.
constexpr int VXMIds = 18;
// Rocrail ids that links may name and the first plan lacks: the second comes
// with a plan mid-storm; after the last change of links, the first comes by a
// report and one of the two goes with another plan, in an order drawn.
const std::vector<std::string> Absent{"A0", "A1"};

std::string SwitchId(int N) {
  return "S" + std::to_string(N);
}

std::string SignalId(int N) {
  return "L" + std::to_string(N);
}

std::string VXMId(int N) {
  return "v" + std::to_string(N);
}

// A switch that Rocrail reports as a signal once, while the links change, and
// a signal that it reports as a switch once, after the storm's plans.
const std::string TurnsSignal = SwitchId(Switches - 1);
const std::string TurnsSwitch = SignalId(Signals - 1);

// Every Rocrail id the test uses, present or not.
std::vector<std::string> RocIds() {
  std::vector<std::string> result;
  for (int i = 0; i < Switches; ++i)
    result.push_back(SwitchId(i));
  for (int i = 0; i < Signals; ++i)
    result.push_back(SignalId(i));
  result.insert(result.end(), Absent.begin(), Absent.end());
  return result;
}

using TIdSet = std::set<std::string, std::less<>>;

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

// The simulator's side: the positions of switches and signals by id,
// changed by the bridge's commands and at random, each change reported. An
// id is a signal once the bridge sent it a signal's aspect, else a switch.
class TSimulatorModel {
 public:
  explicit TSimulatorModel(TFakeSimulator& Simulator) : FSimulator(Simulator) {}

  // The fake's reply thread: a position or aspect command is carried out
  // and reported.
  TFakeReply Command(const std::string& Line) {
    const bool signal = Line.starts_with("402;");
    if (signal || Line.starts_with("305;")) {
      const size_t end = Line.rfind(';');
      std::lock_guard guard(FLock);
      const std::string id = Line.substr(4, end - 4);
      FSignal[id] = signal;
      SetLocked(id, Line.substr(end + 1));
    }
    return TFakeReply::Line("0");
  }

  void Flip(const std::string& Id) {
    std::lock_guard guard(FLock);
    const std::string& position = Position(Id);
    SetLocked(Id, position == "1" ? "0" : "1");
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
  // Every object starts at "1" until the bridge says otherwise.
  std::string& Position(const std::string& Id) {
    return FPositions.try_emplace(Id, "1").first->second;
  }

  void SetLocked(const std::string& Id, const std::string& Position) {
    FPositions[Id] = Position;
    const auto signal = FSignal.find(Id);
    Send((signal != FSignal.end() && signal->second ? "200;" : "100;") + Id + ";" + Position);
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
  std::map<std::string, bool> FSignal;
};

// Rocrail's side: the objects it holds, by id with their kind ("sw", "sg")
// and state, changed by the bridge's commands and at random, each change
// broadcast; a command for an object it does not hold, or not as that kind,
// does nothing.
class TRocrailModel {
 public:
  explicit TRocrailModel(TFakeRocrailServer& Rocrail) : FRocrail(Rocrail) {}

  void Add(const std::string& Id, const std::string& Kind, const std::string& State) {
    std::lock_guard guard(FLock);
    FObjects[Id] = {Kind, State};
  }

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
      std::lock_guard guard(FLock);
      const auto found = FObjects.find(id);
      if (!cmd.empty() && found != FObjects.end() &&
          message.Payload.starts_with("<" + found->second.Kind + " "))
        Set(id, cmd);
    }
    return planRequested;
  }

  // Reports an object, new or with another kind.
  void Report(const std::string& Id, const std::string& Kind, const std::string& State) {
    std::lock_guard guard(FLock);
    FObjects[Id] = {Kind, State};
    Set(Id, State);
  }

  void Flip(const std::string& Id) {
    std::lock_guard guard(FLock);
    const auto found = FObjects.find(Id);
    if (found == FObjects.end())
      return;
    const TEntry& object = found->second;
    if (object.Kind == "sg")
      Set(Id, object.State == "red" ? "green" : "red");
    else
      Set(Id, object.State == "straight" ? "turnout" : "straight");
  }

  // The plan answer of the objects held now, without Drop.
  void SendPlan(const std::string& Drop = {}) {
    std::lock_guard guard(FLock);
    FObjects.erase(Drop);
    std::string plan = "<plan>";
    for (const std::string kind : {"sw", "sg"}) {
      plan += "<" + kind + "list>";
      for (const auto& [id, object] : FObjects)
        if (object.Kind == kind)
          plan += "<" + kind + " id=\"" + id + "\" state=\"" + object.State + "\"/>";
      plan += "</" + kind + "list>";
    }
    plan += "</plan>";
    try {
      FRocrail.SendPlanAnswer(plan);
      Sent += 3;
    } catch (const std::exception&) {
      Failed = true;
    }
  }

  TIdSet Ids() {
    std::lock_guard guard(FLock);
    TIdSet result;
    for (const auto& [id, object] : FObjects)
      result.insert(id);
    return result;
  }

  // What the simulator's object shows for the Rocrail object, as the bridge
  // maps it; empty for an object Rocrail does not hold.
  std::string PositionOf(const std::string& Id) {
    std::lock_guard guard(FLock);
    const auto found = FObjects.find(Id);
    if (found == FObjects.end())
      return {};
    const TEntry& object = found->second;
    if (object.Kind == "sg")
      return object.State == "red" ? "0" : "1";
    return object.State == "turnout" ? "0" : "1";
  }

  // Messages sent, each of a plan answer counted.
  std::atomic<size_t> Sent{0};
  std::atomic<size_t> Commands{0};
  std::atomic<bool> Failed{false};

 private:
  struct TEntry {
    std::string Kind;
    std::string State;
  };

  // Under FLock.
  void Set(const std::string& Id, const std::string& State) {
    TEntry& object = FObjects.at(Id);
    object.State = State;
    try {
      FRocrail.SendMessage("<" + object.Kind + " id=\"" + Id + "\" state=\"" + State + "\"/>");
      ++Sent;
    } catch (const std::exception&) {
      Failed = true;
    }
  }

  TFakeRocrailServer& FRocrail;
  // Held while a change is broadcast, so that the messages go in the order
  // of the changes.
  std::recursive_mutex FLock;
  std::map<std::string, TEntry> FObjects;
};

// The simulator id each Rocrail object ends with, by the bridge's own map of
// which links hold against the objects Rocrail holds.
std::map<std::string, std::string> ExpectedVXMIds(const std::vector<TIdLink>& Links,
                                                  const TIdSet& Plan) {
  const TRocIdMap map(Links, [&Plan](std::string_view Id) { return Plan.contains(Id); });
  std::map<std::string, std::string> result;
  for (const std::string& id : Plan) {
    const std::string* linked = map.VXMIdOf(id);
    result[id] = linked ? *linked : id;
  }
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
    SetFakePeers(FSettings, FRocrail, FSimulator);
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
  const uint32_t seed = [] {
    const char* text = std::getenv("TRELLINK_STORM_SEED");
    return text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : std::random_device{}();
  }();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (TRELLINK_STORM_SEED repeats its draws)");
  std::mt19937 random(seed);
  const auto below = [&random](size_t Range) {
    return std::uniform_int_distribution<size_t>(0, Range - 1)(random);
  };
  const std::vector<std::string> rocIds = RocIds();
  // A link's simulator id: now and then one that names a Rocrail object.
  const auto anyVXMId = [&] {
    return below(4) == 0 ? rocIds[below(rocIds.size())] : VXMId(static_cast<int>(below(VXMIds)));
  };
  std::vector<TIdLink> links;
  for (int i = 0; i < Switches; ++i)
    links.push_back({SwitchId(i), VXMId(i)});
  for (int i = 0; i < Signals; ++i)
    links.push_back({SignalId(i), VXMId(Switches + i)});

  TSimulatorModel simulator(FSimulator);
  TRocrailModel rocrail(FRocrail);
  for (int i = 0; i < Switches; ++i)
    rocrail.Add(SwitchId(i), "sw", "straight");
  for (int i = 0; i < Signals; ++i)
    rocrail.Add(SignalId(i), "sg", "red");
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
  rocrail.SendPlan();
  ASSERT_TRUE(ServeUntil([&] { return FCounter.Roc.load() == rocrail.Sent.load(); }, 10s));

  // What Rocrail does, in this order, each at its share (in percent) of the
  // storm's time. A plan goes as the answer to the plan request that the
  // simulator's resync makes the bridge send. The links change until 70 %:
  // the two steps after that decide which links hold when the storm ends,
  // the report of an object that links name or a plan without one, in an
  // order drawn; a signal turns switch after them. Once the two sides are
  // found equal, a last step in quiet turns the last one round, so that each
  // run sees both decide.
  enum class TStep {
    PlanAddingA1,
    SwitchTurnsSignal,
    ReportA0,
    PlanDroppingA0,
    PlanDroppingA1,
    SignalTurnsSwitch
  };
  const bool reportLast = below(2) == 0;
  constexpr int AfterTheStorm = 1000;
  std::vector<std::pair<TStep, int>> steps{{TStep::PlanAddingA1, 35},
                                           {TStep::SwitchTurnsSignal, 50}};
  if (reportLast)
    steps.insert(steps.end(), {{TStep::PlanDroppingA1, 78}, {TStep::ReportA0, 90}});
  else
    steps.insert(steps.end(), {{TStep::ReportA0, 78}, {TStep::PlanDroppingA0, 90}});
  steps.emplace_back(TStep::SignalTurnsSwitch, 95);
  steps.emplace_back(reportLast ? TStep::PlanDroppingA0 : TStep::ReportA0, AfterTheStorm);
  SCOPED_TRACE(reportLast ? "A1 goes with a plan, then A0 comes by a report"
                          : "A0 comes by a report, then goes with a plan");
  std::atomic<size_t> stepsDue{0}, stepsDone{0};

  // The peers storm until told to stop; Rocrail's side answers the bridge
  // all along, the simulator's answers on the fake's own thread.
  std::atomic<bool> storming{true}, rocrailDone{false};
  std::atomic<bool> resyncSeen{false};
  std::thread simulatorPeer([&] {
    std::mt19937 peerRandom(seed + 1);
    while (storming) {
      const size_t n = peerRandom() % (VXMIds + rocIds.size());
      simulator.Flip(n < VXMIds ? VXMId(static_cast<int>(n)) : rocIds[n - VXMIds]);
      std::this_thread::sleep_for(std::chrono::microseconds(1000 + peerRandom() % 3000));
    }
  });
  std::thread rocrailPeer;
  // A failed check ends the peers too.
  const TScopeGuard stopPeers([&] {
    storming = false;
    rocrailDone = true;
    if (simulatorPeer.joinable())
      simulatorPeer.join();
    if (rocrailPeer.joinable())
      rocrailPeer.join();
  });
  rocrailPeer = std::thread([&] {
    std::mt19937 peerRandom(seed + 2);
    bool planAsked = false;
    while (!rocrailDone) {
      if (rocrail.Serve()) {
        resyncSeen = true;
        planAsked = true;
      }
      if (const size_t step = stepsDone; step < stepsDue) {
        switch (steps[step].first) {
        case TStep::PlanAddingA1:
        case TStep::PlanDroppingA0:
        case TStep::PlanDroppingA1:
          if (!planAsked)
            break;
          planAsked = false;
          if (steps[step].first == TStep::PlanAddingA1) {
            rocrail.Add(Absent[1], "sw", "turnout");
            rocrail.SendPlan();
          } else {
            rocrail.SendPlan(Absent[steps[step].first == TStep::PlanDroppingA0 ? 0 : 1]);
          }
          ++stepsDone;
          break;
        case TStep::ReportA0:
          rocrail.Report(Absent[0], "sw", "turnout");
          ++stepsDone;
          break;
        case TStep::SwitchTurnsSignal:
          rocrail.Report(TurnsSignal, "sg", "green");
          ++stepsDone;
          break;
        case TStep::SignalTurnsSwitch:
          rocrail.Report(TurnsSwitch, "sw", "turnout");
          ++stepsDone;
          break;
        }
      }
      if (storming)
        rocrail.Flip(rocIds[peerRandom() % rocIds.size()]);
      std::this_thread::sleep_for(std::chrono::microseconds(1000 + peerRandom() % 3000));
    }
  });

  // The main thread drives the clocks and changes the links: made, removed
  // and handed on, to Rocrail ids Rocrail holds and to ones it lacks, to
  // simulator ids of no Rocrail object and to ids of Rocrail objects. The
  // last change swaps the simulator ids of two links that hold, and puts
  // first links that name the ids that come and go after it, on both sides.
  const auto change = [&](bool Last) {
    const size_t what = Last ? 3 : links.size() > 18 ? 1 : links.size() < 8 ? 0 : below(3);
    if (what == 0) {
      const std::string roc = below(5) == 0 ? Absent[below(Absent.size())]
                                            : rocIds[below(rocIds.size() - Absent.size())];
      links.push_back({roc, anyVXMId()});
    } else if (what == 1) {
      links.erase(links.begin() + static_cast<std::ptrdiff_t>(below(links.size())));
    } else if (what == 2) {
      TIdLink& link = links[below(links.size())];
      if (below(2) == 0)
        link.Rocrail = rocIds[below(rocIds.size())];
      else
        link.Simulator = anyVXMId();
    } else {
      std::vector<TIdLink*> holding;
      for (const auto& [roc, vxm] : ExpectedVXMIds(links, rocrail.Ids()))
        for (TIdLink& link : links)
          if (roc != vxm && link.Rocrail == roc && link.Simulator == vxm) {
            holding.push_back(&link);
            break;
          }
      if (holding.size() >= 2)
        std::swap(holding[0]->Simulator, holding[1]->Simulator);
      for (const std::string& absent : Absent) {
        links.insert(links.begin(), {rocIds[below(Switches + Signals)], absent});
        links.insert(links.begin(), {absent, VXMId(static_cast<int>(below(VXMIds)))});
      }
    }
    FLinks.SetLinks(links);
  };
  constexpr int Changes = 24;
  const auto stormStart = SteadyClock::now();
  const auto stormTime = 1500ms;
  const auto changesTime = stormTime * 7 / 10;
  for (int changed = 0; changed < Changes || SteadyClock::now() - stormStart < stormTime;) {
    Advance(static_cast<uint32_t>(below(300)));
    const auto elapsed = SteadyClock::now() - stormStart;
    if (changed < Changes && elapsed >= changed * changesTime / Changes) {
      change(changed == Changes - 1);
      // Now and then a second edit at once, which the sender thread may
      // merge with the first.
      if (changed < Changes - 1 && below(3) == 0)
        change(false);
      ++changed;
    }
    if (const size_t due = stepsDue;
        due < steps.size() && elapsed >= steps[due].second * stormTime / 100) {
      ++stepsDue;
      const TStep step = steps[due].first;
      if (step == TStep::PlanAddingA1 || step == TStep::PlanDroppingA0 ||
          step == TStep::PlanDroppingA1)
        simulator.Resync();
    }
    std::this_thread::sleep_for(2ms);
  }
  // Rocrail has done the storm's steps, the last plan answered, before the
  // storm ends.
  ASSERT_TRUE(ServeUntil([&] { return stepsDone.load() == steps.size() - 1; }, 30s))
      << "Rocrail's steps did not end";
  storming = false;
  simulatorPeer.join();
  ASSERT_TRUE(FControl->WaitForSender(10s));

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
                       FCounter.Roc.load() == rocrail.Sent.load();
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
  // Both sides agree, each Rocrail object linked as the bridge's link map
  // has it against the objects Rocrail holds.
  const auto checkEqual = [&](const std::string& After) {
    SCOPED_TRACE(After);
    ASSERT_TRUE(settle()) << "the traffic did not end";
    const std::map<std::string, std::string> expected = ExpectedVXMIds(links, rocrail.Ids());
    // Each link is heard both ways once more, the simulator last: a report
    // that reaches no object leaves the two sides apart.
    for (const auto& [roc, vxm] : expected)
      rocrail.Flip(roc);
    ASSERT_TRUE(settle()) << "Rocrail's reports did not end";
    for (const auto& [roc, vxm] : expected)
      simulator.Flip(vxm);
    ASSERT_TRUE(settle()) << "the simulator's reports did not end";
    ASSERT_FALSE(simulator.Failed.load());
    ASSERT_FALSE(rocrail.Failed.load());

    std::map<std::string, std::string> linkedIds;
    for (const TRocObjectView& object : FControl->LayoutChanges(0).Objects)
      linkedIds[object.Id] = object.Record.VXMId.empty() ? object.Id : object.Record.VXMId;
    EXPECT_EQ(linkedIds, expected);
    for (const auto& [roc, vxm] : expected)
      EXPECT_EQ(simulator.PositionOf(vxm), rocrail.PositionOf(roc)) << roc << " linked to " << vxm;
  };
  ASSERT_EQ(rocrail.Ids().contains(Absent[0]), reportLast);
  ASSERT_NE(rocrail.Ids().contains(Absent[1]), reportLast);
  checkEqual("after the storm");
  if (HasFatalFailure())
    return;
  ++stepsDue;
  if (steps.back().first == TStep::PlanDroppingA0)
    simulator.Resync();
  ASSERT_TRUE(ServeUntil([&] { return stepsDone.load() == steps.size(); }, 30s))
      << "Rocrail's last step did not end";
  ASSERT_NE(rocrail.Ids().contains(Absent[0]), reportLast);
  checkEqual("after the last step");
}

} // namespace
} // namespace trellink
