// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// What the layout's summary costs, and what an idle headless bridge costs,
// for plans of 1,000, 10,000 and 50,000 switches, against fake peers that
// stay quiet: the simulator answers no command, so every switch awaits its
// answer for good (no report of another switch says anything against it).
//  - one summary call as the once-a-second check makes it (no ids) and as
//    the headless line makes it (ten ids of each kind);
//  - the CPU time of the main thread (where the once-a-second check runs)
//    and of the whole process (the fake peers' threads included) while the
//    headless bridge idles for a few of its checks, as a share of the time
//    that passed.
// Both should be the same for every plan: the ratio 50,000/1,000 near 1.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include "app/Headless.h"
#include "app/QtMainThread.h"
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
using Clock = std::chrono::steady_clock;
using bench::ThreadCpuSeconds;

constexpr auto IdleTime = 5s;

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& Time) {
    return double(Time.tv_sec) + double(Time.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The main thread's event loop, as the headless program runs it, for a while.
void Serve(std::chrono::milliseconds For) {
  QEventLoop loop;
  QTimer::singleShot(For, &loop, &QEventLoop::quit);
  loop.exec();
}

// A headless bridge with a plan of Objects switches, carried out and its
// line written.
class TIdleBridge {
 public:
  explicit TIdleBridge(int Objects) {
    FSimulator.SetRecording(false);
    TAppSettings settings;
    TGeneralSettings* general = settings.GeneralSettings();
    SetFakePeers(*general, FRoc, FSimulator);
    const std::string file = FTemp.filePath("Settings.xml").toStdString();
    settings.SaveToFile(file);
    FBridge = std::make_unique<THeadlessBridge>(file, [this](const std::string& Line) {
      if (Line.starts_with("Plan pushed"))
        FPlanned = true;
    });
    const auto deadline = Clock::now() + 60s;
    while (FBridge->Control()->ConnectionState() != TRocConnectionState::csConnected &&
           Clock::now() < deadline)
      Serve(20ms);
    if (!FRoc.WaitForReceived(1, 10s))
      return;
    std::string plan = "<plan><swlist>";
    for (int i = 0; i < Objects; ++i)
      plan += "<sw id=\"sw" + std::to_string(i) + "\" state=\"straight\"/>";
    plan += "</swlist></plan>";
    FRoc.SendPlanAnswer(plan);
    while (!FPlanned && Clock::now() < deadline)
      Serve(50ms);
  }

  bool Ready() const { return FPlanned; }
  TRocControl& Control() const { return *FBridge->Control(); }

 private:
  TFakeRocrailServer FRoc;
  TFakeSimulator FSimulator;
  QTemporaryDir FTemp;
  bool FPlanned = false;
  std::unique_ptr<THeadlessBridge> FBridge;
};

// One bridge at a time, kept for the benchmarks of its plan size.
TIdleBridge& BridgeFor(int Objects) {
  static int size = 0;
  static std::unique_ptr<TIdleBridge> bridge;
  if (!bridge || size != Objects) {
    bridge.reset();
    bridge = std::make_unique<TIdleBridge>(Objects);
    size = Objects;
  }
  return *bridge;
}

struct TFigures {
  double CheckNs = 0;
  double LineNs = 0;
  double IdlePercent = 0;
  double IdleProcessPercent = 0;
};
std::map<int, TFigures> GFigures;

void Summary(benchmark::State& State, size_t IdLimit, double TFigures::*Figure) {
  const int objects = static_cast<int>(State.range(0));
  TIdleBridge& bridge = BridgeFor(objects);
  if (!bridge.Ready()) {
    State.SkipWithError("the plan was not carried out");
    return;
  }
  const TRocLayoutSummary first = bridge.Control().LayoutSummary(IdLimit);
  if (first.Objects != size_t(objects)) {
    State.SkipWithError("not every object is in the view");
    return;
  }
  const auto start = Clock::now();
  for (auto _ : State)
    benchmark::DoNotOptimize(bridge.Control().LayoutSummary(IdLimit));
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  GFigures[objects].*Figure = ns / double(State.iterations());
}

void BM_SummaryCheck(benchmark::State& State) {
  Summary(State, 0, &TFigures::CheckNs);
}

void BM_SummaryLine(benchmark::State& State) {
  Summary(State, HeadlessSummaryIds, &TFigures::LineNs);
}

void BM_IdleHeadless(benchmark::State& State) {
  const int objects = static_cast<int>(State.range(0));
  TIdleBridge& bridge = BridgeFor(objects);
  if (!bridge.Ready()) {
    State.SkipWithError("the plan was not carried out");
    return;
  }
  // What the plan left to do is over by now.
  Serve(500ms);
  double percent = 0, processPercent = 0;
  for (auto _ : State) {
    const double cpu = ThreadCpuSeconds();
    const double processCpu = ProcessCpuSeconds();
    const auto start = Clock::now();
    Serve(std::chrono::duration_cast<std::chrono::milliseconds>(IdleTime));
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    percent = (ThreadCpuSeconds() - cpu) * 100 / wall;
    processPercent = (ProcessCpuSeconds() - processCpu) * 100 / wall;
  }
  State.counters["main_cpu_percent"] = percent;
  State.counters["process_cpu_percent"] = processPercent;
  GFigures[objects].IdlePercent = percent;
  GFigures[objects].IdleProcessPercent = processPercent;
}

BENCHMARK(BM_SummaryCheck)->Arg(1000)->Arg(10000)->Arg(50000);
BENCHMARK(BM_SummaryLine)->Arg(1000)->Arg(10000)->Arg(50000);
BENCHMARK(BM_IdleHeadless)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
} // namespace trellink

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  trellink::InitTranslation("en_US", std::string());
  const trellink::TQtMainThread mainThread;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  using trellink::GFigures;
  std::printf("\nSummary (plans of switches the simulator never answers)\n");
  for (const auto& [objects, figures] : GFigures)
    std::printf("  %6d objects: check %.0f ns, line %.0f ns, idle main thread %.4f %% CPU "
                "(process %.4f %%)\n",
                objects, figures.CheckNs, figures.LineNs, figures.IdlePercent,
                figures.IdleProcessPercent);
  if (GFigures.contains(1000) && GFigures.contains(50000)) {
    const auto ratio = [](double Large, double Small) { return Small > 0 ? Large / Small : 0.0; };
    const trellink::TFigures& small = GFigures.at(1000);
    const trellink::TFigures& large = GFigures.at(50000);
    std::printf("  50,000/1,000: check %.2fx, line %.2fx, idle main thread %.2fx (process "
                "%.2fx)\n",
                ratio(large.CheckNs, small.CheckNs), ratio(large.LineNs, small.LineNs),
                ratio(large.IdlePercent, small.IdlePercent),
                ratio(large.IdleProcessPercent, small.IdleProcessPercent));
  }
  return 0;
}
