// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The web page's HTTP server over loopback: answers and kept-alive
// connections, the refusals it gives itself, the bound on connections and
// how idle ones give way, event streams, and Stop with everything open. The
// request parser on its own, for what is easier to see without a socket.
#include "web/HttpServer.h"

#include "foundation/Utils.Platform.Socket.h"
#include "tests/web/HttpTestClient.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace trellink {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using test::THttpTestClient;

// Polls with no deadline, so a condition that stays false hangs the test instead of failing it.
// The condition runs on the test's thread while the server's threads work, so it may only read
// what is guarded against that.
template <typename F> void WaitUntil(F&& Condition) {
  while (!Condition())
    std::this_thread::sleep_for(1ms);
}

// Asks the system rather than its configuration: an address counts as present when a listening
// socket can be opened on it. Port 0 lets the system choose a free port, so a failure cannot come
// from a port already in use.
bool HasLoopback(const std::string& Address) {
  TSocketHandle socket = InvalidSocketHandle;
  if (ListenSocket(Address, 0, socket))
    return false;
  TSocketListener closer(socket);
  return true;
}

// A stream of events that the test feeds.
class TTestEvents : public THttpEventStream {
 public:
  void Push(std::string Text) {
    std::lock_guard lock(FMutex);
    FQueue.push_back(std::move(Text));
    FChanged.notify_all();
  }
  // Returns true with Out untouched when the deadline passes without an event, which leaves the
  // server free to send a keep-alive; false means the stream has ended. The closed flag is looked
  // at before the queue, so events still queued when Close comes are dropped.
  bool Next(std::string& Out, TClock::time_point Deadline) override {
    std::unique_lock lock(FMutex);
    FChanged.wait_until(lock, Deadline, [this] { return FClosed || !FQueue.empty(); });
    if (FClosed)
      return false;
    if (!FQueue.empty()) {
      // One event per call, added to the end of Out; later ones stay queued for the next call,
      // which then returns without waiting.
      Out += FQueue.front();
      FQueue.pop_front();
    }
    return true;
  }
  void Close() override {
    std::lock_guard lock(FMutex);
    FClosed = true;
    // Wakes a Next that is waiting. With the one-hour keep-alive of SmallLimits its deadline is
    // far off, and without this the stream would seem open until then.
    FChanged.notify_all();
  }
  bool Closed() {
    std::lock_guard lock(FMutex);
    return FClosed;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<std::string> FQueue;
  bool FClosed = false;
};

// Limits small enough that no refusal keeps a test waiting.
THttpLimits SmallLimits() {
  THttpLimits limits;
  limits.MaxHeaderBytes = 512;
  limits.MaxBodyBytes = 256;
  // Short because the slow refusals have to run into it: the 408 cases wait out this time. Tests
  // that keep a request unfinished on purpose raise it to an hour.
  limits.RequestTimeout = 200ms;
  // An hour is longer than any test should run, here and in the next two limits, so a connection
  // that ends in a test ended for another reason than these time-outs.
  limits.IdleTimeout = 1h;
  limits.WriteTimeout = 1h;
  limits.EventKeepAlive = 1h;
  return limits;
}

// A server on 127.0.0.1 whose handler records each request and answers with
// what it saw; a test may hold the handler until it lets go.
class HttpServerTest : public ::testing::Test {
 protected:
  // Port 0 has the system choose a port, which Connect reads back from the server. Each call
  // replaces the server, so tests that go through several limits call Stop at the end of each
  // round.
  void Start(THttpLimits Limits = SmallLimits(),
             std::vector<std::string> Addresses = {"127.0.0.1"}) {
    FServer = std::make_unique<THttpServer>(
        [this](const THttpRequest& Request) { return Handle(Request); }, Limits);
    std::string failed;
    ASSERT_FALSE(FServer->Listen(Addresses, 0, &failed)) << failed;
    ASSERT_NE(FServer->Port(), 0);
  }

  // Runs on the server's threads, several at once when connections are busy together. The mutex
  // guards the records, and the wait below gives it up, so a held handler does not keep another
  // request from being recorded.
  virtual THttpResponse Handle(const THttpRequest& Request) {
    std::unique_lock lock(FMutex);
    FRequests.push_back(Request);
    // Counted before the wait for FHold, so WaitEntered can see a handler that is being held.
    // Counted after it, a test that holds the handler and then waits for it would wait forever.
    ++FEntered;
    FChanged.notify_all();
    FChanged.wait(lock, [this] { return !FHold; });
    if (Request.Path == "/throw")
      throw std::runtime_error("handler failed");
    if (Request.Path == "/events") {
      THttpResponse response;
      response.Events = FEvents;
      return response;
    }
    THttpResponse response;
    response.ContentType = "text/plain";
    // Only the first of these may reach the client. The second has a line break in its name, which
    // would split the header block, and the third contradicts the length of the body; the
    // kept-alive test checks that the server drops the one and sends its own length for the other.
    response.Headers = {{"X-Seen", Request.Method + " " + Request.Path},
                        {"Bad\r\nHeader", "injected"},
                        {"Content-Length", "999"}};
    response.Body = "body of " + Request.Path;
    return response;
  }

