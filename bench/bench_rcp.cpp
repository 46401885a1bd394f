// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Rocrail framing plus parsing over loopback, against its floors: parsing the
// same payload alone (pugixml directly, and through the XML interface), and
// moving the same bytes through the same loopback socket unparsed.
//
// Run: bench_rcp --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>
#include <pugixml.hpp>

#include "foundation/Utils.XML.h"
#include "rocrail/RCPClient.h"
#include "tests/fakes/FakeRocrailServer.h"

namespace trellink {
namespace {

// A plan as a real server pretty-prints it: ObjectCount objects spread over
// the lists the bridge reads.
std::string MakePlan(int ObjectCount) {
  std::string plan = "<plan title=\"Benchmark\" rocrailversion=\"2.1\">\n";
  const char* lists[] = {"swlist", "sglist", "fblist", "lclist"};
  const char* items[] = {"sw", "sg", "fb", "lc"};
  // The four lists share one running number: list 0 takes 0, 4, 8 and so on, list 1 takes 1, 5, 9,
  // so no two objects carry the same number. With 10000 objects each list holds 2500.
  for (int list = 0; list < 4; ++list) {
    plan += std::string("  <") + lists[list] + ">\n";
    for (int i = list; i < ObjectCount; i += 4) {
      // Positions fill a grid 80 columns wide: object 163 lands at x=3, y=2. Addresses wrap at
      // 2048, so they repeat in a large plan while ids stay unique.
      plan += std::string("    <") + items[list] + " id=\"" + items[list] + std::to_string(i) +
              "\" desc=\"Object nr. " + std::to_string(i) + "\" state=\"straight\" addr=\"" +
              std::to_string(i % 2048) + "\" port=\"1\" bus=\"0\" x=\"" + std::to_string(i % 80) +
              "\" y=\"" + std::to_string(i / 80) + "\" z=\"0\" show=\"true\"/>\n";
    }
    plan += std::string("  </") + lists[list] + ">\n";
  }
  plan += "</plan>";
  return plan;
}

const std::string& Plan() {
  // Built once on first use and shared by the benchmarks, which call this before their timed
  // loops.
  static const std::string plan = MakePlan(10000);
  return plan;
}

// Counts delivered messages and the objects in them, so the parse is used.
class TCountingSink : public TObject {
 public:
  void Message(TObject*, IXMLNode XMLNode) {
    // Objects sit two levels below the root, as plan, list, item. The walk runs before the lock is
    // taken, so the waiting benchmark thread is not held up by it.
    size_t objects = 0;
    for (IXMLNode list : XMLNode.ChildNodes())
      for (IXMLNode item : list.ChildNodes())
        objects += item.IsElement() ? 1 : 0;
    {
      std::lock_guard guard(FLock);
      ++FMessages;
      FObjects += objects;
    }
    // Notifying after the lock is released loses no wake-up, since the waiter checks the count
    // under the same lock.
    FChanged.notify_all();
  }

  // Count is a running total since the sink was created, as the message counter is never reset.
  void WaitFor(size_t Count) {
    std::unique_lock lock(FLock);
    FChanged.wait(lock, [&] { return FMessages >= Count; });
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  size_t FMessages = 0;
  size_t FObjects = 0;
};

void BM_RcpPlanThroughClient(benchmark::State& State) {
  TFakeRocrailServer server;
  // Declared before the client, so that it is destroyed after it: the client delivers into the
  // sink by pointer.
  TCountingSink sink;
  TRCPClient client("127.0.0.1", server.Port(),
                    TRCPMessageEvent::Bind<&TCountingSink::Message>(&sink));
  server.WaitForClient();
  const std::string framed = TFakeRocrailServer::FrameMessage(Plan());
  size_t sent = 0;
  for (auto _ : State) {
    server.SendRaw(framed);
    // One plan is in flight at a time: iteration 3 waits for a total of 3, so each iteration
    // covers sending, framing, parsing and delivery.
    sink.WaitFor(++sent);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * framed.size()));
}
// Real time is used because the calling thread sleeps in WaitFor while the client works; its own
// CPU time would miss most of the cost.
BENCHMARK(BM_RcpPlanThroughClient)->Unit(benchmark::kMillisecond)->UseRealTime();

// Real traffic is mostly short trace lines, about twenty to a read.
void BM_RcpTraceLinesThroughClient(benchmark::State& State) {
  TFakeRocrailServer server;
  TCountingSink sink;
  TRCPClient client("127.0.0.1", server.Port(),
                    TRCPMessageEvent::Bind<&TCountingSink::Message>(&sink));
  server.WaitForClient();
  std::string burst;
  for (int i = 0; i < 20; ++i)
    burst += TFakeRocrailServer::FrameMessage(TFakeRocrailServer::ExceptionMessage(
        "10:00:00.000 r9999c OSwitch  0815 switch sw" + std::to_string(i) + " set to straight"));
  size_t sent = 0;
  for (auto _ : State) {
    // All twenty messages go out in one send, so the client has to split them again. After
    // iteration 3 the sink must have counted 60.
    server.SendRaw(burst);
    sent += 20;
    sink.WaitFor(sent);
  }
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * 20));
}
BENCHMARK(BM_RcpTraceLinesThroughClient)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Floor: pugixml alone on the same payload (copied first, as an in-place parse
// consumes its buffer).
void BM_PlanParsePugixml(benchmark::State& State) {
  const std::string payload = TFakeRocrailServer::FramePayload(Plan());
  // Outlives the document declared after it, whose nodes point into this buffer after an in-place
  // parse.
  std::vector<char> buffer(payload.size());
  pugi::xml_document document;
  for (auto _ : State) {
    std::memcpy(buffer.data(), payload.data(), payload.size());
    const pugi::xml_parse_result result =
        document.load_buffer_inplace(buffer.data(), buffer.size());
    benchmark::DoNotOptimize(result.status);
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * payload.size()));
}
BENCHMARK(BM_PlanParsePugixml)->Unit(benchmark::kMillisecond);

