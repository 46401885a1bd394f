// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The Rocrail client against the fake Rocrail server on loopback: framing in
// both directions, the connection state, destruction, and every time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "foundation/Utils.Platform.h"
#include "rocrail/RCPClient.h"
#include "rocrail/RCPExceptions.h"
#include "tests/fakes/FakeRocrailServer.h"

namespace trellink {
namespace {

using namespace std::chrono_literals;

// Collects what the client delivers, on the reader thread.
class TMessageSink : public TObject {
 public:
  void Message(TObject* Sender, IXMLNode XMLNode) {
    std::string text = XMLNode.XML();
    {
      std::lock_guard guard(FLock);
      FSenders.push_back(Sender);
      FMessages.push_back(std::move(text));
    }
    FChanged.notify_all();
    if (FThrowOnce.exchange(false))
      throw std::runtime_error("handler failed");
  }

  TRCPMessageEvent Handler() { return TRCPMessageEvent::Bind<&TMessageSink::Message>(this); }

  bool WaitFor(size_t Count, std::chrono::milliseconds Timeout = 5s) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, Timeout, [&] { return FMessages.size() >= Count; });
  }

  std::vector<std::string> Messages() {
    std::lock_guard guard(FLock);
    return FMessages;
  }

  std::vector<TObject*> Senders() {
    std::lock_guard guard(FLock);
    return FSenders;
  }

  std::atomic<bool> FThrowOnce{false};

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<std::string> FMessages;
  std::vector<TObject*> FSenders;
};