  void Hold(bool On) {
    std::lock_guard lock(FMutex);
    FHold = On;
    // Handlers waiting for release and a test in WaitEntered share this condition variable, so all
    // of them are woken and each checks its own condition again.
    FChanged.notify_all();
  }
  // The count runs over the life of the fixture, not per server, so a test that starts a second
  // server sets FEntered back to 0 first.
  void WaitEntered(std::size_t Count) {
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [&] { return FEntered >= Count; });
  }
  // Hands out a copy made under the lock, so a test can look through it while handlers go on
  // adding requests.
  std::vector<THttpRequest> Requests() {
    std::lock_guard lock(FMutex);
    return FRequests;
  }

  THttpTestClient Connect(const std::string& Address = "127.0.0.1") {
    return {Address, FServer->Port()};
  }

  void TearDown() override {
    // Must come before Stop. Stop joins the connection threads, and a handler still held would
    // keep its thread from ending, for instance after a failed assertion skipped the test's own
    // release.
    Hold(false);
    if (FServer)
      FServer->Stop();
  }

  // Its handler uses the members below, which are destroyed before it because they are declared
  // after it. TearDown therefore stops the server while they still exist.
  std::unique_ptr<THttpServer> FServer;
  // Shared between the fixture and the response, so a test can feed the stream while the server
  // reads it and can still ask whether it was closed after the connection is gone. Once closed it
  // stays closed for the rest of the test.
  std::shared_ptr<TTestEvents> FEvents = std::make_shared<TTestEvents>();
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<THttpRequest> FRequests;
  std::size_t FEntered = 0;
  bool FHold = false;
};

class HttpServerLoopback : public HttpServerTest,
                           public ::testing::WithParamInterface<std::string> {};

TEST_P(HttpServerLoopback, AnswersRequestsOnOneKeptAliveConnection) {
  const std::string address = GetParam();
  if (!HasLoopback(address))
    GTEST_SKIP() << address << " is not available on this host";
  // The server listens on both addresses whenever the host has them, whichever one this run
  // connects to. Both are reached through the one number that Port gives.
  std::vector<std::string> addresses = {"127.0.0.1"};
  if (HasLoopback("::1"))
    addresses.push_back("::1");
  Start(SmallLimits(), addresses);
  THttpTestClient client = Connect(address);
  ASSERT_TRUE(client.Connected()) << client.Error().message();
  // Two requests in one send: the server has to keep the bytes that follow the first request and
  // take them as the start of the second. The answers come back in the order of the requests.
  ASSERT_TRUE(client.Send("GET /a%20b/c?x=1&y=two+words HTTP/1.1\r\nHost: here\r\n"
                          "X-Mixed-Case:   padded value \t\r\n\r\n"
                          "POST /post HTTP/1.1\r\nHost: here\r\nContent-Length: 5\r\n\r\nhello"));
  const auto first = client.Read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Status, 200);
  EXPECT_EQ(first->Body, "body of /a b/c");
  // Eight characters of "body of " and six of the decoded path "/a b/c" make 14, not the 999 that
  // the handler put in its headers.
  EXPECT_EQ(*first->Header("content-length"), "14");
  EXPECT_EQ(*first->Header("content-type"), "text/plain");
  EXPECT_EQ(*first->Header("x-content-type-options"), "nosniff");
  EXPECT_EQ(*first->Header("referrer-policy"), "no-referrer");
  EXPECT_EQ(*first->Header("x-seen"), "GET /a b/c");
  EXPECT_EQ(first->Header("bad\r\nheader"), nullptr);
  // HTTP/1.1 keeps a connection open unless told otherwise, so an answer that does not close it
  // has no need to say so.
  EXPECT_EQ(first->Header("connection"), nullptr);
  const auto second = client.Read();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->Body, "body of /post");
  EXPECT_EQ(FServer->Connections(), 1u);

  const auto requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  const THttpRequest& get = requests[0];
  EXPECT_EQ(get.Method, "GET");
  // The target stays as it was sent, while the path is decoded and the query is cut off at the
  // question mark. The query as a whole stays encoded too; QueryValue decodes a single value,
  // turning the plus in "two+words" into a space.
  EXPECT_EQ(get.Target, "/a%20b/c?x=1&y=two+words");
  EXPECT_EQ(get.Query, "x=1&y=two+words");
  EXPECT_EQ(get.QueryValue("x"), "1");
  EXPECT_EQ(get.QueryValue("y"), "two words");
  // A name that is absent gives an empty string, the same as a name without a value.
  EXPECT_EQ(get.QueryValue("z"), "");
  ASSERT_NE(get.Header("x-mixed-case"), nullptr);
  // Blanks and tabs on both sides of the value are gone, and the lower-case name finds a header
  // that was sent in mixed case.
  EXPECT_EQ(*get.Header("x-mixed-case"), "padded value");
  EXPECT_EQ(get.PeerAddress, address);
  EXPECT_EQ(get.LocalAddress, address);
  EXPECT_EQ(get.LocalPort, FServer->Port());
  EXPECT_EQ(requests[1].Method, "POST");
  EXPECT_EQ(requests[1].Body, "hello");
}

