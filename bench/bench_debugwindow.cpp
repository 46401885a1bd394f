// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The debug window under load, offscreen:
//  - peak memory of the process while the fake Rocrail server floods 100 MB
//    of messages through a connected bridge into the shown window, against
//    the peak before the flood;
//  - the main thread's time to take one 4 MB plan into the window, shown and
//    hidden, against taking the whole plan as one text into a bare memo (what
//    a window without a cut would do).
// The closing summary gives each figure with its floor.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "app/DebugFrm.h"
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

constexpr size_t FloodBytes = 100 * 1024 * 1024;
constexpr size_t FloodMessageBytes = 1024;
constexpr size_t PlanBytes = 4 * 1024 * 1024;

struct TSummary {
  long RssBeforeFloodKB = 0, PeakRssKB = 0;
  double FloodSeconds = 0;
  size_t FloodMessages = 0;
  double PlanShownMs = 0, PlanHiddenMs = 0, PlanWholeMs = 0;
} GSummary;

long MaxRssKB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void ProcessAll() {
  MainThread::ProcessQueued();
  QCoreApplication::processEvents();
}

std::string Plan() {
  std::string plan = "<plan><swlist>";
  for (int i = 0; plan.size() < PlanBytes; ++i)
    plan += "<sw id=\"switch" + std::to_string(i) +
            "\" state=\"straight\" addr1=\"12\" port1=\"3\" desc=\"points at the station\"/>";
  plan += "</swlist></plan>";
  return plan;
}

void BM_FloodMemory(benchmark::State& State) {
  for (auto _ : State) {
    TFakeRocrailServer roc;
    TFakeSimulator simulator;
    simulator.SetRecording(false);
    TAppSettings settings;
    TGeneralSettings* general = settings.GeneralSettings();
    general->SetAutoConnect(false);
    SetFakePeers(*general, roc, simulator);
    TRocControl control(general);
    TDebugForm form;
    form.SetRocControl(&control);
    form.show();
    control.Connect(true);
    if (control.ConnectionState() != TRocConnectionState::csConnected) {
      State.SkipWithError("no connection to the fake peers");
      return;
    }
    ProcessAll();
    GSummary.RssBeforeFloodKB = MaxRssKB();

    // One switch that never changes, padded to the message size: every
    // message reaches the window, none causes a simulator command after the
    // first.
    std::string message = "<sw id=\"sw1\" state=\"straight\" desc=\"";
    message.append(FloodMessageBytes - message.size() - 3, 'x');
    message += "\"/>";
    const std::vector<std::string> batch(1000, message);
    const size_t batches = FloodBytes / (batch.size() * message.size());
    std::atomic<bool> sent{false};
    const auto start = Clock::now();
    std::thread peer([&] {
      for (size_t i = 0; i < batches; ++i)
        roc.SendMessages(batch);
      roc.SendMessage("<sw id=\"last\" state=\"straight\"/>");
      sent = true;
    });
    // The main thread keeps serving the window as a program would.
    const auto lastShown = [&form] {
      return form.RocMemo()->document()->lastBlock().text().contains(QStringLiteral("\"last\""));
    };
    const auto deadline = Clock::now() + 300s;
    while (!(sent && lastShown()) && Clock::now() < deadline) {
      MainThread::WaitForQueued(10ms);
      ProcessAll();
    }
    peer.join();
    GSummary.FloodSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    GSummary.FloodMessages = batches * batch.size() + 1;
    GSummary.PeakRssKB = MaxRssKB();
    if (!lastShown())
      State.SkipWithError("the flood's last message never showed");
    form.SetRocControl(nullptr);
  }
  State.counters["peak_rss_MB"] = GSummary.PeakRssKB / 1024.0;
  State.counters["before_MB"] = GSummary.RssBeforeFloodKB / 1024.0;
}

// The main thread's part only: the reader thread's work (serialising the
// plan into the queue) happens outside the timed region.
void TakePlan(benchmark::State& State, bool Shown, double& Result) {
  const std::string plan = Plan();
  TXMLDocument document;
  document.LoadFromXML(plan);
  TDebugForm form;
  if (Shown)
    form.show();
  ProcessAll();
  double total = 0;
  for (auto _ : State) {
    form.RocMessage(nullptr, document.DocumentElement());
    const auto start = Clock::now();
    ProcessAll();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    State.SetIterationTime(seconds);
    total += seconds;
  }
  Result = total * 1000 / static_cast<double>(State.iterations());
}

void BM_PlanShown(benchmark::State& State) {
  TakePlan(State, true, GSummary.PlanShownMs);
}

void BM_PlanHidden(benchmark::State& State) {
  TakePlan(State, false, GSummary.PlanHiddenMs);
}

// The floor: the whole plan as one text into a shown memo.
void BM_PlanWholeIntoMemo(benchmark::State& State) {
  const std::string plan = Plan();
  QPlainTextEdit memo;
  memo.setUndoRedoEnabled(false);
  memo.setLineWrapMode(QPlainTextEdit::NoWrap);
  memo.show();
  ProcessAll();
  double total = 0;
  for (auto _ : State) {
    const auto start = Clock::now();
    QTextCursor cursor(memo.document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QString::fromStdString(plan));
    ProcessAll();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    State.SetIterationTime(seconds);
    total += seconds;
    memo.clear();
  }
  GSummary.PlanWholeMs = total * 1000 / static_cast<double>(State.iterations());
}

BENCHMARK(BM_FloodMemory)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanShown)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanHidden)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanWholeIntoMemo)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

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
  std::printf("\nSummary\n");
  std::printf("  flood of %zu messages (%.0f MB) through the shown window in %.1f s: peak RSS "
              "%.1f MB, against %.1f MB before the flood\n",
              GSummary.FloodMessages, double(trellink::FloodBytes) / (1024 * 1024),
              GSummary.FloodSeconds, GSummary.PeakRssKB / 1024.0,
              GSummary.RssBeforeFloodKB / 1024.0);
  std::printf("  4 MB plan, main thread: shown %.2f ms, hidden %.3f ms; the whole plan into a bare "
              "memo %.0f ms (shown is %.4fx of it)\n",
              GSummary.PlanShownMs, GSummary.PlanHiddenMs, GSummary.PlanWholeMs,
              GSummary.PlanWholeMs > 0 ? GSummary.PlanShownMs / GSummary.PlanWholeMs : 0.0);
  return 0;
}
