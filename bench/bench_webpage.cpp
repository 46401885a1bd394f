// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The web page under traffic, as the layout window's benchmark has it: a plan
// of 10,000 objects, then 1,000 changes a second for a few seconds (half
// Rocrail switch messages, half simulator sensor events), with the traffic
// log fed as the programs feed it. Four runs of the same traffic:
//  - without the web service (the bridge alone);
//  - with the web service listening and nobody connected (the page closed);
//  - with one browser: a client on a thread of its own that logs in with the
//    secret of the program's own address, keeps the session cookie and
//    token, fetches /api/state once and then reads /api/events (with a
//    ticket) as fast as it comes;
//  - with the web service listening, nobody connected and the layout window
//    open, for comparison.
// Measured from one run of this program:
//  - the main thread's CPU time per second of traffic in each run (the aim:
//    one browser costs no more than the open layout window; the floor: at
//    most 100 ms, a tenth of a core);
//  - the reader threads' CPU time per change, one browser against the page
//    closed (the floor: at most 10 % more), and the window's for comparison;
//  - what the event stream sends the browser per second at that rate, and
//    the CPU time of the stream's connection thread;
//  - the page closed against no web service at all: it should cost nothing
//    (the floor: at most 2 ms more, the machine's noise).
// CPU times come from the threads' own clocks (the connection thread's from
// the kernel's figures for it), so that waiting for a peer does not count.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>

#include "app/LayoutFrm.h"
#include "app/Translation.h"
#include "app/WebService.h"
#include "bench/BenchSupport.h"
#include "bridge/RocControl.h"
#include "bridge/RocTrafficLog.h"
#include "foundation/MainThread.h"
#include "settings/AppSettings.h"
#include "tests/fakes/FakePeers.h"
#include "tests/fakes/FakeRocrailServer.h"
#include "tests/fakes/FakeSimulator.h"

namespace trellink {
namespace {

using namespace std::chrono_literals;
using namespace bench;

// The page closed against no web service: nothing runs for it on the main
// thread, so what this shows is the machine's noise, a few ms at most (a
// ratio of such small times would say little).
constexpr double ClosedExtraFloorMs = 2;

// The threads of this process, by their kernel ids.
std::set<pid_t> Tasks() {
  std::set<pid_t> tasks;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error))
    tasks.insert(static_cast<pid_t>(std::atoi(entry.path().filename().c_str())));
  return tasks;
}

// The CPU time a thread of this process has had, from the kernel's
// scheduler figures; 0 once it has ended.
double TaskCpuSeconds(pid_t Task) {
  std::ifstream file("/proc/self/task/" + std::to_string(Task) + "/schedstat");
  unsigned long long nanoseconds = 0;
  if (!(file >> nanoseconds))
    return 0;
  return double(nanoseconds) / 1e9;
}

enum class TViewer { NoService, PageClosed, Browser, Window };

struct TStreamFigures {
  // Over the traffic only.
  uint64_t Bytes = 0;
  uint64_t States = 0, Rows = 0, TrafficEvents = 0, Other = 0;
  uint64_t RowsSent = 0, TrafficLines = 0;
  uint64_t RowsBytes = 0, TrafficBytes = 0;
  // Opening the page: /api/state's body, the stream's first event, and how
  // long from the login to that event.
  uint64_t StateBytes = 0, FirstEventBytes = 0;
  double OpenSeconds = 0;
  double ConnectionMsPerSecond = 0;
};

struct TRun : TTrafficRun {
  bool Done = false;
  TStreamFigures Stream;
};

struct TSummary {
  TRun NoService, Closed, Browser, Window;
} GSummary;

size_t Occurrences(const std::string& Text, const char* Needle) {
  size_t count = 0;
  const size_t length = std::char_traits<char>::length(Needle);
  for (size_t at = Text.find(Needle); at != std::string::npos; at = Text.find(Needle, at + length))
    ++count;
  return count;
}

// A browser with the page open, on a thread of its own: logs in with the
// secret, fetches the state once, then reads the event stream until Stop.
// Every wait on the socket ends within 100 ms, and the whole opening within
// a minute.
class TBrowser {
 public:
  TBrowser(uint16_t Port, std::string Secret) : FPort(Port), FSecret(std::move(Secret)) {}
  ~TBrowser() { Stop(); }
  TBrowser(const TBrowser&) = delete;
  TBrowser& operator=(const TBrowser&) = delete;

