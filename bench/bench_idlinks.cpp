// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// What id links cost where traffic flows: a plan of 1,000 switches, each
// linked to a simulator id that differs from its Rocrail id, against the same
// plan without links (each switch then known to the simulator by its Rocrail
// id). Measured: a burst of simulator switch reports and a burst of Rocrail
// switch broadcasts, every one repeating the state the bridge already holds,
// so that nothing is sent on and the time is the dispatch's own (reading,
// parsing, finding the object), from the first byte written to the last
// report seen by the observer. Each burst runs several times with and without
// links in turn; the closing summary gives the best of each as a ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/RocControl.h"
#include "foundation/MainThread.h"
#include "settings/AppSettings.h"
#include "tests/fakes/FakeRocrailServer.h"
#include "tests/fakes/FakeSimulator.h"

namespace trellink {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int Objects = 1'000;
constexpr int BurstRepeats = 50; // each object this many times per burst
constexpr int Rounds = 10;

// Counts what the controller has handled, per side.
class TWatcher : public TObject {
 public:
  void RocMessage(TObject*, IXMLNode) { Count(FRoc); }
  void VXMEvent(TObject*, const TVXMEvent&) { Count(FVXM); }
  size_t Roc() {
    std::lock_guard guard(FLock);
    return FRoc;
  }
  size_t VXM() {
    std::lock_guard guard(FLock);
    return FVXM;
  }
  void WaitForRoc(size_t Count) { WaitFor(FRoc, Count); }
  void WaitForVXM(size_t Count) { WaitFor(FVXM, Count); }

 private:
  void Count(size_t& Counter) {
    {
      std::lock_guard guard(FLock);
      ++Counter;
    }
    FChanged.notify_all();
  }
  void WaitFor(size_t& Counter, size_t Count) {
    std::unique_lock guard(FLock);
    if (!FChanged.wait_for(guard, 60s, [&] { return Counter >= Count; }))
      throw std::runtime_error("The bridge did not handle the burst.");
  }

  std::mutex FLock;
  std::condition_variable FChanged;
  size_t FRoc = 0;
  size_t FVXM = 0;
};

std::string RocId(int I) {
  return "Switch " + std::to_string(I);
}

// The simulator's id: another letter case and a leading zero, as a scenery
// built by someone else might have it.
std::string VXMId(int I, bool Linked) {
  return Linked ? "switch 0" + std::to_string(I) : RocId(I);
}

// A bridge between the two fakes with the plan loaded, past the echo window
// of the plan's own commands.
struct TLinkRig {
  TFakeRocrailServer Rocrail;
  TFakeSimulator Simulator;
  TGeneralSettings Settings;
  TIdLinkSettings Links;
  TWatcher Watcher;
  std::unique_ptr<TRocControl> Control;
  bool Linked;

  explicit TLinkRig(bool WithLinks) : Linked(WithLinks) {
    Settings.SetAutoConnect(false);
    Settings.SetRocHost("127.0.0.1");
    Settings.SetRocPort(Rocrail.Port());
    Settings.SetVXMHost("127.0.0.1");
    Settings.SetVXMCommandPort(Simulator.CommandPort());
    Settings.SetVXMEventPort(Simulator.EventPort());
    Simulator.SetRecording(false);
    std::vector<TIdLink> links;
    std::string plan = "<plan><swlist>";
    for (int i = 0; i < Objects; ++i) {
      if (Linked)
        links.push_back({RocId(i), VXMId(i, true)});
      plan += "<sw id=\"" + RocId(i) + "\" state=\"straight\"/>";
    }
    plan += "</swlist></plan>";
    Links.SetLinks(links);
    Control = std::make_unique<TRocControl>(&Settings);
    Control->SetIdLinkSettings(&Links);
    Control->SetOnRocMessage(TRocMessageFunc::Bind<&TWatcher::RocMessage>(&Watcher));
    Control->SetOnVXMEvent(TVXMEventFunc::Bind<&TWatcher::VXMEvent>(&Watcher));
    Control->Connect(true);
    if (Control->ConnectionState() != TRocConnectionState::csConnected ||
        !Rocrail.WaitForReceived(1) || !Control->WaitForSender(5s))
      throw std::runtime_error("The bridge did not connect.");
    Rocrail.ClearReceived();
    const size_t before = Watcher.Roc();
    Rocrail.SendPlanAnswer(plan);
    Watcher.WaitForRoc(before + 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(RocEchoWindowMs + 100));
  }
  ~TLinkRig() {
    Control.reset();
    MainThread::ProcessQueued();
  }

  // Milliseconds for a burst of simulator reports of the states it holds.
  double VXMBurst() {
    std::string bytes;
    for (int repeat = 0; repeat < BurstRepeats; ++repeat)
      for (int i = 0; i < Objects; ++i)
        bytes += "100;" + VXMId(i, Linked) + ";1\r\n";
    const size_t target = Watcher.VXM() + size_t(Objects) * BurstRepeats;
    const auto start = Clock::now();
    if (!Simulator.SendEventBytes(bytes))
      throw std::runtime_error("The events were not sent.");
    Watcher.WaitForVXM(target);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

  // Milliseconds for a burst of Rocrail broadcasts of the states it holds.
  double RocBurst() {
    std::string bytes;
    for (int repeat = 0; repeat < BurstRepeats; ++repeat)
      for (int i = 0; i < Objects; ++i)
        bytes +=
            TFakeRocrailServer::FrameMessage("<sw id=\"" + RocId(i) + "\" state=\"straight\"/>");
    const size_t target = Watcher.Roc() + size_t(Objects) * BurstRepeats;
    const auto start = Clock::now();
    Rocrail.SendRaw(bytes);
    Watcher.WaitForRoc(target);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }
};

struct TSummary {
  double VXM[2] = {1e300, 1e300}; // without, with links; best of the rounds
  double Roc[2] = {1e300, 1e300};
} GSummary;

void BM_Dispatch(benchmark::State& State) {
  TLinkRig plain(false);
  TLinkRig linked(true);
  TLinkRig* rigs[2] = {&plain, &linked};
  for (auto _ : State) {
    // In turn, each first every other round, so that a busy moment of the
    // machine and a warm cache favour neither.
    for (int round = 0; round < Rounds; ++round)
      for (int turn = 0; turn < 2; ++turn) {
        const int side = (round + turn) % 2;
        GSummary.VXM[side] = std::min(GSummary.VXM[side], rigs[side]->VXMBurst());
        GSummary.Roc[side] = std::min(GSummary.Roc[side], rigs[side]->RocBurst());
      }
  }
  State.counters["vxm_ratio"] = GSummary.VXM[1] / GSummary.VXM[0];
  State.counters["roc_ratio"] = GSummary.Roc[1] / GSummary.Roc[0];
}

BENCHMARK(BM_Dispatch)->Iterations(1)->Unit(benchmark::kMillisecond);

void PrintSummary() {
  const double messages = double(Objects) * BurstRepeats;
  std::printf("\nDispatch with %d id links against none (%.0f messages a burst, best of %d):\n",
              Objects, messages, Rounds);
  std::printf("  simulator reports   %8.1f ms  against %8.1f ms   ratio %.3f\n", GSummary.VXM[1],
              GSummary.VXM[0], GSummary.VXM[1] / GSummary.VXM[0]);
  std::printf("  Rocrail broadcasts  %8.1f ms  against %8.1f ms   ratio %.3f\n", GSummary.Roc[1],
              GSummary.Roc[0], GSummary.Roc[1] / GSummary.Roc[0]);
}

} // namespace
} // namespace trellink

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  trellink::PrintSummary();
  return 0;
}