// Polls a condition that has no event of its own.
template <typename F> bool Eventually(F Condition, std::chrono::milliseconds Timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + Timeout;
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

class RCPClientTest : public testing::Test {
 protected:
  std::unique_ptr<TRCPClient> Connect(const TRCPTimeouts& Timeouts = {}) {
    auto client =
        std::make_unique<TRCPClient>("127.0.0.1", Server.Port(), Sink.Handler(), Timeouts);
    EXPECT_TRUE(Server.WaitForClient());
    return client;
  }

  TFakeRocrailServer Server;
  TMessageSink Sink;
};

TEST_F(RCPClientTest, PropertiesAndSender) {
  auto client = Connect();
  EXPECT_EQ(client->Host(), "127.0.0.1");
  EXPECT_EQ(client->Port(), Server.Port());
  EXPECT_TRUE(client->OnMessage() == Sink.Handler());
  EXPECT_TRUE(client->Connected());
  Server.SendMessage("<sys cmd=\"go\"/>");
  ASSERT_TRUE(Sink.WaitFor(1));
  EXPECT_EQ(Sink.Senders()[0], client.get());
}

struct TSendCase {
  const char* Name;
  std::string Text;
  size_t Bytes;
};

class RCPClientSend : public RCPClientTest, public testing::WithParamInterface<TSendCase> {};

// The header names UTF-8 bytes, not characters; header and payload reach the
// peer as one message.
TEST_P(RCPClientSend, HeaderCountsUtf8Bytes) {
  auto client = Connect();
  client->SendCommand(GetParam().Text);
  ASSERT_TRUE(Server.WaitForReceived(1));
  const auto received = Server.Received();
  EXPECT_EQ(received[0].Header, "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xmlh><xml size=\"" +
                                    std::to_string(GetParam().Bytes) + "\"/></xmlh>");
  EXPECT_EQ(received[0].Payload, GetParam().Text);
  EXPECT_EQ(Server.FramingErrors(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Texts, RCPClientSend,
                         testing::Values(TSendCase{"Ascii", "<model cmd=\"plan\"/>", 19},
                                         TSendCase{"Umlaut", "<sw id=\"ä\"/>", 13},
                                         TSendCase{"Euro", "<lc id=\"€\"/>", 14},
                                         TSendCase{"Empty", "", 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RCPClientTest, SendsFromManyThreadsNeverInterleave) {
  auto client = Connect();
  constexpr int Threads = 4;
  constexpr int PerThread = 100;
  std::vector<std::thread> senders;
  for (int t = 0; t < Threads; ++t) {
    senders.emplace_back([&, t] {
      const std::string filler(t * 3000, 'x');
      for (int i = 0; i < PerThread; ++i)
        client->SendCommand("<sw id=\"" + std::to_string(t) + "_" + std::to_string(i) + "\" d=\"" +
                            filler + "\"/>");
    });
  }
  for (auto& sender : senders)
    sender.join();
  ASSERT_TRUE(Server.WaitForReceived(Threads * PerThread));
  EXPECT_EQ(Server.FramingErrors(), 0u);
  for (const auto& message : Server.Received())
    EXPECT_TRUE(message.Payload.starts_with("<sw id=\"") && message.Payload.ends_with("\"/>"));
}

// What a real server does: separate header and payload writes, trace lines,
// the plan answer, many messages in one segment, one over many.
TEST_F(RCPClientTest, ReceivesEveryShapeOfTraffic) {
  auto client = Connect();
  Server.SendMessage(TFakeRocrailServer::ExceptionMessage("Rocrail is ready"));
  Server.SendMessage(TFakeRocrailServer::ClockMessage(1700000000));
  std::vector<std::string> burst;
  for (int i = 0; i < 20; ++i)
    burst.push_back(TFakeRocrailServer::ExceptionMessage("trace " + std::to_string(i)));
  Server.SendMessages(burst);
  Server.SendSplit(TFakeRocrailServer::FrameMessage("<fb id=\"split\" state=\"true\"/>"), 7);
  Server.SendPlanAnswer(
      "<plan title=\"demo\">\n  <swlist>\n    <sw id=\"w1\"/>\n  </swlist>\n</plan>");
  ASSERT_TRUE(Sink.WaitFor(2 + 20 + 1 + 3));
  const auto messages = Sink.Messages();
  ASSERT_EQ(messages.size(), 26u);
  EXPECT_EQ(messages[0], "<exception text=\"Rocrail is ready\" level=\"256\"/>");
  EXPECT_TRUE(messages[1].starts_with("<clock "));
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(messages[2 + i], burst[i]);
  EXPECT_EQ(messages[22], "<fb id=\"split\" state=\"true\"/>");
  EXPECT_EQ(messages[23], "<auto cmd=\"off\"/>");
  EXPECT_TRUE(messages[24].starts_with("<state "));
  EXPECT_EQ(messages[25], "<plan title=\"demo\"><swlist><sw id=\"w1\"/></swlist></plan>");
}

TEST_F(RCPClientTest, DroppedHeadersAndFailingHandlerCostOnlyTheirMessage) {
  auto client = Connect();
  const std::string orphan = "<lc id=\"orphan\"/>\n";
  Server.SendRaw("<?xml version=\"1.0\"?><xmlh><xml size=\"0\"/></xmlh>");
  Server.SendRaw("<?xml version=\"1.0\"?><xmlh><xml size=\"x\"/></xmlh>" + orphan);
  Server.SendRaw("<?xml version=\"1.0\"?><xmlh><nope size=\"18\"/></xmlh>" + orphan);
  Server.SendRaw("<?xml version=\"1.0\"?><xmlh><xml size=\"18\"></xmlh>" + orphan);
  Server.SendMessage("<first/>");
  ASSERT_TRUE(Sink.WaitFor(1));
  Sink.FThrowOnce = true;
  Server.SendMessage("<throws/>");
  Server.SendMessage("<second/>");
  ASSERT_TRUE(Sink.WaitFor(3));
  EXPECT_EQ(Sink.Messages(), (std::vector<std::string>{"<first/>", "<throws/>", "<second/>"}));
  EXPECT_TRUE(client->Connected());
}

TEST_F(RCPClientTest, LargePlanArrivesWhole) {
  auto client = Connect();
  std::string plan = "<plan>\n  <swlist>\n";
  for (int i = 0; i < 10000; ++i)
    plan += "    <sw id=\"sw" + std::to_string(i) + "\" state=\"straight\"/>\n";
  plan += "  </swlist>\n</plan>";
  Server.SendMessage(plan);
  Server.SendMessage("<after/>");
  ASSERT_TRUE(Sink.WaitFor(2));
  const auto messages = Sink.Messages();
  EXPECT_EQ(std::count(messages[0].begin(), messages[0].end(), '/'), 10002);
  EXPECT_EQ(messages[1], "<after/>");
}

// A peer that does not read: the send fails within the write time-out instead
// of holding the lock for ever, and the connection is closed.
TEST(RCPClientWrite, WriteTimeoutClosesTheConnection) {
  TFakeRocrailServer server(4096);
  TMessageSink sink;
  TRCPClient client("127.0.0.1", server.Port(), sink.Handler(),
                    {.Connect = RCPConnectTimeout, .Write = 200ms});
  ASSERT_TRUE(server.WaitForClient());
  server.StopReading();
  // Larger than what the socket buffers on both sides can hold.
  std::string huge = "<big d=\"";
  huge.append(4 << 20, 'x');
  huge += "\"/>";
  try {
    client.SendCommand(huge);
    FAIL() << "the send should have timed out";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::timed_out);
  }
  EXPECT_FALSE(client.Connected());
  EXPECT_THROW(client.SendCommand("<after/>"), std::system_error);
  server.ResumeReading();
  EXPECT_TRUE(server.WaitForDisconnect());
}

TEST_F(RCPClientTest, ServerCloseEndsTheConnectionAndDropsTheCutOffMessage) {
  auto client = Connect();
  Server.SendMessage("<whole/>");
  ASSERT_TRUE(Sink.WaitFor(1));
  EXPECT_TRUE(client->Connected());
  const std::string cut = TFakeRocrailServer::FrameMessage("<cut id=\"1234567890\"/>");
  Server.SendRaw(cut.substr(0, cut.size() - 5));
  Server.CloseClient();
  EXPECT_TRUE(Eventually([&] { return !client->Connected(); }));
  // The first write after the close may still leave; the stream is found
  // broken at the latest by the one after.
  EXPECT_TRUE(Eventually([&] {
    try {
      client->SendCommand("<late/>");
      return false;
    } catch (const std::system_error&) {
      return true;
    }
  }));
  EXPECT_EQ(Sink.Messages(), std::vector<std::string>{"<whole/>"});
}

// The reader ends on an absurd size and takes the connection with it, so the
// owner sees the loss.
TEST_F(RCPClientTest, AbsurdSizeEndsTheConnection) {
  auto client = Connect();
  Server.SendRaw(TFakeRocrailServer::FrameHeader(size_t{1} << 30) + "<a");
  EXPECT_TRUE(Server.WaitForDisconnect());
  EXPECT_TRUE(Eventually([&] { return !client->Connected(); }));
}

// Connected polls the socket while the reader is blocked reading it, and does
// not disturb that read.
TEST_F(RCPClientTest, ConnectedWhileTheReaderBlocks) {
  auto client = Connect();
  for (int i = 0; i < 50; ++i)
    ASSERT_TRUE(client->Connected());
  Server.SendMessage("<still/>");
  ASSERT_TRUE(Sink.WaitFor(1));
  EXPECT_TRUE(client->Connected());
}

TEST_F(RCPClientTest, DestructionWhileTheReaderBlocksCompletes) {
  auto client = Connect();
  // Half a message: the reader waits for the rest.
  Server.SendRaw(TFakeRocrailServer::FrameHeader(100) + "<a");
  std::this_thread::sleep_for(20ms);
  client.reset();
  EXPECT_TRUE(Server.WaitForDisconnect());
  EXPECT_TRUE(Sink.Messages().empty());
}

TEST_F(RCPClientTest, ServerAcceptsTheNextClientAfterAClose) {
  auto first = Connect();
  first.reset();
  ASSERT_TRUE(Server.WaitForDisconnect());
  auto second = Connect();
  EXPECT_EQ(Server.ClientCount(), 2u);
  second->SendCommand("<again/>");
  ASSERT_TRUE(Server.WaitForReceived(1));
  EXPECT_EQ(Server.Received()[0].Payload, "<again/>");
}

// The statuses' tick counter, moved by the test alone.
std::atomic<uint32_t> GTicks{1000};
struct TFakeTicks {
  TFakeTicks() {
    SetTickCountSource([] { return GTicks.load(); });
  }
  ~TFakeTicks() { SetTickCountSource(nullptr); }
};

// Rocrail names the client whose command it dropped by address alone, and
// the user's own Rocrail window runs on the same machine: the client knows
// its own commands by what it sent, in the form Rocrail repeats them.
TEST_F(RCPClientTest, KnowsItsOwnRefusedCommandsAndNoOthers) {
  const TFakeTicks ticks;
  Server.SetReadOnlyClients(TFakeRocrailServer::TReadOnlyClients::All);
  auto client = Connect();
  const std::string command = "<sw id=\"sw1\" cmd=\"turnout\" />";
  client->SendCommand(command);
  ASSERT_TRUE(Sink.WaitFor(1));
  TXMLDocument document;
  document.LoadFromXML(Sink.Messages()[0]);
  const std::optional<std::string_view> text = document.DocumentElement().Attribute("text");
  ASSERT_TRUE(text);
  std::string_view address, refused;
  ASSERT_TRUE(ParseRCPReadOnly(*text, address, refused));
  EXPECT_EQ(address, client->LocalAddress());
  EXPECT_EQ(refused, "<sw id= sw1  cmd= turnout  />");
  EXPECT_FALSE(client->TakeRefusedCommand("<sys cmd= go />"));
  EXPECT_FALSE(client->TakeRefusedCommand("<sw id= sw1  cmd= straight  />"));
  EXPECT_FALSE(client->TakeRefusedCommand("<sw id= sw1"));
  EXPECT_EQ(client->TakeRefusedCommand(refused), "sw1");
  // Each refusal answers one command sent.
  EXPECT_FALSE(client->TakeRefusedCommand(refused));

  // The id as written, also where Rocrail's form cannot tell it from what
  // follows (a space, then what reads as another attribute).
  client->SendCommand("<sw id=\"a b=c\" cmd=\"turnout\" />");
  EXPECT_EQ(client->TakeRefusedCommand("<sw id= a b=c  cmd= turnout  />"), "a b=c");
  client->SendCommand("<model cmd=\"plan\" />");
  EXPECT_EQ(client->TakeRefusedCommand("<model cmd= plan  />"), "");

  // The quoted form of older servers; a long command as Rocrail cuts it.
  client->SendCommand(command);
  EXPECT_TRUE(client->TakeRefusedCommand(command));
  const std::string long_ = "<sw id=\"" + std::string(300, 'w') + "\" cmd=\"turnout\" />";
  client->SendCommand(long_);
  EXPECT_FALSE(client->TakeRefusedCommand(long_.substr(0, 100)));
  EXPECT_TRUE(client->TakeRefusedCommand(long_.substr(0, RCPRefusedCommandSize)));

  // Too old to be answered now.
  client->SendCommand(command);
  GTicks += RCPSentRecordAgeMs + 1;
  EXPECT_FALSE(client->TakeRefusedCommand(command));
}

// A refusal taken gives back all that its entry held: a session with a
// read-only Rocrail refuses every command, and the record must know its own
// for as long as it runs.
TEST_F(RCPClientTest, ARecordThatRefusalsKeepTakingFromKnowsItsOwnForEver) {
  const TFakeTicks ticks;
  auto client = Connect();
  const std::string id(400, 'w');
  const std::string command = "<sw id=\"" + id + "\" cmd=\"turnout\" />";
  for (int i = 0; i < 3000; ++i) {
    client->SendCommand(command);
    ASSERT_EQ(client->TakeRefusedCommand(command.substr(0, RCPRefusedCommandSize)), id)
        << "round " << i;
  }
}

TEST_F(RCPClientTest, TheRecordOfCommandsSentIsBounded) {
  const TFakeTicks ticks;
  auto client = Connect();
  const auto numbered = [](size_t Number, size_t Size) {
    std::string command = "<fb id=\"" + std::to_string(Number) + "\" state=\"true\" />";
    command.resize(std::max(command.size(), Size), 'x');
    return command;
  };
  // Many small ones: as many as their bytes allow, the oldest go first.
  size_t count = 0;
  while (count * numbered(count, 0).size() < 2 * RCPSentRecordBytes)
    client->SendCommand(numbered(count++, 0));
  EXPECT_FALSE(client->TakeRefusedCommand(numbered(0, 0)));
  EXPECT_TRUE(client->TakeRefusedCommand(numbered(count - 1, 0)));
  // In bytes: each is kept as far as Rocrail repeats it, the oldest go
  // first; what is kept is the newest, and fits the bound.
  const size_t sent = 200;
  for (size_t i = 0; i < sent; ++i)
    client->SendCommand(numbered(i, 2 * RCPRefusedCommandSize));
  std::vector<bool> taken;
  for (size_t i = 0; i < sent; ++i)
    taken.push_back(client->TakeRefusedCommand(numbered(i, RCPRefusedCommandSize)).has_value());
  const size_t first =
      static_cast<size_t>(std::find(taken.begin(), taken.end(), true) - taken.begin());
  ASSERT_LT(first, sent);
  EXPECT_TRUE(std::all_of(taken.begin() + static_cast<std::ptrdiff_t>(first), taken.end(),
                          [](bool Taken) { return Taken; }));
  EXPECT_LE((sent - first) * RCPRefusedCommandSize, RCPSentRecordBytes);
  EXPECT_GT(sent - first, 16u);
}

// The first address of the name refuses, the second has no socket where IPv6
// is off or refuses too; the third is the server's.
std::vector<std::string> SeveralAddresses(const std::string&) {
  return {"127.0.0.2", "::1", "127.0.0.1"};
}

TEST_F(RCPClientTest, HostNameWhoseFirstAddressFailsConnectsThroughTheNext) {
  SetHostResolver(&SeveralAddresses);
  std::unique_ptr<TRCPClient> client;
  EXPECT_NO_THROW(client =
                      std::make_unique<TRCPClient>("rocrail.test", Server.Port(), Sink.Handler()));
  SetHostResolver(nullptr);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->Host(), "rocrail.test");
  client->SendCommand("<through/>");
  ASSERT_TRUE(Server.WaitForReceived(1));
  EXPECT_EQ(Server.Received()[0].Payload, "<through/>");
}

TEST(RCPClientConnect, RefusedConnectRaises) {
  uint16_t port = 0;
  {
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address_v4("127.0.0.1"), 0});
    port = acceptor.local_endpoint().port();
  }
  TMessageSink sink;
  EXPECT_THROW(TRCPClient("127.0.0.1", port, sink.Handler()), std::system_error);
}

// A listener whose accept queue is full drops further connection requests, so
// the connect neither completes nor fails: only the time-out ends it.
TEST(RCPClientConnect, ConnectTimeoutEndsAnUnansweredAttempt) {
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context);
  const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
  acceptor.open(endpoint.protocol());
  acceptor.bind(endpoint);
  acceptor.listen(0);
  const uint16_t port = acceptor.local_endpoint().port();
  // One connection fills the queue; nothing accepts it.
  asio::ip::tcp::socket filler(context);
  filler.connect({endpoint.address(), port});
  TMessageSink sink;
  const auto started = std::chrono::steady_clock::now();
  try {
    TRCPClient client("127.0.0.1", port, sink.Handler(), {.Connect = 300ms});
    FAIL() << "the connect should have timed out";
  } catch (const std::system_error& error) {
#ifdef _WIN32
    // Windows itself refuses connections beyond a full queue.
    if (error.code().value() == asio::error::connection_refused)
      GTEST_SKIP() << "a full accept queue refuses here";
#endif
    EXPECT_EQ(error.code(), std::errc::timed_out);
  }
  // The injected time-out, not an immediate failure, ended it.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
}

} // namespace
} // namespace trellink