  void Start() {
    FThread = std::thread([this] { Run(); });
  }
  void Stop() {
    FStop = true;
    if (FThread.joinable())
      FThread.join();
  }
  // The first event has come (or the opening failed: Failure says why).
  bool Ready() const { return FReady; }
  std::string Failure() const { return FReady && !FOpen ? FFailure : std::string(); }
  pid_t Task() const { return FTask; }

  // Counts from now on; Stop ends counting.
  void Measure() { FMeasure = true; }
  // After Stop.
  const TStreamFigures& Figures() const { return FFigures; }

 private:
  int Connect() {
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
      return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(FPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(socket);
      return -1;
    }
    return socket;
  }

  // What arrives within 100 ms; 0 at the end of the stream (or an error),
  // -1 when nothing came.
  ssize_t Receive(int Socket, char* Buffer, size_t Size) {
    pollfd poll{Socket, POLLIN, 0};
    if (::poll(&poll, 1, 100) <= 0)
      return -1;
    const ssize_t count = ::recv(Socket, Buffer, Size, 0);
    return count < 0 ? 0 : count;
  }

  bool SendAll(int Socket, const std::string& Text) {
    size_t sent = 0;
    while (sent < Text.size()) {
      const ssize_t count = ::send(Socket, Text.data() + sent, Text.size() - sent, MSG_NOSIGNAL);
      if (count <= 0)
        return false;
      sent += size_t(count);
    }
    return true;
  }

  // A GET, or a POST of a JSON Body; with the session's cookie and token
  // once logged in.
  std::string Request(const std::string& Target, const char* Body = nullptr) const {
    std::string text = std::string(Body ? "POST " : "GET ") + Target +
                       " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(FPort) +
                       "\r\nAccept-Language: en-GB,en;q=0.9\r\nConnection: close\r\n";
    if (!FCookie.empty())
      text += "Cookie: " + FCookie + "\r\nX-CSRF-Token: " + FCsrf + "\r\n";
    if (!Body)
      return text + "\r\n";
    const std::string body = Body;
    return text +
           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }

  // One request on a connection of its own, read until the server closes it.
  std::optional<std::string> Fetch(const std::string& Target, const char* Body = nullptr) {
    const int socket = Connect();
    if (socket < 0 || !SendAll(socket, Request(Target, Body))) {
      if (socket >= 0)
        ::close(socket);
      return std::nullopt;
    }
    std::string answer;
    char buffer[64 * 1024];
    const auto deadline = Clock::now() + 60s;
    while (!FStop && Clock::now() < deadline) {
      const ssize_t count = Receive(socket, buffer, sizeof buffer);
      if (count == 0)
        break;
      if (count > 0)
        answer.append(buffer, size_t(count));
    }
    ::close(socket);
    return answer;
  }

  // The text of a string field of a JSON answer (a token: nothing in it is
  // escaped); empty when it has none.
  static std::string Field(const std::string& Answer, const std::string& Name) {
    const std::string key = "\"" + Name + "\":\"";
    const size_t at = Answer.find(key);
    if (at == std::string::npos)
      return {};
    const size_t start = at + key.size();
    const size_t end = Answer.find('"', start);
    return end == std::string::npos ? std::string() : Answer.substr(start, end - start);
  }

  // As the page does: logs in with the key of its address, reads the state,
  // and opens the event stream with a ticket.
  bool Open(int& Socket) {
    const std::string key = "{\"token\":\"" + FSecret + "\"}";
    const auto login = Fetch("/api/login", key.c_str());
    const std::string prefix = "\r\nSet-Cookie: trellink_session=";
    const size_t at = login ? login->find(prefix) : std::string::npos;
    if (at == std::string::npos) {
      FFailure = "the secret gave no session";
      return false;
    }
    const size_t start = at + 2 + std::string("Set-Cookie: ").size();
    FCookie = login->substr(start, login->find(';', start) - start);
    FCsrf = Field(*login, "csrf");
    const auto state = Fetch("/api/state");
    if (!state || state->rfind("HTTP/1.1 200", 0) != 0) {
      FFailure = "/api/state: " + (state ? state->substr(0, state->find('\r')) : "no answer");
      return false;
    }
    FFigures.StateBytes = state->size() - state->find("\r\n\r\n") - 4;
    const auto ticket = Fetch("/api/stream-ticket", "{}");
    const std::string value = ticket ? Field(*ticket, "ticket") : std::string();
    if (value.empty()) {
      FFailure = "/api/stream-ticket: " +
                 (ticket ? ticket->substr(0, ticket->find('\r')) : std::string("no answer"));
      return false;
    }
    Socket = Connect();
    if (Socket < 0 || !SendAll(Socket, Request("/api/events?ticket=" + value))) {
      FFailure = "no event stream";
      return false;
    }
    return true;
  }

