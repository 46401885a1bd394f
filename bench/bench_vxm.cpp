// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Simulator command round trips per second through TVXMClient::SendCommand,
// against the floor: a bare request/reply loop on a loopback socket pair that
// moves the same bytes ("305;sw1;0" CR LF out, "0" CR LF back) with plain
// blocking reads and writes on both ends.
//
//   floor        bare client  <-> bare server
//   client       TVXMClient   <-> bare server   (what the client adds)
//   client+fake  TVXMClient   <-> fake simulator (what the tests run against)
//
// The closing lines give each as a ratio to the floor. On a busy machine run
//   bench_vxm --benchmark_repetitions=5
// and the ratios are taken from the medians.
#include <benchmark/benchmark.h>

#include <asio.hpp>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "simulator/VXMClient.h"
#include "tests/fakes/FakeSimulator.h"

namespace trellink {
namespace {

const std::string Request = "305;sw1;0";
const std::string RequestLine = Request + "\r\n";
const std::string ReplyLine = "0\r\n";

// Answers every line it reads with "0" CR LF until the client closes.
class TBareServer {
 public:
  TBareServer() : FAcceptor(FIO, {asio::ip::address_v4::loopback(), 0}) {
    FThread = std::thread([this] { Serve(); });
  }
  ~TBareServer() { FThread.join(); }
  uint16_t Port() const { return FAcceptor.local_endpoint().port(); }

 private:
  void Serve() {
    asio::ip::tcp::socket socket = FAcceptor.accept();
    socket.set_option(asio::ip::tcp::no_delay(true));
    char buffer[4096];
    std::string replies;
    for (;;) {
      asio::error_code error;
      const std::size_t count = socket.read_some(asio::buffer(buffer), error);
      if (error)
        return;
      replies.clear();
      for (const char* p = buffer;
           (p = static_cast<const char*>(std::memchr(p, '\n', count - (p - buffer)))) != nullptr;
           ++p)
        replies += ReplyLine;
      if (!replies.empty())
        asio::write(socket, asio::buffer(replies), error);
    }
  }

  asio::io_context FIO;
  asio::ip::tcp::acceptor FAcceptor;
  std::thread FThread;
};

void BM_Floor(benchmark::State& State) {
  TBareServer server;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::address_v4::loopback(), server.Port()});
  socket.set_option(asio::ip::tcp::no_delay(true));
  char buffer[256];
  for (auto _ : State) {
    asio::write(socket, asio::buffer(RequestLine));
    std::size_t received = 0;
    do
      received += socket.read_some(asio::buffer(buffer + received, sizeof buffer - received));
    while (buffer[received - 1] != '\n');
    benchmark::DoNotOptimize(buffer);
  }
  State.SetItemsProcessed(State.iterations());
}

void BM_Client(benchmark::State& State) {
  TBareServer server;
  {
    TVXMClient client("127.0.0.1", server.Port(), 0, {});
    for (auto _ : State)
      benchmark::DoNotOptimize(client.SendCommand(Request));
  }
  State.SetItemsProcessed(State.iterations());
}

void BM_ClientAndFake(benchmark::State& State) {
  TFakeSimulator simulator;
  simulator.SetRecording(false);
  TVXMClient client("127.0.0.1", simulator.CommandPort(), 0, {});
  for (auto _ : State)
    benchmark::DoNotOptimize(client.SendCommand(Request));
  State.SetItemsProcessed(State.iterations());
}

// The command form adds building the line and splitting the reply.
void BM_ClientCommandForm(benchmark::State& State) {
  TBareServer server;
  {
    TVXMClient client("127.0.0.1", server.Port(), 0, {});
    for (auto _ : State)
      benchmark::DoNotOptimize(client.SendCommand(305, {"sw1", "0"}));
  }
  State.SetItemsProcessed(State.iterations());
}

BENCHMARK(BM_Floor)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Client)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientCommandForm)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ClientAndFake)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Keeps the time per round trip of every benchmark for the closing ratios:
// the median when the run is repeated (--benchmark_repetitions), which the
// shared, busy machines need, else the single run.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& Runs) override {
    for (const Run& run : Runs) {
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Iteration && !Medians.count(name)) {
        Times[name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
      } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        Times[name] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        Medians.insert(name);
      }
    }
    ConsoleReporter::ReportRuns(Runs);
  }
  struct TTimes {
    double Real = 0; // per round trip
    double CPU = 0;  // of the calling thread, per round trip
  };
  std::map<std::string, TTimes> Times;
  std::set<std::string> Medians;
};

} // namespace
} // namespace trellink

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  trellink::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto floor = reporter.Times.find("BM_Floor/real_time");
  if (floor != reporter.Times.end() && floor->second.Real > 0 && floor->second.CPU > 0) {
    const auto& base = floor->second;
    std::printf("\nPer round trip, relative to the bare loopback floor (%.2f us, caller's CPU "
                "%.2f us):\n",
                base.Real, base.CPU);
    for (const auto& [name, times] : reporter.Times)
      if (name != floor->first)
        std::printf("  %-32s %7.2f us %5.2fx   CPU %6.2f us %5.2fx\n", name.c_str(), times.Real,
                    times.Real / base.Real, times.CPU, times.CPU / base.CPU);
  }
  benchmark::Shutdown();
  return 0;
}