// GoogleTest allows only letters, digits and underscores in a test name, so the addresses with
// their dots and colons are given words instead.
INSTANTIATE_TEST_SUITE_P(Addresses, HttpServerLoopback, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& Info) { return Info.param == "::1" ? "IPv6" : "IPv4"; });

TEST_F(HttpServerTest, ClosesAfterConnectionCloseAndHttp10AndAnswersHeadWithoutBody) {
  Start();
  struct TCase {
    std::string Request;
    bool Closes;
    std::string Body;
  };
  // The first case hides the close option in a list and in another case of letters, beside a
  // contradicting keep-alive; close wins. The second closes because of its version alone and needs
  // no Host header.
  const TCase cases[] = {
      {"GET /close HTTP/1.1\r\nHost: h\r\nConnection: keep-alive, Close\r\n\r\n", true,
       "body of /close"},
      {"GET /old HTTP/1.0\r\n\r\n", true, "body of /old"},
      {"HEAD /head HTTP/1.1\r\nHost: h\r\n\r\n", false, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Request);
    THttpTestClient client = Connect();
    ASSERT_TRUE(client.Send(c.Request));
    // An empty expected body marks the HEAD case. The client has to be told, because that answer
    // states a length of 13 ("body of " and "/head") and no body follows; reading on would wait
    // for bytes that do not come.
    const auto answer = client.Read(c.Body.empty());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Status, 200);
    EXPECT_EQ(answer->Body, c.Body);
    EXPECT_EQ(answer->Header("connection") != nullptr, c.Closes);
    if (c.Closes) {
      EXPECT_TRUE(client.ServerClosed());
    } else {
      // The length of the body a GET would get, and the connection goes on.
      EXPECT_EQ(*answer->Header("content-length"), "13");
      ASSERT_TRUE(client.Send("GET /next HTTP/1.1\r\nHost: h\r\n\r\n"));
      const auto next = client.Read();
      ASSERT_TRUE(next);
      EXPECT_EQ(next->Body, "body of /next");
    }
  }
  // The handler is given HEAD as GET, so it needs no branch for it, and the server leaves the body
  // out. Index 2 is the HEAD request, after /close and /old.
  EXPECT_EQ(Requests().at(2).Method, "GET");
}

TEST_F(HttpServerTest, AHandlerThatThrowsIsAnswered500) {
  Start();
  THttpTestClient client = Connect();
  ASSERT_TRUE(client.Send("GET /throw HTTP/1.1\r\nHost: h\r\n\r\n"));
  const auto answer = client.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 500);
  // The answer that the server makes up itself carries the same protective header as one from the
  // handler.
  EXPECT_EQ(*answer->Header("x-content-type-options"), "nosniff");
  // The connection goes on.
  ASSERT_TRUE(client.Send("GET /after HTTP/1.1\r\nHost: h\r\n\r\n"));
  const auto after = client.Read();
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Body, "body of /after");
}

// An answer's Sent runs once it is out, so that what it starts (here the
// server's own stop, as a restart does) cannot cut the answer off.
class HttpServerSentTest : public HttpServerTest {
 protected:
  THttpResponse Handle(const THttpRequest& Request) override {
    THttpResponse response = HttpServerTest::Handle(Request);
    // Stop joins the connection threads, so it gets a thread of its own: called directly from
    // Sent, it could end up waiting for the very connection it was called from.
    if (Request.Path == "/stop")
      response.Sent = [this] {
        // Assigning to a std::thread that is still joinable ends the program, so each round joins
        // the last one through JoinStopper before another /stop is sent.
        FStopper = std::thread([this] { FServer->Stop(); });
        // Raised after FStopper is set. JoinStopper waits for this count before it touches the
        // thread object, so it cannot meet the assignment half done.
        ++FSent;
      };
    return response;
  }
  // For a test that left early on a failed assertion: destroying a std::thread that was not joined
  // would end the whole test program.
  ~HttpServerSentTest() override {
    if (FStopper.joinable())
      FStopper.join();
  }
  // Sent may still be on its way when the client holds the answer.
  void JoinStopper(int Sent) {
    // Sent is the total expected so far, not one per round: after the third answer it is 3. Once
    // the join returns, Stop has finished and the server can listen again.
    while (FSent < Sent)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    FStopper.join();
  }
  std::atomic<int> FSent{0};
  std::thread FStopper;
};