  void Run() {
    FTask = gettid();
    const auto start = Clock::now();
    int socket = -1;
    if (!Open(socket)) {
      if (socket >= 0)
        ::close(socket);
      FReady = true;
      return;
    }
    std::string pending;
    size_t scanned = 0;
    bool head = true;
    char buffer[64 * 1024];
    const auto openDeadline = Clock::now() + 60s;
    while (!FStop) {
      const ssize_t count = Receive(socket, buffer, sizeof buffer);
      if (count == 0)
        break;
      if (count < 0) {
        if (!FOpen && Clock::now() > openDeadline)
          break;
        continue;
      }
      if (FMeasure)
        FFigures.Bytes += uint64_t(count);
      pending.append(buffer, size_t(count));
      if (head) {
        const size_t end = pending.find("\r\n\r\n");
        if (end == std::string::npos)
          continue;
        if (pending.rfind("HTTP/1.1 200", 0) != 0) {
          FFailure = "/api/events: " + pending.substr(0, pending.find('\r'));
          break;
        }
        pending.erase(0, end + 4);
        head = false;
      }
      // A whole state is megabytes: each piece is looked through once.
      for (size_t end = pending.find("\n\n", scanned); end != std::string::npos;
           end = pending.find("\n\n")) {
        Event(pending.substr(0, end + 2));
        pending.erase(0, end + 2);
        if (!FOpen) {
          FOpen = true;
          FFigures.OpenSeconds = std::chrono::duration<double>(Clock::now() - start).count();
          FReady = true;
        }
      }
      scanned = pending.empty() ? 0 : pending.size() - 1;
    }
    ::close(socket);
    if (!FOpen && FFailure.empty())
      FFailure = "the event stream ended before its first event";
    FReady = true;
  }

  void Event(const std::string& Text) {
    if (!FOpen) {
      FFigures.FirstEventBytes = Text.size();
      return;
    }
    if (!FMeasure)
      return;
    if (Text.rfind("event: rows\n", 0) == 0) {
      ++FFigures.Rows;
      FFigures.RowsBytes += Text.size();
      FFigures.RowsSent += Occurrences(Text, "\"statusCode\":");
    } else if (Text.rfind("event: traffic\n", 0) == 0) {
      ++FFigures.TrafficEvents;
      FFigures.TrafficBytes += Text.size();
      FFigures.TrafficLines += Occurrences(Text, "\"side\":");
    } else if (Text.rfind("event: state\n", 0) == 0) {
      ++FFigures.States;
    } else {
      ++FFigures.Other;
    }
  }

  const uint16_t FPort;
  const std::string FSecret;
  std::string FCookie;
  std::string FCsrf;
  std::thread FThread;
  std::atomic<bool> FStop{false}, FReady{false}, FOpen{false}, FMeasure{false};
  std::atomic<pid_t> FTask{0};
  // Written by the browser's thread; read after Ready or Stop.
  std::string FFailure;
  TStreamFigures FFigures;
};

