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

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>

#include "app/LayoutFrm.h"
#include "app/LayoutModel.h"
#include "app/Translation.h"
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

constexpr int PlanSwitches = 8000;
constexpr int PlanSignals = 1000;
constexpr int PlanSensors = 1000;
constexpr int ChangesPerSecond = 1000;
constexpr int TrafficSeconds = 5;
// Changes go out in small batches, every Tick.
constexpr auto Tick = 10ms;
constexpr int ChangesPerTick = ChangesPerSecond / 100;

constexpr double MainThreadFloorMs = 100;
constexpr double ReaderRatioFloor = 1.10;

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct TRun {
  double MainMsPerSecond = 0;
  double RocUsPerChange = 0;
  double VXMUsPerChange = 0;
  double Seconds = 0;
  uint64_t Refreshes = 0;
};

struct TSummary {
  TRun Closed, Open;
} GSummary;

// Plan size and the seconds the window took it.
std::vector<std::pair<int, double>> GPlanWait;

// Notes each reader thread's CPU clock at the first and the last change of
// the traffic.
class TReaderClock : public TObject {
 public:
  explicit TReaderClock(size_t Expected) : FExpected(Expected) {}

  void RocMessage(TObject*, IXMLNode) { Note(FRocCount, FRocStart, FRocEnd); }
  void VXMEvent(TObject*, const TVXMEvent&) { Note(FVXMCount, FVXMStart, FVXMEnd); }

  void Arm() { FArmed = true; }
  bool Done() const { return FRocCount >= FExpected && FVXMCount >= FExpected; }
  double RocSeconds() const { return FRocEnd - FRocStart; }
  double VXMSeconds() const { return FVXMEnd - FVXMStart; }

 private:
  void Note(std::atomic<size_t>& Count, double& Start, double& End) {
    if (!FArmed)
      return;
    const size_t count = ++Count;
    if (count == 1)
      Start = ThreadCpuSeconds();
    else if (count == FExpected)
      End = ThreadCpuSeconds();
  }

  const size_t FExpected;
  std::atomic<bool> FArmed{false};
  std::atomic<size_t> FRocCount{0}, FVXMCount{0};
  double FRocStart = 0, FRocEnd = 0, FVXMStart = 0, FVXMEnd = 0;
};

void ProcessAll() {
  MainThread::ProcessQueued();
  QCoreApplication::processEvents();
}

std::string Plan() {
  std::string plan = "<plan><swlist>";
  for (int i = 0; i < PlanSwitches; ++i)
    plan += "<sw id=\"sw" + std::to_string(i) + "\" state=\"straight\"/>";
  plan += "</swlist><sglist>";
  for (int i = 0; i < PlanSignals; ++i)
    plan += "<sg id=\"sg" + std::to_string(i) + "\" state=\"red\"/>";
  plan += "</sglist><fblist>";
  for (int i = 0; i < PlanSensors; ++i)
    plan += "<fb id=\"fb" + std::to_string(i) + "\"/>";
  plan += "</fblist></plan>";
  return plan;
}