TEST_F(HttpServerSentTest, AnAnswersSentRunsOnceItIsOut) {
  Start();
  // An answer cut off by the stop would be a matter of timing that one round can miss. The first
  // round uses the server from Start; each later one waits for the previous stop and opens the
  // same server object again.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    if (round > 0) {
      JoinStopper(round);
      std::string failed;
      ASSERT_FALSE(FServer->Listen({"127.0.0.1"}, 0, &failed)) << failed;
    }
    THttpTestClient client = Connect();
    ASSERT_TRUE(client.Send("POST /stop HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\n{}"));
    const auto answer = client.Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Status, 200);
    EXPECT_EQ(answer->Body, "body of /stop");
  }
  JoinStopper(20);
  EXPECT_EQ(FSent, 20);
}

// A client that waits for leave to send its body gets it, and then its answer.
TEST_F(HttpServerTest, AsksForTheBodyWhenTheClientWaitsForIt) {
  Start();
  THttpTestClient client = Connect();
  ASSERT_TRUE(client.Send("POST /expect HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n"
                          "Content-Length: 4\r\n\r\n"));
  // The client has sent no body yet. If the server gave no interim answer, both sides would wait
  // for each other until the request timed out.
  const auto interim = client.Read();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->Status, 100);
  ASSERT_TRUE(client.Send("data"));
  const auto answer = client.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 200);
  EXPECT_EQ(Requests().at(0).Body, "data");
}

struct TRefusal {
  const char* Name;
  std::string Request;
  int Status;
};
// GoogleTest finds this by its name and argument types and uses it in messages, so a failure shows
// the short name and not the raw bytes of the struct.
void PrintTo(const TRefusal& Refusal, std::ostream* Out) {
  *Out << Refusal.Name;
}

// A new refusal needs only another entry in the list below; its Name becomes part of the test name
// and so must be unique and made of letters, digits or underscores.
class HttpServerRefusal : public HttpServerTest, public ::testing::WithParamInterface<TRefusal> {};

// Each is answered with its status, closes the connection and never reaches
// the handler.
TEST_P(HttpServerRefusal, IsAnsweredByTheServerAndCloses) {
  Start();
  THttpTestClient client = Connect();
  ASSERT_TRUE(client.Send(GetParam().Request));
  const auto answer = client.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, GetParam().Status);
  EXPECT_EQ(*answer->Header("connection"), "close");
  EXPECT_TRUE(client.ServerClosed());
  EXPECT_TRUE(Requests().empty());
}