// A folder of its own for the web page's secret, gone afterwards.
class TScratchFolder {
 public:
  TScratchFolder() {
    std::string name = (std::filesystem::temp_directory_path() / "trellink-bench.XXXXXX").string();
    if (mkdtemp(name.data()))
      FPath = name;
  }
  ~TScratchFolder() {
    std::error_code error;
    if (!FPath.empty())
      std::filesystem::remove_all(FPath, error);
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

void Traffic(benchmark::State& State, TViewer Viewer, TRun& Result) {
  for (auto _ : State) {
    TScratchFolder folder;
    TFakePeerSettings peers;
    TRocTrafficLog log;
    TReaderClock readers(&log);
    TRocControl control(peers.General);
    readers.Attach(control);
    TLayoutForm form;
    form.SetRocControl(&control);
    std::unique_ptr<TWebService> service;
    if (Viewer != TViewer::NoService) {
      TWebService::TOptions options;
      options.SettingsFolder = folder.Path();
      options.Port = 0;
      options.MachineName = "bench";
      options.Traffic = &log;
      service = std::make_unique<TWebService>(peers.Settings, control, std::move(options));
      if (!service->Listening()) {
        State.SkipWithError(
            ("the web page does not listen: " + service->Problem().toStdString()).c_str());
        return;
      }
    }
    if (Viewer == TViewer::Window)
      form.show();
    if (!ConnectToFakes(control, peers.Roc)) {
      State.SkipWithError("no connection to the fake peers");
      return;
    }
    if (service)
      service->ConnectionStateChanged();
    SendPlan(control, peers.Roc);
    std::unique_ptr<TBrowser> browser;
    const std::set<pid_t> tasksBefore = Tasks();
    if (Viewer == TViewer::Browser) {
      browser = std::make_unique<TBrowser>(service->Port(), service->Secret());
      browser->Start();
    }
    Settle([&] { return !browser || browser->Ready(); });
    if (browser && !browser->Failure().empty()) {
      State.SkipWithError(("the browser: " + browser->Failure()).c_str());
      return;
    }
    // The stream's connection thread: what came since, but the browser.
    std::vector<std::pair<pid_t, double>> connections;
    if (browser)
      for (const pid_t task : Tasks())
        if (!tasksBefore.count(task) && task != browser->Task())
          connections.emplace_back(task, TaskCpuSeconds(task));

    if (browser)
      browser->Measure();
    const uint64_t refreshesBefore = form.RefreshCount();
    double connectionSeconds = 0;
    const TTrafficTimes times = SendTraffic(peers.Roc, peers.Simulator, readers, [&] {
      for (const auto& [task, before] : connections)
        connectionSeconds += std::max(0.0, TaskCpuSeconds(task) - before);
    });
    if (browser) {
      browser->Stop();
      Result.Stream = browser->Figures();
      Result.Stream.ConnectionMsPerSecond = connectionSeconds * 1000 / times.Seconds;
    }
    if (!readers.Done()) {
      State.SkipWithError("the traffic did not arrive");
      return;
    }
    Result.Take(times, readers);
    Result.Refreshes = form.RefreshCount() - refreshesBefore;
    Result.Done = true;
    browser.reset();
    service.reset();
    form.SetRocControl(nullptr);
    TReaderClock::Detach(control);
  }
  Result.Count(State);
  if (Viewer == TViewer::Browser)
    State.counters["stream_kB_per_s"] = double(Result.Stream.Bytes) / 1000 / Result.Seconds;
}

void BM_TrafficWithoutWebService(benchmark::State& State) {
  Traffic(State, TViewer::NoService, GSummary.NoService);
}

void BM_TrafficPageClosed(benchmark::State& State) {
  Traffic(State, TViewer::PageClosed, GSummary.Closed);
}

void BM_TrafficOneBrowser(benchmark::State& State) {
  Traffic(State, TViewer::Browser, GSummary.Browser);
}

void BM_TrafficLayoutWindowOpen(benchmark::State& State) {
  Traffic(State, TViewer::Window, GSummary.Window);
}

BENCHMARK(BM_TrafficWithoutWebService)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrafficPageClosed)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrafficOneBrowser)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrafficLayoutWindowOpen)->Iterations(1)->Unit(benchmark::kMillisecond);

double Ratio(double Value, double Base) {
  return Base > 0 ? Value / Base : 0.0;
}

const char* Verdict(bool Within) {
  return Within ? "within" : "ABOVE";
}

double ReadersPerChange(const TRun& Run) {
  return Run.RocUsPerChange + Run.VXMUsPerChange;
}

