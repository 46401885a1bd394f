// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The layout window under traffic, offscreen: a plan of 10,000 objects, then
// 1,000 changes a second for a few seconds (half Rocrail switch messages, half
// simulator sensor events), once with the window closed and once with it
// open. Measured from one run of this program:
//  - the main thread's CPU time per second of traffic, with the window open
//    and closed (the floor: at most 100 ms, a tenth of a core);
//  - the reader threads' CPU time per change, open against closed (the
//    floor: at most 10 % more);
//  - how long the window takes a plan of 1,000, 4,000 and 16,000 switches that the
//    simulator never answers, waited for as this program's traffic runs wait
//    for theirs (asking for the summary between two looks of the window): it
//    should grow with the plan, not faster.
// CPU times come from the threads' own clocks, so that waiting for a peer's
// answer does not count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>

#include "app/LayoutFrm.h"
#include "app/LayoutModel.h"
#include "app/Translation.h"
#include "bench/BenchSupport.h"
#include "bridge/RocControl.h"
#include "foundation/MainThread.h"
#include "settings/AppSettings.h"
#include "tests/fakes/FakePeers.h"
#include "tests/fakes/FakeRocrailServer.h"
#include "tests/fakes/FakeSimulator.h"

namespace trellink {
namespace {

using namespace std::chrono_literals;
using namespace bench;

struct TSummary {
  TTrafficRun Closed, Open;
} GSummary;

// Plan size and the seconds the window took it.
std::vector<std::pair<int, double>> GPlanWait;

void Traffic(benchmark::State& State, bool Open, TTrafficRun& Result) {
  for (auto _ : State) {
    TFakePeerSettings peers;
    TRocControl control(peers.General);
    TReaderClock readers;
    readers.Attach(control);
    TLayoutForm form;
    form.SetRocControl(&control);
    if (Open)
      form.show();
    if (!ConnectToFakes(control, peers.Roc)) {
      State.SkipWithError("no connection to the fake peers");
      return;
    }
    SendPlan(control, peers.Roc);
    Settle();

    const uint64_t refreshesBefore = form.RefreshCount();
    const TTrafficTimes times = SendTraffic(peers.Roc, peers.Simulator, readers);
    if (!readers.Done()) {
      State.SkipWithError("the traffic did not arrive");
      return;
    }
    Result.Take(times, readers);
    Result.Refreshes = form.RefreshCount() - refreshesBefore;
    form.SetRocControl(nullptr);
    TReaderClock::Detach(control);
  }
  Result.Count(State);
}

// A plan of State.range(0) switches into an open window, with peers that
// never answer: every switch awaits the simulator.
void BM_PlanIntoOpenWindow(benchmark::State& State) {
  const int switches = static_cast<int>(State.range(0));
  // The least of a few runs: the machine may be shared.
  double seconds = 0;
  for (auto _ : State) {
    TFakePeerSettings peers;
    TRocControl control(peers.General);
    TLayoutForm form;
    form.SetRocControl(&control);
    form.show();
    if (!ConnectToFakes(control, peers.Roc)) {
      State.SkipWithError("no connection to the fake peers");
      return;
    }
    std::string plan = "<plan><swlist>";
    for (int i = 0; i < switches; ++i)
      plan += "<sw id=\"sw" + std::to_string(i) + "\" state=\"straight\"/>";
    plan += "</swlist></plan>";
    const auto start = Clock::now();
    peers.Roc.SendPlanAnswer(plan);
    const auto deadline = start + 300s;
    while (control.LayoutSummary(0).Objects < size_t(switches) && Clock::now() < deadline)
      ProcessAll();
    ProcessAll();
    const double run = std::chrono::duration<double>(Clock::now() - start).count();
    seconds = seconds == 0 ? run : std::min(seconds, run);
    form.SetRocControl(nullptr);
  }
  State.counters["wait_s"] = seconds;
  GPlanWait.emplace_back(switches, seconds);
}

void BM_TrafficWindowClosed(benchmark::State& State) {
  Traffic(State, false, GSummary.Closed);
}

void BM_TrafficWindowOpen(benchmark::State& State) {
  Traffic(State, true, GSummary.Open);
}

BENCHMARK(BM_TrafficWindowClosed)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrafficWindowOpen)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanIntoOpenWindow)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace trellink

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  trellink::InitTranslation("en_US", std::string());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using trellink::GSummary;
  namespace bench = trellink::bench;
  const auto ratio = [](double Open, double Closed) { return Closed > 0 ? Open / Closed : 0.0; };
  const double readersOpen = GSummary.Open.RocUsPerChange + GSummary.Open.VXMUsPerChange;
  const double readersClosed = GSummary.Closed.RocUsPerChange + GSummary.Closed.VXMUsPerChange;
  std::printf("\nSummary (plan of %d objects, %d changes per second for %d s)\n",
              bench::PlanSwitches + bench::PlanSignals + bench::PlanSensors,
              bench::ChangesPerSecond, bench::TrafficSeconds);
  std::printf("  main thread per second of traffic: window open %.1f ms (%llu refreshes), closed "
              "%.1f ms; floor %.0f ms: %s\n",
              GSummary.Open.MainMsPerSecond,
              static_cast<unsigned long long>(GSummary.Open.Refreshes),
              GSummary.Closed.MainMsPerSecond, bench::MainThreadFloorMs,
              GSummary.Open.MainMsPerSecond <= bench::MainThreadFloorMs ? "within" : "ABOVE");
  std::printf("  reader threads per change: open %.2f us (Rocrail %.2f, simulator %.2f), closed "
              "%.2f us (Rocrail %.2f, simulator %.2f): %.3fx; floor %.2fx: %s\n",
              readersOpen, GSummary.Open.RocUsPerChange, GSummary.Open.VXMUsPerChange,
              readersClosed, GSummary.Closed.RocUsPerChange, GSummary.Closed.VXMUsPerChange,
              ratio(readersOpen, readersClosed), bench::ReaderRatioFloor,
              ratio(readersOpen, readersClosed) <= bench::ReaderRatioFloor ? "within" : "ABOVE");
  for (const auto& [objects, seconds] : trellink::GPlanWait)
    std::printf("  a plan of %d switches into the open window: %.2f s\n", objects, seconds);
  for (size_t i = 1; i < trellink::GPlanWait.size(); ++i) {
    const auto& [smaller, before] = trellink::GPlanWait[i - 1];
    const auto& [larger, after] = trellink::GPlanWait[i];
    if (before > 0)
      std::printf("  %d against %d switches: %.1fx the wait for %.1fx the plan\n", larger, smaller,
                  after / before, double(larger) / smaller);
  }
  return 0;
}
