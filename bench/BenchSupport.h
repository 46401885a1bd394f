// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// What the benchmarks of the windows, the web page and the headless summary
// share: a thread's own CPU clock, the fake peers they run against, and the
// traffic of the window and web page benchmarks (a plan of 10,000 objects,
// then 1,000 changes a second for a few seconds, half Rocrail switch
// messages, half simulator sensor events) with the clocks of the threads
// that read it.
#pragma once

#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>

#include "bridge/RocControl.h"
#include "bridge/RocTrafficLog.h"
#include "foundation/MainThread.h"
#include "settings/AppSettings.h"
#include "tests/fakes/FakePeers.h"
#include "tests/fakes/FakeRocrailServer.h"
#include "tests/fakes/FakeSimulator.h"

namespace trellink::bench {

using Clock = std::chrono::steady_clock;

inline constexpr int PlanSwitches = 8000;
inline constexpr int PlanSignals = 1000;
inline constexpr int PlanSensors = 1000;
inline constexpr int ChangesPerSecond = 1000;
inline constexpr int TrafficSeconds = 5;
// Changes go out in small batches, every Tick.
inline constexpr std::chrono::milliseconds Tick{10};
inline constexpr int ChangesPerTick = ChangesPerSecond / 100;
// Each reader thread's share: half of the changes.
inline constexpr std::size_t TrafficChanges = std::size_t(ChangesPerSecond) * TrafficSeconds / 2;

inline constexpr double MainThreadFloorMs = 100;
inline constexpr double ReaderRatioFloor = 1.10;

// The CPU time of the calling thread, so that waiting for a peer does not
// count.
inline double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

inline void ProcessAll() {
  MainThread::ProcessQueued();
  QCoreApplication::processEvents();
}

// The fake peers, and settings that lead to them with auto connect off.
struct TFakePeerSettings {
  TFakePeerSettings() {
    Simulator.SetRecording(false);
    General->SetAutoConnect(false);
    SetFakePeers(*General, Roc, Simulator);
  }