// A run that was filtered out or skipped has no figures: the comparisons
// with it are left out.
void PrintSummary() {
  const TSummary& s = GSummary;
  std::printf("\nSummary (plan of %d objects, %d changes per second for %d s)\n",
              PlanSwitches + PlanSignals + PlanSensors, ChangesPerSecond, TrafficSeconds);
  std::printf("  main thread per second of traffic:");
  const std::pair<const char*, const TRun*> runs[] = {{"page closed", &s.Closed},
                                                      {"one browser", &s.Browser},
                                                      {"layout window open", &s.Window},
                                                      {"without the web service", &s.NoService}};
  const char* separator = " ";
  for (const auto& [name, run] : runs) {
    if (!run->Done)
      continue;
    std::printf("%s%s %.1f ms", separator, name, run->MainMsPerSecond);
    if (run == &s.Window)
      std::printf(" (%llu refreshes)", static_cast<unsigned long long>(run->Refreshes));
    separator = ", ";
  }
  std::printf("\n");
  if (s.Browser.Done) {
    std::printf("  one browser: %.1f ms per second; floor %.0f ms: %s\n", s.Browser.MainMsPerSecond,
                MainThreadFloorMs, Verdict(s.Browser.MainMsPerSecond <= MainThreadFloorMs));
    if (s.Window.Done) {
      const double ratio = Ratio(s.Browser.MainMsPerSecond, s.Window.MainMsPerSecond);
      std::printf("  one browser against the layout window open: %.2fx the main thread's time; "
                  "aim at most 1.00x: %s\n",
                  ratio, Verdict(ratio <= 1.0));
    }
  }
  if (s.Closed.Done && s.NoService.Done) {
    const double extra = s.Closed.MainMsPerSecond - s.NoService.MainMsPerSecond;
    std::printf("  the page closed against no web service: %+.1f ms per second (%.2fx); floor "
                "%+.0f ms: %s\n",
                extra, Ratio(s.Closed.MainMsPerSecond, s.NoService.MainMsPerSecond),
                ClosedExtraFloorMs, Verdict(extra <= ClosedExtraFloorMs));
  }
  if (s.Closed.Done) {
    for (const auto& [name, run] : runs) {
      if (!run->Done || run == &s.Closed || run == &s.NoService)
        continue;
      const double ratio = Ratio(ReadersPerChange(*run), ReadersPerChange(s.Closed));
      std::printf("  reader threads per change, %s against the page closed: %.2f us (Rocrail "
                  "%.2f, simulator %.2f) against %.2f us (Rocrail %.2f, simulator %.2f): %.3fx",
                  name, ReadersPerChange(*run), run->RocUsPerChange, run->VXMUsPerChange,
                  ReadersPerChange(s.Closed), s.Closed.RocUsPerChange, s.Closed.VXMUsPerChange,
                  ratio);
      if (run == &s.Browser)
        std::printf(" (throughput %.3fx); floor %.2fx: %s", Ratio(1, ratio), ReaderRatioFloor,
                    Verdict(ratio <= ReaderRatioFloor));
      std::printf("\n");
    }
  }
  if (!s.Browser.Done)
    return;
  const TStreamFigures& stream = s.Browser.Stream;
  const double seconds = s.Browser.Seconds;
  std::printf("  event stream to the browser: %.1f kB per second: %.1f rows events (%.0f rows, "
              "%.1f kB), %.1f traffic events (%.0f lines, %.1f kB), %.1f whole states, %.1f "
              "others\n",
              double(stream.Bytes) / 1000 / seconds, double(stream.Rows) / seconds,
              double(stream.RowsSent) / seconds, double(stream.RowsBytes) / 1000 / seconds,
              double(stream.TrafficEvents) / seconds, double(stream.TrafficLines) / seconds,
              double(stream.TrafficBytes) / 1000 / seconds, double(stream.States) / seconds,
              double(stream.Other) / seconds);
  std::printf("  the stream's connection thread: %.1f ms per second of traffic\n",
              stream.ConnectionMsPerSecond);
  std::printf("  opening the page: /api/state %.0f kB, the stream's first event %.0f kB, %.2f s "
              "from the login to that event\n",
              double(stream.StateBytes) / 1000, double(stream.FirstEventBytes) / 1000,
              stream.OpenSeconds);
}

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
  trellink::PrintSummary();
  return 0;
}