// Differs from the pugixml floor only in going through TXMLDocument, so the gap between the two is
// the cost of that interface. The copy is timed in both.
void BM_PlanParseXMLDocument(benchmark::State& State) {
  const std::string payload = TFakeRocrailServer::FramePayload(Plan());
  std::vector<char> buffer(payload.size());
  TXMLDocument document;
  for (auto _ : State) {
    std::memcpy(buffer.data(), payload.data(), payload.size());
    document.LoadFromBufferInPlace(buffer.data(), buffer.size());
    benchmark::DoNotOptimize(document.DocumentElement());
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * payload.size()));
}
BENCHMARK(BM_PlanParseXMLDocument)->Unit(benchmark::kMillisecond);

// Floor: the same bytes through the same kind of loopback connection, read
// and thrown away.
void BM_PlanBytesOverLoopback(benchmark::State& State) {
  TFakeRocrailServer server;
  asio::io_context context;
  asio::ip::tcp::socket socket(context);
  // Has to come before WaitForClient, which would otherwise wait for a connection nobody has made.
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), server.Port()});
  server.WaitForClient();
  const std::string framed = TFakeRocrailServer::FrameMessage(Plan());
  std::atomic<size_t> received{0};
  // Drains the socket while the main thread sends, so a plan larger than the socket buffers cannot
  // stall the send.
  std::thread reader([&] {
    std::vector<char> buffer(64 * 1024);
    asio::error_code ec;
    for (;;) {
      const size_t count = socket.read_some(asio::buffer(buffer), ec);
      if (ec)
        break;
      received += count;
    }
  });
  size_t sent = 0;
  for (auto _ : State) {
    server.SendRaw(framed);
    sent += framed.size();
    // Spins on the atomic total instead of sleeping, which keeps condition variable wake-ups out
    // of the floor.
    while (received.load() < sent)
      std::this_thread::yield();
  }
  asio::error_code ignored;
  // Ends the blocking read_some in the reader, which leaves its loop on the error; without it the
  // join would never return.
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  reader.join();
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * framed.size()));
}
BENCHMARK(BM_PlanBytesOverLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TraceLinesParseXMLDocument(benchmark::State& State) {
  std::vector<std::string> payloads;
  for (int i = 0; i < 20; ++i)
    payloads.push_back(TFakeRocrailServer::FramePayload(TFakeRocrailServer::ExceptionMessage(
        "10:00:00.000 r9999c OSwitch  0815 switch sw" + std::to_string(i) + " set to straight")));
  // Shared by all twenty payloads, so each has to fit in 4096 bytes; the copy below does not
  // check.
  std::vector<char> buffer(4096);
  TXMLDocument document;
  for (auto _ : State) {
    for (const std::string& payload : payloads) {
      std::memcpy(buffer.data(), payload.data(), payload.size());
      // The length is the payload's, not the buffer's: after "sw19" the shorter "sw0" line leaves
      // old bytes behind it.
      document.LoadFromBufferInPlace(buffer.data(), payload.size());
      benchmark::DoNotOptimize(document.DocumentElement());
    }
  }
  State.SetItemsProcessed(static_cast<int64_t>(State.iterations() * 20));
}
BENCHMARK(BM_TraceLinesParseXMLDocument)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace trellink

BENCHMARK_MAIN();