  TFakeRocrailServer Roc;
  TFakeSimulator Simulator;
  TAppSettings Settings;
  TGeneralSettings* const General = Settings.GeneralSettings();
};

// Connects Control to the fake peers; false when it did not connect or
// Rocrail was not asked for the plan.
inline bool ConnectToFakes(TRocControl& Control, TFakeRocrailServer& Roc) {
  Control.Connect(true);
  return Control.ConnectionState() == TRocConnectionState::csConnected && Roc.WaitForReceived(1);
}

// The plan of the traffic: PlanSwitches switches, PlanSignals signals and
// PlanSensors sensors.
inline std::string Plan() {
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

// Sends the plan and serves the main thread until Control holds all of it.
inline void SendPlan(TRocControl& Control, TFakeRocrailServer& Roc) {
  Roc.SendPlanAnswer(Plan());
  while (Control.LayoutSummary(0).Objects != PlanSwitches + PlanSignals + PlanSensors)
    ProcessAll();
}

// Serves the main thread for a while, and on until Ready: the windows (and
// a browser) take the plan before the traffic starts, and the echo window
// of the plan's own changes passes meanwhile.
inline void Settle(const std::function<bool()>& Ready = {}) {
  using namespace std::chrono_literals;
  const auto settle = Clock::now() + 1500ms;
  while (Clock::now() < settle || (Ready && !Ready())) {
    MainThread::WaitForQueued(10ms);
    ProcessAll();
  }
}

// Notes each reader thread's CPU clock at the first and the last change of
// the traffic, and passes the traffic on to Log (when there is one), as the
// programs have it.
class TReaderClock : public TObject {
 public:
  explicit TReaderClock(TRocTrafficLog* Log = nullptr) : FLog(Log) {}

  void RocMessage(TObject* Sender, IXMLNode Node) {
    if (FLog)
      FLog->RocMessage(Sender, Node);
    Note(FRocCount, FRocStart, FRocEnd, FRocEnded);
  }
  void VXMEvent(TObject* Sender, const TVXMEvent& Event) {
    if (FLog)
      FLog->VXMEvent(Sender, Event);
    Note(FVXMCount, FVXMStart, FVXMEnd, FVXMEnded);
  }

  // Counts Control's traffic from now on until Detach.
  void Attach(TRocControl& Control) {
    Control.SetOnRocMessage(TRocMessageFunc::Bind<&TReaderClock::RocMessage>(this));
    Control.SetOnVXMEvent(TVXMEventFunc::Bind<&TReaderClock::VXMEvent>(this));
  }
  static void Detach(TRocControl& Control) {
    Control.SetOnRocMessage({});
    Control.SetOnVXMEvent({});
  }

  void Arm() { FArmed = true; }
  // True once both end times are written, and they are then read safely.
  bool Done() const { return FRocEnded && FVXMEnded; }
  double RocSeconds() const { return FRocEnd - FRocStart; }
  double VXMSeconds() const { return FVXMEnd - FVXMStart; }

 private:
  void Note(std::atomic<std::size_t>& Count, double& Start, double& End, std::atomic<bool>& Ended) {
    if (!FArmed)
      return;
    const std::size_t count = ++Count;
    if (count == 1)
      Start = ThreadCpuSeconds();
    if (count == TrafficChanges) {
      End = ThreadCpuSeconds();
      Ended = true;
    }
  }

  TRocTrafficLog* const FLog;
  std::atomic<bool> FArmed{false};
  std::atomic<std::size_t> FRocCount{0}, FVXMCount{0};
  std::atomic<bool> FRocEnded{false}, FVXMEnded{false};
  double FRocStart = 0, FRocEnd = 0, FVXMStart = 0, FVXMEnd = 0;
};

struct TTrafficTimes {
  // The main thread's CPU time, and the time that passed.
  double MainSeconds = 0;
  double Seconds = 0;
};

// Arms Readers and sends the traffic from a thread of its own, as the peers
// send it, while the main thread serves until Readers have had all of it (or
// two minutes have passed). AtEnd runs then, before the peers' thread ends.
inline TTrafficTimes SendTraffic(TFakeRocrailServer& Roc, TFakeSimulator& Simulator,
                                 TReaderClock& Readers, const std::function<void()>& AtEnd = {}) {
  using namespace std::chrono_literals;
  Readers.Arm();
  TTrafficTimes times;
  const auto start = Clock::now();
  const double mainStart = ThreadCpuSeconds();
  std::thread peers([&] {
    std::vector<std::string> batch;
    auto next = Clock::now();
    for (std::size_t sent = 0; sent < TrafficChanges; sent += ChangesPerTick / 2) {
      batch.clear();
      for (int i = 0; i < ChangesPerTick / 2; ++i) {
        const std::size_t n = sent + std::size_t(i);
        // Every message changes its switch: each pass flips the word.
        batch.push_back("<sw id=\"sw" + std::to_string(n % PlanSwitches) + "\" state=\"" +
                        ((n / PlanSwitches) % 2 ? "straight" : "turnout") + "\"/>");
        Simulator.SendEvent(((n / PlanSensors) % 2 ? "151;1;fb" : "150;1;fb") +
                            std::to_string(n % PlanSensors));
      }
      Roc.SendMessages(batch);
      next += Tick;
      std::this_thread::sleep_until(next);
    }
  });
  const auto deadline = Clock::now() + 120s;
  while (!Readers.Done() && Clock::now() < deadline) {
    MainThread::WaitForQueued(5ms);
    ProcessAll();
  }
  times.MainSeconds = ThreadCpuSeconds() - mainStart;
  times.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (AtEnd)
    AtEnd();
  peers.join();
  return times;
}

// What one run of the traffic cost.
struct TTrafficRun {
  double MainMsPerSecond = 0;
  double RocUsPerChange = 0;
  double VXMUsPerChange = 0;
  double Seconds = 0;
  uint64_t Refreshes = 0;

  void Take(const TTrafficTimes& Times, const TReaderClock& Readers) {
    Seconds = Times.Seconds;
    MainMsPerSecond = Times.MainSeconds * 1000 / Seconds;
    RocUsPerChange = Readers.RocSeconds() * 1e6 / double(TrafficChanges);
    VXMUsPerChange = Readers.VXMSeconds() * 1e6 / double(TrafficChanges);
  }
  void Count(benchmark::State& State) const {
    State.counters["main_ms_per_s"] = MainMsPerSecond;
    State.counters["roc_us_per_change"] = RocUsPerChange;
    State.counters["vxm_us_per_change"] = VXMUsPerChange;
  }
};

} // namespace trellink::bench
