// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge controller against its floors, measured in the same run:
//  - a Rocrail switch message, from its write on a bare Rocrail socket to the
//    305 line read by the fake simulator, against one bare write-to-read hop
//    on loopback sampled in between (median and 99th percentile); and the
//    same written through the fake Rocrail server;
//  - a plan of 10,000 switches, from the plan request to the plan's last
//    simulator command answered, against 10,000 bare request/reply round trips
//    on loopback (and against the same round trips to the fake simulator, to
//    show what the fake itself costs); peak memory of the process;
//  - CPU time of a connected, idle bridge, against the idle fake peers alone.
// The closing summary gives each figure as a ratio to its floor.
//
// TRELLINK_BENCH_IDLE_SECONDS (default 10) sets the idle measurement.
#include <benchmark/benchmark.h>

#include <asio.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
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

constexpr int PlanObjects = 10'000;
constexpr int LatencySamples = 2'000;

struct TSummary {
  double BridgeP50 = 0, BridgeP99 = 0, HopP50 = 0, HopP99 = 0; // microseconds
  double FakeP50 = 0, FakeP99 = 0;
  double Plan = 0, PlanFloor = 0, PlanFakeFloor = 0; // milliseconds
  double IdleCpu = 0, IdleFloorCpu = 0;              // percent of one core
  long PeakRssKB = 0, RssBeforePlanKB = 0;
} GSummary;

long MaxRssKB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Percentile(std::vector<double> Samples, double Fraction) {
  std::sort(Samples.begin(), Samples.end());
  const size_t index = std::min(Samples.size() - 1, size_t(Fraction * (Samples.size() - 1) + 0.5));
  return Samples[index];
}