void Traffic(benchmark::State& State, bool Open, TRun& Result) {
  for (auto _ : State) {
    TFakeRocrailServer roc;
    TFakeSimulator simulator;
    simulator.SetRecording(false);
    TAppSettings settings;
    TGeneralSettings* general = settings.GeneralSettings();
    general->SetAutoConnect(false);
    SetFakePeers(*general, roc, simulator);
    TRocControl control(general);
    const size_t changes = size_t(ChangesPerSecond) * TrafficSeconds / 2;
    TReaderClock readers(changes);
    control.SetOnRocMessage(TRocMessageFunc::Bind<&TReaderClock::RocMessage>(&readers));
    control.SetOnVXMEvent(TVXMEventFunc::Bind<&TReaderClock::VXMEvent>(&readers));
    TLayoutForm form;
    form.SetRocControl(&control);
    if (Open)
      form.show();
    control.Connect(true);
    if (control.ConnectionState() != TRocConnectionState::csConnected || !roc.WaitForReceived(1)) {
      State.SkipWithError("no connection to the fake peers");
      return;
    }
    roc.SendPlanAnswer(Plan());
    const auto planned = [&] {
      return control.LayoutSummary(0).Objects == PlanSwitches + PlanSignals + PlanSensors;
    };
    while (!planned())
      ProcessAll();
    // The window takes the plan before the traffic starts; the echo window
    // of the plan's own changes passes meanwhile.
    const auto settle = Clock::now() + 1500ms;
    while (Clock::now() < settle) {
      MainThread::WaitForQueued(10ms);
      ProcessAll();
    }

    readers.Arm();
    const uint64_t refreshesBefore = form.RefreshCount();
    const auto start = Clock::now();
    const double mainStart = ThreadCpuSeconds();
    std::thread peers([&] {
      std::vector<std::string> batch;
      auto next = Clock::now();
      for (size_t sent = 0; sent < changes; sent += ChangesPerTick / 2) {
        batch.clear();
        for (int i = 0; i < ChangesPerTick / 2; ++i) {
          const size_t n = sent + size_t(i);
          // Every message changes its switch: each pass flips the word.
          batch.push_back("<sw id=\"sw" + std::to_string(n % PlanSwitches) + "\" state=\"" +
                          ((n / PlanSwitches) % 2 ? "straight" : "turnout") + "\"/>");
          simulator.SendEvent(((n / PlanSensors) % 2 ? "151;1;fb" : "150;1;fb") +
                              std::to_string(n % PlanSensors));
        }
        roc.SendMessages(batch);
        next += Tick;
        std::this_thread::sleep_until(next);
      }
    });
    const auto deadline = Clock::now() + 120s;
    while (!readers.Done() && Clock::now() < deadline) {
      MainThread::WaitForQueued(5ms);
      ProcessAll();
    }
    const double mainSeconds = ThreadCpuSeconds() - mainStart;
    Result.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
    peers.join();
    if (!readers.Done()) {
      State.SkipWithError("the traffic did not arrive");
      return;
    }
    Result.MainMsPerSecond = mainSeconds * 1000 / Result.Seconds;
    Result.RocUsPerChange = readers.RocSeconds() * 1e6 / double(changes);
    Result.VXMUsPerChange = readers.VXMSeconds() * 1e6 / double(changes);
    Result.Refreshes = form.RefreshCount() - refreshesBefore;
    form.SetRocControl(nullptr);
    control.SetOnRocMessage({});
    control.SetOnVXMEvent({});
  }
  State.counters["main_ms_per_s"] = Result.MainMsPerSecond;
  State.counters["roc_us_per_change"] = Result.RocUsPerChange;
  State.counters["vxm_us_per_change"] = Result.VXMUsPerChange;
}

// A plan of State.range(0) switches into an open window, with peers that
// never answer: every switch awaits the simulator.
void BM_PlanIntoOpenWindow(benchmark::State& State) {
  const int switches = static_cast<int>(State.range(0));
  // The least of a few runs: the machine may be shared.
  double seconds = 0;
  for (auto _ : State) {
    TFakeRocrailServer roc;
    TFakeSimulator simulator;
    simulator.SetRecording(false);
    TAppSettings settings;
    TGeneralSettings* general = settings.GeneralSettings();
    general->SetAutoConnect(false);
    SetFakePeers(*general, roc, simulator);
    TRocControl control(general);
    TLayoutForm form;
    form.SetRocControl(&control);
    form.show();
    control.Connect(true);
    if (control.ConnectionState() != TRocConnectionState::csConnected || !roc.WaitForReceived(1)) {
      State.SkipWithError("no connection to the fake peers");
      return;
    }
    std::string plan = "<plan><swlist>";
    for (int i = 0; i < switches; ++i)
      plan += "<sw id=\"sw" + std::to_string(i) + "\" state=\"straight\"/>";
    plan += "</swlist></plan>";
    const auto start = Clock::now();
    roc.SendPlanAnswer(plan);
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
  const auto ratio = [](double Open, double Closed) { return Closed > 0 ? Open / Closed : 0.0; };
  const double readersOpen = GSummary.Open.RocUsPerChange + GSummary.Open.VXMUsPerChange;
  const double readersClosed = GSummary.Closed.RocUsPerChange + GSummary.Closed.VXMUsPerChange;
  std::printf("\nSummary (plan of %d objects, %d changes per second for %d s)\n",
              trellink::PlanSwitches + trellink::PlanSignals + trellink::PlanSensors,
              trellink::ChangesPerSecond, trellink::TrafficSeconds);
  std::printf("  main thread per second of traffic: window open %.1f ms (%llu refreshes), closed "
              "%.1f ms; floor %.0f ms: %s\n",
              GSummary.Open.MainMsPerSecond,
              static_cast<unsigned long long>(GSummary.Open.Refreshes),
              GSummary.Closed.MainMsPerSecond, trellink::MainThreadFloorMs,
              GSummary.Open.MainMsPerSecond <= trellink::MainThreadFloorMs ? "within" : "ABOVE");
  std::printf("  reader threads per change: open %.2f us (Rocrail %.2f, simulator %.2f), closed "
              "%.2f us (Rocrail %.2f, simulator %.2f): %.3fx; floor %.2fx: %s\n",
              readersOpen, GSummary.Open.RocUsPerChange, GSummary.Open.VXMUsPerChange,
              readersClosed, GSummary.Closed.RocUsPerChange, GSummary.Closed.VXMUsPerChange,
              ratio(readersOpen, readersClosed), trellink::ReaderRatioFloor,
              ratio(readersOpen, readersClosed) <= trellink::ReaderRatioFloor ? "within" : "ABOVE");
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