// The sizes follow SmallLimits: 600 and 2000 bytes pass the 512 allowed for headers, and 257 is
// one more than the body limit. A head that never ends is refused at the limit, without waiting
// for the time-out. A length too large for 64 bits counts as too large, not malformed. Chunked
// coding alone is unsupported (501), but together with a length the end of the body is ambiguous,
// hence 400.
INSTANTIATE_TEST_SUITE_P(
    Requests, HttpServerRefusal,
    ::testing::Values(
        TRefusal{"HeadersTooLarge",
                 "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(600, 'x') + "\r\n\r\n", 431},
        TRefusal{"HeadersNeverEnd", "GET / HTTP/1.1\r\nX: " + std::string(2000, 'x'), 431},
        TRefusal{"BodyTooLarge",
                 "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 257\r\n\r\n" +
                     std::string(257, 'b'),
                 413},
        TRefusal{"HugeLength",
                 "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999999\r\n\r\n",
                 413},
        TRefusal{"Malformed", "GET/ HTTP/1.1\r\nHost: h\r\n\r\n", 400},
        TRefusal{"NoHost", "GET / HTTP/1.1\r\n\r\n", 400},
        TRefusal{"Chunked", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n",
                 501},
        TRefusal{"ChunkedAndLength",
                 "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n"
                 "Content-Length: 3\r\n\r\nabc",
                 400},
        TRefusal{"Version2", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505},
        // Slow: the head never ends, the body never comes.
        TRefusal{"SlowHead", "GET / HTTP/1.1\r\nHost: h\r\n", 408},
        TRefusal{"SlowBody", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc", 408}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// The request parser alone: how bytes split into requests, and what breaks one.
TEST(HttpParser, ReadsAndRefusesRequests) {
  using TState = THttpParse::TState;
  THttpLimits limits;
  limits.MaxHeaderBytes = 96;
  limits.MaxBodyBytes = 8;
  // Status is 0 unless the parse failed. Consumed is compared for complete requests only, so its 0
  // in the other rows states nothing.
  struct TCase {
    std::string Bytes;
    TState State;
    int Status;
    std::size_t Consumed;
  };
  // Exactly at the header limit: 16 for the request line, 9 for Host, 3 for "X: ", 64 for the
  // value and 4 for the two line ends make 96. One more x in a later case makes 97 and gives 431.
  const std::string fits = "GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(64, 'x') + "\r\n\r\n";
  ASSERT_EQ(fits.size(), 96u);
  // Consumed ends at the request, not at the input: 16 + 9 + 2 = 27 leaves "GET /next" for the
  // next parse. Blank lines before a request are skipped but counted, 4 + 27 = 31, and they use up
  // the header limit too. Equal repeated lengths are accepted, different ones refused. A length of
  // 9 is refused from the head alone, with no body there yet.
  const TCase cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\nGET /next", TState::Complete, 0, 27},
      {"\r\n\r\nGET / HTTP/1.1\r\nHost: h\r\n\r\n", TState::Complete, 0, 31},
      {"GET / HTTP/1.1\nHost: h\n\n", TState::Complete, 0, 24},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\nabcd",
       TState::Complete, 0, 69},
      {fits, TState::Complete, 0, 96},
      {fits + "x", TState::Complete, 0, 96},
      {"GET / HTTP/1.1\r\nHost: h\r\n", TState::Incomplete, 0, 0},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 8\r\n\r\nabc", TState::Incomplete, 0, 0},
      {"", TState::Incomplete, 0, 0},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(65, 'x') + "\r\n\r\n", TState::Error, 431,
       0},
      {std::string(96, 'G'), TState::Error, 431, 0},
      {std::string(100, '\n'), TState::Error, 431, 0},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9\r\n\r\n", TState::Error, 413, 0},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n",
       TState::Error, 400, 0},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: +3\r\n\r\n", TState::Error, 400, 0},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3, 3\r\n\r\n", TState::Error, 400, 0},
      {"GET / HTTP/1.1\r\nHost: h\r\nHost: i\r\n\r\n", TState::Error, 400, 0},
      {"GET / HTTP/1.1\r\nHost: h\r\n folded\r\n\r\n", TState::Error, 400, 0},
      {"GET / HTTP/1.1\r\nHost : h\r\n\r\n", TState::Error, 400, 0},
      {"GET / HTTP/1.1\r\nHost: h\rX: y\r\n\r\n", TState::Error, 400, 0},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: a\x01z\r\n\r\n", TState::Error, 400, 0},
      {"GET /%00 HTTP/1.1\r\nHost: h\r\n\r\n", TState::Error, 400, 0},
      {"GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", TState::Error, 400, 0},
      {"GET /% HTTP/1.1\r\nHost: h\r\n\r\n", TState::Error, 400, 0},
      {"GET http://h/ HTTP/1.1\r\nHost: h\r\n\r\n", TState::Error, 400, 0},
      {"GET /#top HTTP/1.1\r\nHost: h\r\n\r\n", TState::Error, 400, 0},
      {"GET  / HTTP/1.1\r\nHost: h\r\n\r\n", TState::Error, 400, 0},
      {"G(T / HTTP/1.1\r\nHost: h\r\n\r\n", TState::Error, 400, 0},
      {"GET / HTTP/1.1 \r\nHost: h\r\n\r\n", TState::Error, 400, 0},
      {"GET / HTTQ/1.1\r\nHost: h\r\n\r\n", TState::Error, 400, 0},
      {"GET / HTTP/3.0\r\nHost: h\r\n\r\n", TState::Error, 505, 0},
      {"\r\n\r\n", TState::Incomplete, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Bytes));
    THttpRequest request;
    const THttpParse parse = ParseHttpRequest(c.Bytes, limits, request);
    EXPECT_EQ(parse.State, c.State);
    EXPECT_EQ(parse.Status, c.Status);
    if (c.State == TState::Complete) {
      EXPECT_EQ(parse.Consumed, c.Consumed);
    }
  }

  THttpRequest request;
  THttpParse parse = ParseHttpRequest(
      "POST /x HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n", limits,
      request);
  // The request is not complete without its two bytes, but the parser already reports that the
  // client waits for leave to send them; the server needs this to send its 100.
  EXPECT_EQ(parse.State, TState::Incomplete);
  EXPECT_TRUE(parse.ExpectContinue);
  parse = ParseHttpRequest("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", limits, request);
  ASSERT_EQ(parse.State, TState::Complete);
  // An HTTP/1.0 connection closes even when the client asks to keep it.
  EXPECT_FALSE(parse.KeepAlive);
  parse = ParseHttpRequest("GET /?a=%41%2b&b&a=2 HTTP/1.1\r\nHost: h\r\n\r\n", limits, request);
  ASSERT_EQ(parse.State, TState::Complete);
  EXPECT_TRUE(parse.KeepAlive);
  // The first of two equal names wins over the later a=2. The encoded %2b becomes a plus and is
  // not turned into a blank, so plus signs are replaced before the percent codes are decoded, not
  // after.
  EXPECT_EQ(request.QueryValue("a"), "A+");
  EXPECT_EQ(request.QueryValue("b"), "");
}

TEST(HttpParser, ReasonPhrases) {
  EXPECT_EQ(HttpReason(404), "Not Found");
  EXPECT_EQ(HttpReason(421), "Misdirected Request");
  EXPECT_EQ(HttpReason(431), "Request Header Fields Too Large");
  // A status that the table does not know gives an empty phrase, not an error.
  EXPECT_EQ(HttpReason(599), "");
}