// One-shot signal from another thread, carrying the time it was raised.
class TSignal {
 public:
  void Raise() {
    const auto now = Clock::now();
    {
      std::lock_guard guard(FLock);
      FTime = now;
      FRaised = true;
    }
    FChanged.notify_one();
  }
  Clock::time_point Wait() {
    std::unique_lock guard(FLock);
    FChanged.wait(guard, [this] { return FRaised; });
    FRaised = false;
    return FTime;
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FRaised = false;
  Clock::time_point FTime;
};

// Counts the Rocrail messages the controller has handled.
class TWatcher : public TObject {
 public:
  void RocMessage(TObject*, IXMLNode) {
    {
      std::lock_guard guard(FLock);
      ++FCount;
    }
    FChanged.notify_all();
  }
  size_t Count() {
    std::lock_guard guard(FLock);
    return FCount;
  }
  void WaitFor(size_t Count) {
    std::unique_lock guard(FLock);
    FChanged.wait(guard, [&] { return FCount >= Count; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  size_t FCount = 0;
};

// A connected bridge between the two fakes, with an empty plan loaded.
struct TBridgeRig {
  TFakeRocrailServer Rocrail;
  TFakeSimulator Simulator;
  TGeneralSettings Settings;
  TWatcher Watcher;
  std::unique_ptr<TRocControl> Control;

  TBridgeRig() {
    Settings.SetAutoConnect(false);
    Settings.SetRocHost("127.0.0.1");
    Settings.SetRocPort(Rocrail.Port());
    Settings.SetVXMHost("127.0.0.1");
    Settings.SetVXMCommandPort(Simulator.CommandPort());
    Settings.SetVXMEventPort(Simulator.EventPort());
    Simulator.SetRecording(false);
    Control = std::make_unique<TRocControl>(&Settings);
    Control->SetOnRocMessage(TRocMessageFunc::Bind<&TWatcher::RocMessage>(&Watcher));
    Control->Connect(true);
    if (Control->ConnectionState() != TRocConnectionState::csConnected ||
        !Rocrail.WaitForReceived(1))
      throw std::runtime_error("The bridge did not connect.");
    Rocrail.ClearReceived();
    Rocrail.SendPlanAnswer("<plan/>");
    Watcher.WaitFor(3);
  }
  ~TBridgeRig() {
    Control.reset();
    MainThread::ProcessQueued();
  }
};

// A bare loopback connection: both ends blocking, no framing beyond lines.
struct TLoopbackPair {
  asio::io_context IO;
  asio::ip::tcp::socket Client{IO};
  asio::ip::tcp::socket Server{IO};

  TLoopbackPair() {
    asio::ip::tcp::acceptor acceptor(IO, {asio::ip::make_address("127.0.0.1"), 0});
    Client.connect(acceptor.local_endpoint());
    acceptor.accept(Server);
    Client.set_option(asio::ip::tcp::no_delay(true));
    Server.set_option(asio::ip::tcp::no_delay(true));
  }
  void Close() {
    asio::error_code ignored;
    Client.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    Server.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  }
};

// --- Latency -----------------------------------------------------------------
//
// The floor is measured sample by sample between the bridge's samples, so
// that both see the same load on the machine.

// A reader thread on the server end of a loopback pair that raises the signal
// whenever bytes arrive.
class THopFloor {
 public:
  THopFloor() {
    FReader = std::thread([this] {
      char buffer[256];
      asio::error_code error;
      while (FPair.Server.read_some(asio::buffer(buffer), error) > 0 && !error)
        FArrived.Raise();
    });
  }
  ~THopFloor() {
    FPair.Close();
    FReader.join();
  }
  // One write of a framed switch message's size, until the reader has it.
  double Sample() {
    static const std::string message(120, 'x');
    const auto start = Clock::now();
    asio::write(FPair.Client, asio::buffer(message));
    return std::chrono::duration<double, std::micro>(FArrived.Wait() - start).count();
  }

 private:
  TLoopbackPair FPair;
  TSignal FArrived;
  std::thread FReader;
};

// The bridge's own path: the Rocrail side is a bare socket that writes each
// framed message in one write, as the floor's hop does, and the time ends when
// the fake simulator has read the 305 line.
void BM_SwitchLatency(benchmark::State& State) {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  TFakeSimulator simulator;
  simulator.SetRecording(false);
  TGeneralSettings settings;
  settings.SetAutoConnect(false);
  settings.SetRocHost("127.0.0.1");
  settings.SetRocPort(acceptor.local_endpoint().port());
  settings.SetVXMHost("127.0.0.1");
  settings.SetVXMCommandPort(simulator.CommandPort());
  settings.SetVXMEventPort(simulator.EventPort());
  TWatcher watcher;
  auto control = std::make_unique<TRocControl>(&settings);
  control->SetOnRocMessage(TRocMessageFunc::Bind<&TWatcher::RocMessage>(&watcher));
  control->Connect(true);
  asio::ip::tcp::socket rocrail(io);
  acceptor.accept(rocrail); // the plan request it sends stays unread
  rocrail.set_option(asio::ip::tcp::no_delay(true));

  TSignal arrived;
  simulator.SetReplyFunc([&](const std::string&) {
    arrived.Raise();
    return TFakeReply::Line("0");
  });
  const std::string messages[2] = {
      TFakeRocrailServer::FrameMessage("<sw id=\"sw1\" state=\"turnout\"/>"),
      TFakeRocrailServer::FrameMessage("<sw id=\"sw1\" state=\"straight\"/>")};
  THopFloor floor;
  std::vector<double> bridge, hop;
  bridge.reserve(LatencySamples);
  hop.reserve(LatencySamples);
  for (auto _ : State) {
    for (int i = 0; i < LatencySamples; ++i) {
      hop.push_back(floor.Sample());
      const size_t handled = watcher.Count();
      const auto start = Clock::now();
      asio::write(rocrail, asio::buffer(messages[i % 2]));
      const auto end = arrived.Wait();
      watcher.WaitFor(handled + 1);
      bridge.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
  }
  GSummary.BridgeP50 = Percentile(bridge, 0.5);
  GSummary.BridgeP99 = Percentile(bridge, 0.99);
  GSummary.HopP50 = Percentile(hop, 0.5);
  GSummary.HopP99 = Percentile(hop, 0.99);
  State.counters["p50_us"] = GSummary.BridgeP50;
  State.counters["p99_us"] = GSummary.BridgeP99;
  State.counters["hop_p50_us"] = GSummary.HopP50;
  State.counters["hop_p99_us"] = GSummary.HopP99;
  control.reset();
  MainThread::ProcessQueued();
  simulator.SetReplyFunc(nullptr);
}

// The same through the fake server's SendMessage, which hands each of its two
// writes (header, payload) to its I/O thread and waits for it: the figure
// includes those hand-overs.
void BM_SwitchLatencyFakeServer(benchmark::State& State) {
  TBridgeRig rig;
  TSignal arrived;
  rig.Simulator.SetReplyFunc([&](const std::string&) {
    arrived.Raise();
    return TFakeReply::Line("0");
  });
  std::vector<double> samples;
  samples.reserve(LatencySamples);
  bool turnout = false;
  for (auto _ : State) {
    for (int i = 0; i < LatencySamples; ++i) {
      turnout = !turnout;
      const size_t handled = rig.Watcher.Count();
      const auto start = Clock::now();
      rig.Rocrail.SendMessage(turnout ? "<sw id=\"sw1\" state=\"turnout\"/>"
                                      : "<sw id=\"sw1\" state=\"straight\"/>");
      const auto end = arrived.Wait();
      rig.Watcher.WaitFor(handled + 1);
      samples.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
  }
  GSummary.FakeP50 = Percentile(samples, 0.5);
  GSummary.FakeP99 = Percentile(samples, 0.99);
  State.counters["p50_us"] = GSummary.FakeP50;
  State.counters["p99_us"] = GSummary.FakeP99;
  rig.Simulator.SetReplyFunc(nullptr);
}

// --- Plan --------------------------------------------------------------------
//
// Each round runs the floors and then the plan; the best round of each
// counts.

std::string MakePlan() {
  std::string plan = "<plan><swlist>";
  for (int i = 0; i < PlanObjects; ++i)
    plan += "<sw id=\"sw" + std::to_string(i) + "\" state=\"turnout\"/>";
  plan += "</swlist></plan>";
  return plan;
}

// Request/reply round trips, each request a line answered by one line, as
// the simulator's command channel works.
double RoundTrips(asio::ip::tcp::socket& Socket, int Count) {
  asio::streambuf replies;
  std::string line;
  const auto start = Clock::now();
  for (int i = 0; i < Count; ++i) {
    line = "305;sw" + std::to_string(i) + ";0\r\n";
    asio::write(Socket, asio::buffer(line));
    const size_t length = asio::read_until(Socket, replies, '\n');
    replies.consume(length);
  }
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A thread on the server end of a loopback pair answers every line with "0".
class TEchoServer {
 public:
  TEchoServer() {
    FServer = std::thread([this] {
      asio::streambuf requests;
      asio::error_code error;
      const std::string reply = "0\r\n";
      for (;;) {
        const size_t length = asio::read_until(FPair.Server, requests, '\n', error);
        if (error)
          break;
        requests.consume(length);
        asio::write(FPair.Server, asio::buffer(reply), error);
        if (error)
          break;
      }
    });
  }
  ~TEchoServer() {
    FPair.Close();
    FServer.join();
  }
  asio::ip::tcp::socket& Client() { return FPair.Client; }

 private:
  TLoopbackPair FPair;
  std::thread FServer;
};

void BM_Plan(benchmark::State& State) {
  TBridgeRig rig;
  TEchoServer echo;
  asio::io_context io;
  asio::ip::tcp::socket fake(io);
  fake.connect({asio::ip::make_address("127.0.0.1"), rig.Simulator.CommandPort()});
  fake.set_option(asio::ip::tcp::no_delay(true));
  const std::string plan = MakePlan();
  GSummary.RssBeforePlanKB = MaxRssKB();
  double best = 1e300, bestFloor = 1e300, bestFake = 1e300;
  for (auto _ : State) {
    bestFloor = std::min(bestFloor, RoundTrips(echo.Client(), PlanObjects));
    bestFake = std::min(bestFake, RoundTrips(fake, PlanObjects));
    const size_t handled = rig.Watcher.Count();
    rig.Rocrail.ClearReceived();
    const auto start = Clock::now();
    rig.Control->Resync();
    if (!rig.Rocrail.WaitForReceived(1))
      State.SkipWithError("no plan request");
    rig.Rocrail.SendPlanAnswer(plan);
    // The plan reaches the observer once its last command has been answered.
    rig.Watcher.WaitFor(handled + 3);
    const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    State.SetIterationTime(elapsed / 1e3);
    best = std::min(best, elapsed);
  }
  GSummary.Plan = best;
  GSummary.PlanFloor = bestFloor;
  GSummary.PlanFakeFloor = bestFake;
  GSummary.PeakRssKB = MaxRssKB();
  State.counters["floor_ms"] = bestFloor;
  State.counters["fake_floor_ms"] = bestFake;
  State.counters["peak_rss_MB"] = GSummary.PeakRssKB / 1024.0;
}

// --- Idle --------------------------------------------------------------------

std::chrono::seconds IdleDuration() {
  const char* value = std::getenv("TRELLINK_BENCH_IDLE_SECONDS");
  const int seconds = value ? std::atoi(value) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 10);
}

// Serves the main thread as the program would, for the whole period.
double IdleCpuPercent() {
  const auto duration = IdleDuration();
  const double cpu = CpuSeconds();
  const auto start = Clock::now();
  const auto end = start + duration;
  MainThread::ProcessUntil([&] { return Clock::now() >= end; });
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  return (CpuSeconds() - cpu) / wall * 100.0;
}

void BM_IdleBridge(benchmark::State& State) {
  TBridgeRig rig;
  for (auto _ : State)
    GSummary.IdleCpu = IdleCpuPercent();
  State.counters["cpu_percent"] = GSummary.IdleCpu;
}

// The same fakes with plain idle connections and no bridge.
void BM_IdleFakesOnly(benchmark::State& State) {
  TFakeRocrailServer rocrail;
  TFakeSimulator simulator;
  asio::io_context io;
  asio::ip::tcp::socket roc(io), command(io), event(io);
  roc.connect({asio::ip::make_address("127.0.0.1"), rocrail.Port()});
  command.connect({asio::ip::make_address("127.0.0.1"), simulator.CommandPort()});
  event.connect({asio::ip::make_address("127.0.0.1"), simulator.EventPort()});
  for (auto _ : State)
    GSummary.IdleFloorCpu = IdleCpuPercent();
  State.counters["cpu_percent"] = GSummary.IdleFloorCpu;
}

BENCHMARK(BM_SwitchLatency)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SwitchLatencyFakeServer)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Plan)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleFakesOnly)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleBridge)->Iterations(1)->Unit(benchmark::kMillisecond);

void PrintSummary() {
  const TSummary& s = GSummary;
  const auto ratio = [](double value, double floor) { return floor > 0 ? value / floor : 0.0; };
  std::printf("\nBridge against its floors (plan: best round of each)\n");
  if (s.HopP50 > 0 && s.BridgeP50 > 0) {
    std::printf("  switch latency p50: %8.1f us, loopback hop %6.1f us, ratio %5.2f\n", s.BridgeP50,
                s.HopP50, ratio(s.BridgeP50, s.HopP50));
    std::printf("  switch latency p99: %8.1f us, loopback hop %6.1f us, ratio %5.2f\n", s.BridgeP99,
                s.HopP99, ratio(s.BridgeP99, s.HopP99));
  }
  if (s.HopP50 > 0 && s.FakeP50 > 0)
    std::printf("  written through the fake server: p50 %.1f us (ratio %.2f), p99 %.1f us "
                "(ratio %.2f)\n",
                s.FakeP50, ratio(s.FakeP50, s.HopP50), s.FakeP99, ratio(s.FakeP99, s.HopP99));
  if (s.Plan > 0 && s.PlanFloor > 0) {
    std::printf("  plan of %d objects: %8.1f ms, bare round trips %6.1f ms, ratio %5.2f\n",
                PlanObjects, s.Plan, s.PlanFloor, ratio(s.Plan, s.PlanFloor));
    if (s.PlanFakeFloor > 0)
      std::printf("  plan against round trips to the fake simulator (%6.1f ms): ratio %5.2f\n",
                  s.PlanFakeFloor, ratio(s.Plan, s.PlanFakeFloor));
    std::printf("  peak memory: %.1f MB (%.1f MB before the plan benchmark)\n",
                s.PeakRssKB / 1024.0, s.RssBeforePlanKB / 1024.0);
  }
  if (s.IdleCpu > 0 || s.IdleFloorCpu > 0)
    std::printf("  idle CPU: %.3f %% of one core with the fakes, %.3f %% for the fakes alone\n",
                s.IdleCpu, s.IdleFloorCpu);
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