// At the limit, with every connection busy in the handler, a new one is
// answered 503; the busy ones are served once the handler lets go.
TEST_F(HttpServerTest, RefusesAConnectionBeyondTheLimitWhenNoneIdles) {
  for (const bool perAddress : {false, true}) {
    SCOPED_TRACE(perAddress ? "per address" : "in total");
    THttpLimits limits = SmallLimits();
    (perAddress ? limits.MaxConnectionsPerAddress : limits.MaxConnections) = 2;
    Start(limits);
    // Written without the lock: no client has connected to the new server yet, and the handlers of
    // the last one ended with its Stop.
    FEntered = 0;
    Hold(true);
    THttpTestClient first = Connect();
    THttpTestClient second = Connect();
    ASSERT_TRUE(first.Send("GET /1 HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(second.Send("GET /2 HTTP/1.1\r\nHost: h\r\n\r\n"));
    // Both connections must be inside the handler before the third comes. One whose request had
    // not been read yet would still count as idle and give way, and the third would be served
    // instead of refused.
    WaitEntered(2);
    THttpTestClient third = Connect();
    const auto refused = third.Read();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Status, 503);
    EXPECT_TRUE(third.ServerClosed());
    Hold(false);
    const auto answer = first.Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Body, "body of /1");
    ASSERT_TRUE(second.Read());
    // The refused connection holds no place, and the two that were served stay open for further
    // requests.
    EXPECT_EQ(FServer->Connections(), 2u);
    FServer->Stop();
  }
}

// The oldest connection that waits for a request gives way to a new one.
TEST_F(HttpServerTest, AnIdleConnectionGivesWayToANewOne) {
  THttpLimits limits = SmallLimits();
  limits.MaxConnections = 2;
  Start(limits);
  THttpTestClient oldest = Connect();
  // Makes sure that the server has taken this connection before the next one is opened, so that
  // the order of age is certain.
  WaitUntil([&] { return FServer->Connections() == 1; });
  THttpTestClient kept = Connect();
  ASSERT_TRUE(kept.Send("GET /kept HTTP/1.1\r\nHost: h\r\n\r\n"));
  // Reading the answer first means that this connection is past its request and can wait for
  // another when the third one arrives.
  ASSERT_TRUE(kept.Read());
  THttpTestClient fresh = Connect();
  ASSERT_TRUE(fresh.Send("GET /fresh HTTP/1.1\r\nHost: h\r\n\r\n"));
  const auto answer = fresh.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Body, "body of /fresh");
  EXPECT_TRUE(oldest.ServerClosed());
  // The one that had been served waits again, and is still there.
  ASSERT_TRUE(kept.Send("GET /again HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(kept.Read());
}

// Many connections that send nothing hold no more than the limit, and a
// request that comes after them is served.
TEST_F(HttpServerTest, ManyIdleConnectionsDoNotStopANewRequest) {
  THttpLimits limits = SmallLimits();
  limits.MaxConnections = 4;
  // Every client here comes from the same address, so this lower limit is the one that applies,
  // and the checks below use 3, not 4.
  limits.MaxConnectionsPerAddress = 3;
  Start(limits);
  std::vector<THttpTestClient> idle;
  for (int i = 0; i < 40; ++i)
    idle.push_back(Connect());
  THttpTestClient client = Connect();
  ASSERT_TRUE(client.Send("GET /served HTTP/1.1\r\nHost: h\r\n\r\n"));
  const auto answer = client.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 200);
  // A connection told to give way still counts until its thread has ended, so the number is waited
  // for and not checked at once.
  WaitUntil([&] { return FServer->Connections() <= 3; });
  // The oldest went first.
  EXPECT_TRUE(idle.front().ServerClosed());
  // Those that gave way held their places (threads, sockets) until they
  // had ended: never more than the limit at once.
  EXPECT_LE(FServer->Stats().PeakConnections, 3u);
}

// A request whose head trickles in holds its place for the grace only: at
// the limit it then gives way as an idle connection would.
TEST_F(HttpServerTest, ASlowHeadGivesWayAfterItsGrace) {
  // With no grace an unfinished head gives way at once and the page is served; with an hour both
  // slow ones keep their places and the new connection gets 503.
  const struct {
    std::chrono::milliseconds Grace;
    int Status;
  } cases[] = {{0ms, 200}, {1h, 503}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Grace.count());
    THttpLimits limits = SmallLimits();
    limits.MaxConnections = 2;
    // Keeps the request time-out from freeing a place, so only the grace decides the outcome.
    limits.RequestTimeout = 1h;
    limits.SlowHeadGrace = c.Grace;
    Start(limits);
    THttpTestClient first = Connect();
    THttpTestClient second = Connect();
    ASSERT_TRUE(first.Send("G"));
    ASSERT_TRUE(second.Send("G"));
    // Until its byte has been received, a connection looks idle and could give way whatever the
    // grace is, which would spoil the 503 case.
    WaitUntil([&] { return FServer->Stats().Receives == 2; });
    THttpTestClient browser = Connect();
    ASSERT_TRUE(browser.Send("GET /page HTTP/1.1\r\nHost: h\r\n\r\n"));
    const auto answer = browser.Read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Status, c.Status);
    if (c.Status == 200) {
      EXPECT_TRUE(first.ServerClosed());
    }
    EXPECT_LE(FServer->Stats().PeakConnections, 2u);
    FServer->Stop();
  }
}

// A body that comes a byte at a time is waited for, not parsed again with
// its head for every byte.
TEST_F(HttpServerTest, ABodyInPiecesIsParsedOnce) {
  THttpLimits limits = SmallLimits();
  limits.RequestTimeout = 1h;
  Start(limits);
  THttpTestClient client = Connect();
  ASSERT_TRUE(client.Send("POST /body HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n"));
  WaitUntil([&] { return FServer->Stats().Receives == 1; });
  for (std::size_t i = 0; i < 100; ++i) {
    ASSERT_TRUE(client.Send("x"));
    // Waits for each byte before the next is sent, or the system could join several into one
    // receive. The head was receive 1, so byte i is receive i + 2, and the last one is number 101.
    WaitUntil([&] { return FServer->Stats().Receives == i + 2; });
  }
  const auto answer = client.Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->Status, 200);
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests().front().Body, std::string(100, 'x'));
  // One parse for the head and one when the body is whole are allowed, against 101 if every
  // receive were parsed.
  EXPECT_LE(FServer->Stats().Parses, 2u);
}

// The listening thread reads little of what a refused peer keeps sending.
TEST_F(HttpServerTest, ARefusedPeerIsReadOnlyALittle) {
  THttpLimits limits = SmallLimits();
  limits.MaxConnections = 1;
  Start(limits);
  Hold(true);
  THttpTestClient busy = Connect();
  ASSERT_TRUE(busy.Send("GET /busy HTTP/1.1\r\nHost: h\r\n\r\n"));
  // The only place must be taken by a running handler; an idle connection would give way and
  // nothing would be refused.
  WaitEntered(1);
  THttpTestClient refused = Connect();
  // Sends until the server has closed the connection (or all is sent).
  const std::string flood(4 * 1024 * 1024, 'x');
  // The result is ignored because the server may close while the client is still sending, and a
  // failed send is then expected.
  refused.Send(flood);
  // The answer may be lost to the reset of the close; either way the
  // connection ends, after the server has counted what it read.
  if (const auto answer = refused.Read()) {
    EXPECT_EQ(answer->Status, 503);
  }
  // Called for its wait, not its result: the counter is read only after the connection has ended.
  refused.ServerClosed();
  // At most 64 KiB of the 4 MiB sent, so a refused peer cannot keep the listening thread busy for
  // long.
  EXPECT_LE(FServer->Stats().RefusedBytesRead, 64u * 1024);
  Hold(false);
  ASSERT_TRUE(busy.Read());
}

TEST_F(HttpServerTest, AnEventStreamCarriesEventsAndKeepAlivesAndEndsOnStop) {
  THttpLimits limits = SmallLimits();
  // Short enough for Next to run past its deadline between two events, which is what brings the
  // keep-alives.
  limits.EventKeepAlive = 5ms;
  Start(limits);
  THttpTestClient client = Connect();
  ASSERT_TRUE(client.Send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n"));
  const auto head = client.Read();
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Status, 200);
  EXPECT_EQ(*head->Header("content-type"), "text/event-stream");
  EXPECT_EQ(*head->Header("cache-control"), "no-store");
  EXPECT_EQ(*head->Header("x-content-type-options"), "nosniff");
  // The end of a stream is not known in advance, so no length is sent and the close of the
  // connection marks the end.
  EXPECT_EQ(head->Header("content-length"), nullptr);
  FEvents->Push("event: state\ndata: {\"version\":1}\n\n");
  EXPECT_TRUE(client.ReadUntil("event: state\ndata: {\"version\":1}\n\n"));
  EXPECT_TRUE(client.ReadUntil(": keep-alive\n\n"));
  // A second event after a keep-alive shows that the deadline passing did not end the stream.
  FEvents->Push("event: rows\ndata: {}\n\n");
  EXPECT_TRUE(client.ReadUntil("event: rows\ndata: {}\n\n"));
  FServer->Stop();
  EXPECT_TRUE(FEvents->Closed());
  // Keep-alives may come until the end, nothing else.
  std::string rest = client.RestUntilClosed();
  // Takes out whole keep-alives, 14 characters each with their two line ends. Anything left over,
  // even part of one, fails the check below.
  for (size_t at; (at = rest.find(": keep-alive\n\n")) != std::string::npos;)
    rest.erase(at, 14);
  EXPECT_EQ(rest, "");
  EXPECT_EQ(FServer->Connections(), 0u);
}

TEST_F(HttpServerTest, AnEventStreamThatEndsClosesTheConnection) {
  Start();
  THttpTestClient client = Connect();
  ASSERT_TRUE(client.Send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(client.Read());
  FEvents->Push("data: last\n\n");
  // The event must have arrived before Close, since the test stream drops what is still queued
  // when it is closed.
  ASSERT_TRUE(client.ReadUntil("data: last\n\n"));
  FEvents->Close();
  EXPECT_TRUE(client.ServerClosed());
  WaitUntil([&] { return FServer->Connections() == 0; });
}

// Stop ends every kind of open connection and joins its thread; nothing of
// it waits for a time-out (the limits give none that would end soon).
TEST_F(HttpServerTest, StopEndsIdleSlowAndStreamingConnectionsAndListensAgain) {
  THttpLimits limits = SmallLimits();
  // With the 200 ms of SmallLimits the slow request could be ended by its time-out before Stop
  // gets to it.
  limits.RequestTimeout = 1h;
  Start(limits);
  THttpTestClient idle = Connect();
  THttpTestClient slow = Connect();
  ASSERT_TRUE(slow.Send("GET /slow HTTP/1.1\r\nHost:"));
  THttpTestClient streaming = Connect();
  ASSERT_TRUE(streaming.Send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(streaming.Read());
  WaitUntil([&] { return FServer->Connections() == 3; });
  // Kept now because Port gives 0 once the server has stopped.
  const uint16_t port = FServer->Port();
  FServer->Stop();
  EXPECT_FALSE(FServer->Listening());
  EXPECT_EQ(FServer->Port(), 0);
  EXPECT_EQ(FServer->Connections(), 0u);
  EXPECT_TRUE(FEvents->Closed());
  EXPECT_TRUE(idle.ServerClosed());
  EXPECT_TRUE(slow.ServerClosed());
  EXPECT_TRUE(streaming.ServerClosed());
  // A second Stop on a stopped server must do nothing; TearDown relies on the same after tests
  // that stop the server themselves.
  FServer->Stop();

  // The same port again at once, as after a restart of the program.
  ASSERT_FALSE(FServer->Listen({"127.0.0.1"}, port));
  THttpTestClient again = Connect();
  ASSERT_TRUE(again.Send("GET /again HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(again.Read());
}

// A browser that takes nothing: the server's write waits for room (there is
// no write time-out to end it here), and Stop ends it.
class BigEvents : public THttpEventStream {
 public:
  bool Next(std::string& Out, TClock::time_point) override {
    std::lock_guard lock(FMutex);
    if (FClosed)
      return false;
    // Far more than socket buffers usually hold, so the server's write stalls as long as the
    // client reads nothing. The deadline is ignored, as there is always something to send.
    Out.assign(16 * 1024 * 1024, 'x');
    ++FCalls;
    FChanged.notify_all();
    return true;
  }
  void Close() override {
    std::lock_guard lock(FMutex);
    // No one needs waking here: Next does not wait, and WaitCalled looks only at the number of
    // calls.
    FClosed = true;
  }
  void WaitCalled() {
    std::unique_lock lock(FMutex);
    FChanged.wait(lock, [this] { return FCalls > 0; });
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  int FCalls = 0;
  bool FClosed = false;
};

TEST(HttpServerStop, ABrowserThatStopsReadingDoesNotBlockStop) {
  auto events = std::make_shared<BigEvents>();
  THttpServer server(
      [&](const THttpRequest&) {
        THttpResponse response;
        response.Events = events;
        return response;
      },
      SmallLimits());
  ASSERT_FALSE(server.Listen({"127.0.0.1"}, 0));
  THttpTestClient client("127.0.0.1", server.Port());
  ASSERT_TRUE(client.Send("GET /events HTTP/1.1\r\nHost: h\r\n\r\n"));
  // Once Next has been called the server has data to write and a client that takes none. Stop then
  // has to break off that write, or the test would hang in it.
  events->WaitCalled();
  server.Stop();
  EXPECT_EQ(server.Connections(), 0u);
}

TEST(HttpServerListen, FailsAsAWholeWhenOneAddressIsTaken) {
  const auto answer = [](const THttpRequest&) { return THttpResponse{}; };
  THttpServer first(answer);
  ASSERT_FALSE(first.Listen({"127.0.0.1"}, 0));
  const uint16_t port = first.Port();

  THttpServer second(answer);
  std::string failed;
  EXPECT_TRUE(second.Listen({"127.0.0.2", "127.0.0.1"}, port, &failed));
  EXPECT_EQ(failed, "127.0.0.1");
  EXPECT_FALSE(second.Listening());
  EXPECT_EQ(second.Port(), 0);
  // What it had opened before is closed again.
  THttpTestClient client("127.0.0.2", port);
  EXPECT_FALSE(client.Connected());

  // Only numeric addresses are accepted; a host name is refused, not looked up. An empty list is
  // refused in the same way, since there would be nothing to listen on.
  EXPECT_EQ(second.Listen({"localhost"}, 0, &failed), std::errc::invalid_argument);
  EXPECT_EQ(failed, "localhost");
  EXPECT_EQ(second.Listen({}, 0), std::errc::invalid_argument);
}

} // namespace
} // namespace trellink
