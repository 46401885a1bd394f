// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator client against the fake simulator on loopback: exchanges,
// events, channel loss, time-outs and destruction.
#include "simulator/VXMClient.h"
#include "foundation/TCPConnection.h"
#include "tests/fakes/FakeSimulator.h"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <functional>
#include <future>
#include <list>
#include <thread>

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#endif

namespace trellink {
namespace {

using namespace std::chrono_literals;
using TFields = std::vector<std::string>;
using TClock = std::chrono::steady_clock;

// Polls Done until it holds or Timeout has passed.
bool Eventually(const std::function<bool()>& Done, std::chrono::milliseconds Timeout = 2000ms) {
  // A steady clock, so setting the system time does not stretch or shorten the wait. Done is asked
  // before the deadline is looked at, so a condition that already holds succeeds at once.
  const auto deadline = TClock::now() + Timeout;
  while (!Done()) {
    if (TClock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Checks type and message in one comparison: the plain message comes back only for the expected
// type, other standard exceptions get a prefix that makes the comparison fail and still shows
// their text. The expected type is caught first because the general handler would take it too.
template <typename Exception, typename Call> std::string ErrorText(Call&& call) {
  try {
    call();
  } catch (const Exception& error) {
    return error.what();
  } catch (const std::exception& error) {
    return std::string("other error: ") + error.what();
  }
  return "no error";
}

// The client calls the fixture on its event thread while the test body runs on another, so the
// recorded events and senders are read and written under FEventLock.
class VXMClientTest : public testing::Test, public TObject {
 public:
  // The event is recorded before OnEvent runs, so it counts even if the handler throws. The lock
  // is released first, so a handler that takes long or sends commands does not block a test that
  // is waiting for events.
  void EventReceived(TObject* Sender, const TVXMEvent& Event) {
    {
      std::lock_guard guard(FEventLock);
      FEvents.push_back(Event);
      FSenders.push_back(Sender);
    }
    FEventsChanged.notify_all();
    if (OnEvent)
      OnEvent(Event);
  }

 protected:
  // The event thread uses the recording members below; it ends first.
  void TearDown() override { Client.reset(); }

  // Returns once the fake has taken the new client's connections, so that
  // what a test does to the fake's channels reaches this client.
  void Connect(uint16_t CommandPort, uint16_t EventPort, const TVXMTimeouts& Timeouts = {}) {
    // If the constructor throws, the exception leaves here before the counters below are raised,
    // so they hold successful connections only.
    Client = std::make_unique<TVXMClient>("127.0.0.1", CommandPort, EventPort,
                                          TVXMEventProc::Bind<&VXMClientTest::EventReceived>(this),
                                          Timeouts);
    // The fake counts connections over the whole test, not just the open ones, so the expected
    // numbers add up from client to client. A port that is 0 or belongs to another listener adds
    // nothing.
    FCommandConnections += CommandPort != 0 && CommandPort == Simulator.CommandPort();
    FEventConnections += EventPort != 0 && EventPort == Simulator.EventPort();
    ASSERT_TRUE(Simulator.WaitForConnections(FCommandConnections, FEventConnections));
  }
  void Connect(const TVXMTimeouts& Timeouts = {}) {
    Connect(Simulator.CommandPort(), Simulator.EventPort(), Timeouts);
  }

  // The condition is checked under the lock, before and after waiting, so events that came earlier
  // count and a wake-up without cause does no harm. Count is the total since the last ClearEvents.
  bool WaitForEvents(std::size_t Count, std::chrono::milliseconds Timeout = 2000ms) {
    std::unique_lock lock(FEventLock);
    return FEventsChanged.wait_for(lock, Timeout, [&] { return FEvents.size() >= Count; });
  }
  // Returns a copy, so a test can go through the events while the event thread adds more.
  std::vector<TVXMEvent> Events() {
    std::lock_guard guard(FEventLock);
    return FEvents;
  }
  std::vector<TObject*> Senders() {
    std::lock_guard guard(FEventLock);
    return FSenders;
  }
  void ClearEvents() {
    std::lock_guard guard(FEventLock);
    FEvents.clear();
    FSenders.clear();
  }

  // Set before Connect; runs on the event thread after the event is recorded.
  std::function<void(const TVXMEvent&)> OnEvent;
  TFakeSimulator Simulator;
  std::unique_ptr<TVXMClient> Client;

 private:
  std::size_t FCommandConnections = 0;
  std::size_t FEventConnections = 0;
  std::mutex FEventLock;
  std::condition_variable FEventsChanged;
  std::vector<TVXMEvent> FEvents;
  std::vector<TObject*> FSenders;
};

TEST_F(VXMClientTest, CommandFormSplitsTheReply) {
  Connect();
  // A separator at the end adds no empty field, so "0;" gives one field and ";" gives one empty
  // one, while an empty field at the front is kept. Only a completely empty line has no fields and
  // raises the error.
  const struct {
    std::string Reply;
    TFields Fields; // empty: "Invalid command response."
  } cases[] = {
      {"0;ok", {"0", "ok"}}, {"0;", {"0"}}, {";x", {"", "x"}}, {";", {""}}, {"7", {"7"}}, {"", {}},
  };
  for (const auto& c : cases) {
    Simulator.SetReply(c.Reply);
    if (c.Fields.empty()) {
      EXPECT_EQ(ErrorText<EVXMInvalidResponse>([&] {
                  Client->SendCommand(305, {"sw1", "0"});
                }),
                "Invalid command response.");
    } else {
      const std::vector<std::string> params = {"sw1", "0"};
      EXPECT_EQ(Client->SendCommand(305, params), c.Fields) << c.Reply;
    }
  }
  // A reply without fields is the simulator's answer, not a broken channel.
  EXPECT_TRUE(Client->Connected());
  // The row whose reply was refused sent its command as well, so the fake has seen one identical
  // line for each row.
  ASSERT_TRUE(Simulator.WaitForCommands(std::size(cases)));
  EXPECT_EQ(Simulator.Commands(), TFields(std::size(cases), "305;sw1;0"));
}

TEST_F(VXMClientTest, RawFormReturnsTheReplyLineWithoutItsLineEnd) {
  Connect();
  // One carriage return directly before the line feed belongs to the line end; an earlier one is
  // content, so "a\r\r\n" gives "a\r". Bytes beyond ASCII pass unchanged.
  const struct {
    std::string Bytes;
    std::string Reply;
  } cases[] = {
      {"0;ok\r\n", "0;ok"}, {"0;ok\n", "0;ok"}, {"a\rb\n", "a\rb"},
      {"a\r\r\n", "a\r"},   {"\r\n", ""},       {"\xC3\xA4\n", "\xC3\xA4"},
  };
  for (const auto& c : cases) {
    Simulator.SetReplyFunc([&](const std::string&) { return TFakeReply::Raw(c.Bytes); });
    EXPECT_EQ(Client->SendCommand("1"), c.Reply) << testing::PrintToString(c.Bytes);
  }
}

TEST_F(VXMClientTest, RepliesThatArriveTogetherAreReadOneByOne) {
  Connect();
  // The first command is answered twice over in one segment: the second
  // line is the next command's reply.
  Simulator.SetReplyFunc([](const std::string& command) {
    // The second command gets no answer of its own, so "r2" can only come from bytes the client
    // kept after reading the first line.
    return command == "1" ? TFakeReply::Raw("r1\r\nr2\r\n") : TFakeReply::Silent();
  });
  EXPECT_EQ(Client->SendCommand("1"), "r1");
  EXPECT_EQ(Client->SendCommand("2"), "r2");
}

TEST_F(VXMClientTest, CommandGoesOutAsOneLineWithCarriageReturnAndLineFeed) {
  // A bare socket takes the place of the fake here, so that the line end itself can be checked.
  asio::io_context io;
  // Port 0 lets the system pick a free port, which Connect gets from local_endpoint.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  // The peer needs its own thread: it waits in accept until the client connects, and then in the
  // read until the command arrives.
  auto received = std::async(std::launch::async, [&] {
    asio::ip::tcp::socket peer = acceptor.accept();
    std::string bytes;
    asio::read_until(peer, asio::dynamic_buffer(bytes), '\n');
    asio::write(peer, asio::buffer(std::string("0\r\n")));
    return bytes;
  });
  Connect(acceptor.local_endpoint().port(), 0);
  // Parameters are joined without escaping: the empty one leaves two separators side by side, and
  // the separator inside the last one goes out as it is.
  EXPECT_EQ(Client->SendCommand(-3, {"x", "", "y;z"}), TFields{"0"});
  EXPECT_EQ(received.get(), "-3;x;;y;z\r\n");
}

TEST_F(VXMClientTest, LineFeedInsideACommandIsRefusedUnsent) {
  Connect();
  EXPECT_THROW(Client->SendCommand("1;a\nb"), EVXMInvalidCommand);
  EXPECT_THROW(Client->SendCommand(305, {"a\n", "0"}), EVXMInvalidCommand);
  // The first command of the batch is valid, yet it does not reach the fake either: the whole
  // batch is checked before anything is written.
  EXPECT_THROW(Client->SendCommands({"1", "2\n3"}), EVXMInvalidCommand);
  EXPECT_EQ(Client->SendCommand("2;a\rb"), "0"); // a CR alone does not end a line
  EXPECT_TRUE(Client->Connected());
  // One recorded command after four calls proves that nothing of the three refused ones was sent.
  ASSERT_TRUE(Simulator.WaitForCommands(1));
  EXPECT_EQ(Simulator.Commands(), TFields{"2;a\rb"});
}

TEST_F(VXMClientTest, BatchWritesEveryLineBeforeReadingAnyReply) {
  Connect();
  // Replies come only once "11" arrived, so a client that waited for the
  // answer to "10" before writing the rest would time out.
  std::vector<std::string> pending;
  // Gathers the answers and sends them in one piece when "11" arrives. The two lines around the
  // batch are answered with "batch", which does not appear in the result: the client reads those
  // replies and keeps them to itself.
  Simulator.SetReplyFunc([&pending](const std::string& command) {
    pending.push_back(command == "10" || command == "11" ? "batch" : "r:" + command);
    if (command != "11")
      return TFakeReply::Silent();
    std::string bytes;
    for (const std::string& reply : pending)
      bytes += reply + "\r\n";
    pending.clear();
    return TFakeReply::Raw(bytes);
  });
  // An empty command inside a batch is still a line and gets a reply, so the results match the
  // commands by position.
  EXPECT_EQ(Client->SendCommands({"305;sw1;0", "", "402;s1;2"}),
            (TFields{"r:305;sw1;0", "r:", "r:402;s1;2"}));
  // An empty batch still sends its two outer lines. With five lines from the batch before, that
  // makes the seven commands expected below.
  EXPECT_EQ(Client->SendCommands({}), TFields{});
  ASSERT_TRUE(Simulator.WaitForCommands(7));
  EXPECT_EQ(Simulator.Commands(), (TFields{"10", "305;sw1;0", "", "402;s1;2", "11", "10", "11"}));
}

// Four threads send 200 commands each over one client. The fake echoes the thread and the index,
// so a reply handed to the wrong sender shows as a mismatch.
TEST_F(VXMClientTest, ConcurrentSendersEachReadTheirOwnReply) {
  Connect();
  Simulator.SetRecording(false);
  Simulator.SetReplyFunc(
      [](const std::string& command) { return TFakeReply::Line("re;" + command); });
  constexpr int Threads = 4;
  constexpr int Commands = 200;
  // Mismatches are counted in the threads and checked once after they have been joined.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < Threads; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < Commands; ++i) {
        const std::vector<std::string> params = {std::to_string(t), std::to_string(i)};
        if (Client->SendCommand(1, params) != TFields{"re", "1", params[0], params[1]})
          ++mismatches;
      }
    });
  for (auto& sender : senders)
    sender.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(VXMClientTest, EventsAreSplitAndBadLinesDropped) {
  Connect();
  // Seven lines give five events, with both kinds of line end mixed. A bare number is an event
  // without parameters, and "-3;;" has one empty parameter, because the separator at the end adds
  // none.
  ASSERT_TRUE(Simulator.SendEventBytes("12;a;1\r\n"
                                       "12\n"
                                       "x;1\r\n" // first field not a number: dropped
                                       "\r\n"    // empty: skipped
                                       "-3;;\n"
                                       "7;c\rd\r\n"
                                       "1;\xC3\xA4\n"));
  ASSERT_TRUE(WaitForEvents(5));
  const auto events = Events();
  // Waiting is satisfied by five or more events; this check fails if a line that should be dropped
  // was delivered as well.
  ASSERT_EQ(events.size(), 5u);
  const struct {
    int32_t ID;
    TFields Params;
  } expected[] = {{12, {"a", "1"}}, {12, {}}, {-3, {""}}, {7, {"c\rd"}}, {1, {"\xC3\xA4"}}};
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].ID, expected[i].ID) << i;
    EXPECT_EQ(events[i].Params, expected[i].Params) << i;
  }
  for (TObject* sender : Senders())
    EXPECT_EQ(sender, Client.get());
}

TEST_F(VXMClientTest, HandlerErrorCostsThatEventOnly) {
  // The event is recorded before this throws, so both events are counted. The second one arriving
  // shows that the event thread goes on after the exception.
  OnEvent = [](const TVXMEvent& event) {
    if (event.ID == 1)
      throw std::runtime_error("handler failed");
  };
  Connect();
  ASSERT_TRUE(Simulator.SendEvent("1;a"));
  ASSERT_TRUE(Simulator.SendEvent("2;b"));
  ASSERT_TRUE(WaitForEvents(2));
  EXPECT_EQ(Events()[1].ID, 2);
}

TEST_F(VXMClientTest, HandlerMaySendCommands) {
  // The handler runs on the event thread and could be called before Connect has returned, so it
  // gets the client through an atomic pointer that stays null until then.
  std::atomic<TVXMClient*> client{nullptr};
  OnEvent = [&](const TVXMEvent& event) {
    // Sending from inside the handler would hang if event delivery held something that an exchange
    // waits for.
    if (TVXMClient* c = client.load())
      c->SendCommand(FormatCommand(271, {event.Params.at(0)}));
  };
  Connect();
  client = Client.get();
  ASSERT_TRUE(Simulator.SendEvent("150;fb1"));
  ASSERT_TRUE(Simulator.WaitForCommands(1));
  EXPECT_EQ(Simulator.Commands(), TFields{"271;fb1"});
}

TEST_F(VXMClientTest, LastEventWithoutLineFeedIsNotDelivered) {
  Connect();
  ASSERT_TRUE(Simulator.SendEventBytes("5;a\n6;b"));
  ASSERT_TRUE(WaitForEvents(1));
  Simulator.CloseEventChannel();
  // That an event does not come cannot be waited for, so the test gives the client a fixed time to
  // deliver it by mistake.
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].ID, 5);
}

// Without its event channel the client hears nothing: it closes the command
// channel too, so that its owner sees the loss and reconnects.
TEST_F(VXMClientTest, ALostEventChannelEndsTheCommandChannelToo) {
  Connect();
  EXPECT_EQ(Client->SendCommand("1"), "0");
  Simulator.CloseEventChannel();
  // The fake closed just the event channel; this returns once the client has closed the command
  // channel from its side.
  EXPECT_TRUE(Simulator.WaitUntilDisconnected());
  EXPECT_FALSE(Client->Connected());
  EXPECT_THROW(Client->SendCommand("2"), EVXMConnectionClosed);
}

TEST_F(VXMClientTest, CutOffReplyFailsTheCommandAndEndsTheConnection) {
  Connect();
  // The bytes look like a complete reply but lack the line feed, so they are not handed out as
  // one.
  Simulator.SetReplyFunc([](const std::string&) { return TFakeReply::Raw("0;ok", true); });
  EXPECT_EQ(ErrorText<EVXMConnectionClosed>([&] { Client->SendCommand("1"); }),
            "Connection closed.");
  EXPECT_FALSE(Client->Connected());
  EXPECT_TRUE(Simulator.WaitUntilDisconnected());
}

// Each row on a client of its own: a failed read ends the connection.
TEST_F(VXMClientTest, ReplyLineLimit) {
  const std::string full(VXMMaxLineLength, 'x');
  // The limit counts what stands before the line feed, including a carriage return. A line of full
  // length therefore fits with a bare LF, while the same line ending in CR LF is one byte too
  // long.
  const struct {
    const char* Name;
    std::string Bytes;
    bool Accepted;
  } cases[] = {
      {"limit, LF", full + "\n", true},
      {"limit, CR LF", full + "\r\n", false},
      {"limit plus one, LF", full + "x\n", false},
  };
  for (const auto& c : cases) {
    // A client without an event channel, so that the state checked below depends on the command
    // channel alone.
    Connect(Simulator.CommandPort(), 0);
    Simulator.SetReplyFunc([&](const std::string&) { return TFakeReply::Raw(c.Bytes); });
    if (c.Accepted) {
      EXPECT_EQ(Client->SendCommand("1").size(), VXMMaxLineLength) << c.Name;
      EXPECT_TRUE(Client->Connected()) << c.Name;
    } else {
      EXPECT_THROW(Client->SendCommand("1"), EVXMLineTooLong) << c.Name;
      EXPECT_FALSE(Client->Connected()) << c.Name;
    }
    Client.reset();
  }
}

TEST_F(VXMClientTest, EventLineLimit) {
  // "1;" and a parameter filling the line up to the limit.
  const std::string full = "1;" + std::string(VXMMaxLineLength - 2, 'x');
  const struct {
    const char* Name;
    std::string Bytes;
    bool Accepted;
  } cases[] = {
      {"limit, LF", full + "\n", true},
      {"limit, CR LF", full + "\r\n", false},
      {"limit plus one, LF", full + "x\n", false},
  };
  for (const auto& c : cases) {
    // The previous client is gone, so nothing can be added between this and the new connection,
    // and the counts start from zero for the row.
    ClearEvents();
    Connect(0, Simulator.EventPort());
    // The short event behind the long line is a probe: it arrives if the long line was accepted,
    // and is lost if that line ended the channel.
    ASSERT_TRUE(Simulator.SendEventBytes(c.Bytes + "2\r\n")) << c.Name;
    if (c.Accepted) {
      ASSERT_TRUE(WaitForEvents(2)) << c.Name;
      EXPECT_EQ(Events()[0].Params.at(0).size(), VXMMaxLineLength - 2);
    } else {
      // The event thread ends at the long line; the event after it is lost.
      std::this_thread::sleep_for(200ms);
      EXPECT_TRUE(Events().empty()) << c.Name;
    }
    Client.reset();
  }
}

TEST_F(VXMClientTest, PortZeroMeansNoSuchChannel) {
  // Without a command channel the three ways of sending fail with the same error, and the
  // connection is not harmed by it.
  const auto invalid = [&](auto&& call) { return ErrorText<EVXMInvalidCall>(call); };
  {
    Connect(0, Simulator.EventPort());
    EXPECT_EQ(invalid([&] { Client->SendCommand("1"); }), "Invalid call.");
    EXPECT_EQ(invalid([&] { Client->SendCommand(1, {"a"}); }), "Invalid call.");
    EXPECT_EQ(invalid([&] { Client->SendCommands({"1"}); }), "Invalid call.");
    EXPECT_TRUE(Client->Connected());
    ASSERT_TRUE(Simulator.SendEvent("3;x"));
    EXPECT_TRUE(WaitForEvents(1));
    Client.reset();
  }
  {
    Connect(Simulator.CommandPort(), 0);
    EXPECT_EQ(Client->SendCommand("1"), "0");
    EXPECT_TRUE(Client->Connected());
    EXPECT_EQ(Simulator.EventConnectionCount(), 1u); // only the first client's
    Client.reset();
  }
  {
    // A client with neither channel can be created but does not count as connected.
    Connect(0, 0);
    EXPECT_FALSE(Client->Connected());
    EXPECT_EQ(invalid([&] { Client->SendCommand("1"); }), "Invalid call.");
    Client.reset();
  }
  // The total over the three clients: the second one alone asked for a command channel.
  EXPECT_EQ(Simulator.CommandConnectionCount(), 1u);
}

// Connected means that the channels the client was given are open. A channel that was not asked
// for does not count against it.
TEST_F(VXMClientTest, ConnectedNeedsEveryChannel) {
  enum class TClose { Command, Event };
  const struct {
    const char* Name;
    bool CommandChannel, EventChannel;
    TClose Close;
  } cases[] = {
      {"event closed, command open", true, true, TClose::Event},
      {"command closed, event open", true, true, TClose::Command},
      {"only channel closed (event)", false, true, TClose::Event},
      {"only channel closed (command)", true, false, TClose::Command},
  };
  for (const auto& c : cases) {
    Connect(c.CommandChannel ? Simulator.CommandPort() : 0,
            c.EventChannel ? Simulator.EventPort() : 0);
    EXPECT_TRUE(Client->Connected()) << c.Name;
    if (c.Close == TClose::Event)
      Simulator.CloseEventChannel();
    else
      Simulator.CloseCommandChannel();
    // The loss reaches the client some time after the fake closed its end, so the state is polled.
    EXPECT_TRUE(Eventually([&] { return !Client->Connected(); })) << c.Name;
    Client.reset();
  }
}

TEST_F(VXMClientTest, FailedCommandOnAClosedCommandChannelEndsBothChannels) {
  Connect();
  Simulator.CloseCommandChannel();
  // Whether the write or the read notices the closed channel may depend on timing, so the test
  // accepts the common base class instead of one exact error.
  EXPECT_THROW(Client->SendCommand("1"), std::runtime_error);
  EXPECT_FALSE(Client->Connected());
  EXPECT_TRUE(Simulator.WaitUntilDisconnected());
}

TEST_F(VXMClientTest, ConnectedWhileTheEventThreadWaitsInARead) {
  Connect();
  ASSERT_TRUE(Simulator.SendEvent("1"));
  ASSERT_TRUE(WaitForEvents(1)); // the event thread is back in its read
  // Asked repeatedly while the other thread is reading the same channel: the check must neither
  // wait for that read nor take bytes away from it.
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(Client->Connected());
  ASSERT_TRUE(Simulator.SendEvent("2"));
  EXPECT_TRUE(WaitForEvents(2)); // the checks took nothing from the channel
}

TEST_F(VXMClientTest, DestructionEndsABlockedEventThreadAndClosesBothChannels) {
  Connect();
  const auto start = TClock::now();
  // The event thread is waiting in a read that nothing will answer, so the destructor has to break
  // off that read before it can join the thread.
  Client.reset();
  EXPECT_LT(TClock::now() - start, 1s);
  EXPECT_TRUE(Simulator.WaitUntilDisconnected());
}

TEST_F(VXMClientTest, FakeServesANewClientAfterTheFirstLeft) {
  Connect();
  Client.reset();
  ASSERT_TRUE(Simulator.WaitUntilDisconnected());
  Connect();
  EXPECT_EQ(Client->SendCommand("2"), "0");
  ASSERT_TRUE(Simulator.SendEvent("9"));
  ASSERT_TRUE(WaitForEvents(1));
  EXPECT_EQ(Events()[0].ID, 9);
  // Counted over the whole test, so the first client's connection is still included.
  EXPECT_EQ(Simulator.CommandConnectionCount(), 2u);
}

TEST_F(VXMClientTest, HostNameWithSeveralAddressesReachesTheOneThatListens) {
  // "localhost" may name ::1 first; the fake listens on 127.0.0.1 only.
  Client = std::make_unique<TVXMClient>("localhost", Simulator.CommandPort(), 0, TVXMEventProc());
  EXPECT_EQ(Client->SendCommand("1"), "0");
}

// The first address of the name refuses, the second has no socket where IPv6
// is off or refuses too; the third is the fake's. Both channels get there.
std::vector<std::string> SeveralAddresses(const std::string&) {
  // Replaces the name lookup, so the test depends neither on a name server nor on the hosts file.
  return {"127.0.0.2", "::1", "127.0.0.1"};
}

TEST_F(VXMClientTest, HostNameWhoseFirstAddressFailsConnectsThroughTheNext) {
  // The replacement holds for later clients too, so it has to be taken back. EXPECT_NO_THROW keeps
  // a failed connect from leaving the test before that happens, and the assertion on Client comes
  // after it for the same reason.
  SetHostResolver(&SeveralAddresses);
  EXPECT_NO_THROW(Client = std::make_unique<TVXMClient>(
                      "simulator.test", Simulator.CommandPort(), Simulator.EventPort(),
                      TVXMEventProc::Bind<&VXMClientTest::EventReceived>(this)));
  SetHostResolver(nullptr);
  ASSERT_TRUE(Client);
  EXPECT_EQ(Client->SendCommand("1"), "0");
  ASSERT_TRUE(Simulator.SendEvent("7"));
  EXPECT_TRUE(WaitForEvents(1));
}

TEST_F(VXMClientTest, FailedConnectLeavesNothingOpen) {
  // The acceptor is given a free port and closed again at the end of the block, which leaves a
  // port number where nobody is listening.
  uint16_t closedPort;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    closedPort = acceptor.local_endpoint().port();
  }
  EXPECT_THROW(Connect(closedPort, 0), std::system_error);
  // The command channel connects, the event channel fails: the command
  // connection is closed again.
  EXPECT_THROW(Connect(Simulator.CommandPort(), closedPort), std::system_error);
  // Connect threw before it could count this connection, so the number is given directly. Without
  // this wait the check for the disconnect could run before the fake had seen the connection.
  ASSERT_TRUE(Simulator.WaitForConnections(1, 0));
  EXPECT_TRUE(Simulator.WaitUntilDisconnected());
}

// --- Time-outs ---------------------------------------------------------------

TEST(VXMTimeouts, DefaultsAreTheNamedBounds) {
  const TVXMTimeouts timeouts;
  EXPECT_EQ(timeouts.Connect, VXMConnectTimeout);
  EXPECT_EQ(timeouts.Reply, VXMReplyTimeout);
  EXPECT_EQ(timeouts.Write, VXMWriteTimeout);
}

TEST_F(VXMClientTest, ReplyTimeoutEndsBothChannels) {
  // Names the reply time-out alone; the other two bounds keep their defaults.
  Connect({.Reply = 200ms});
  Simulator.SetSilent(true);
  std::atomic<bool> checked{false};
  const auto start = TClock::now();
  // A connection check made meanwhile does not disturb the exchange.
  std::thread checker([&] {
    // The check has to fall into the running exchange, so it waits until the fake has received the
    // command.
    ASSERT_TRUE(Simulator.WaitForCommands(1));
    Client->Connected();
    checked = true;
  });
  EXPECT_EQ(ErrorText<EVXMTimeout>([&] { Client->SendCommand("1"); }), "Read timed out.");
  const auto elapsed = TClock::now() - start;
  checker.join();
  EXPECT_TRUE(checked);
  // The lower bound shows that the check on the other thread did not cut the wait short, the upper
  // one that it did not start it again without end.
  EXPECT_GE(elapsed, 200ms);
  EXPECT_LT(elapsed, 2s);
  EXPECT_FALSE(Client->Connected());
  EXPECT_TRUE(Simulator.WaitUntilDisconnected());
  // A late reply is never taken for the answer to a later command.
  EXPECT_THROW(Client->SendCommand("2"), EVXMConnectionClosed);
}

// The bridge checks the connection on its main thread while its Rocrail
// reader may be in the middle of an exchange; the check must not wait for it.
TEST_F(VXMClientTest, ConnectedDoesNotWaitForAnExchange) {
  // With a reply time of 20 s the exchange is certain to be still running when the state is
  // checked. The limit of 5 s leaves room for a slow machine and is still far below what waiting
  // for the exchange would take.
  Connect({.Reply = 20s});
  Simulator.SetSilent(true);
  auto exchange = std::async(std::launch::async,
                             [&] { EXPECT_THROW(Client->SendCommand("1"), EVXMConnectionClosed); });
  ASSERT_TRUE(Simulator.WaitForCommands(1));
  const auto start = TClock::now();
  EXPECT_TRUE(Client->Connected());
  EXPECT_LT(TClock::now() - start, 5s);
  Simulator.CloseCommandChannel(); // ends the exchange
  // Waits for the exchange to end, so the command is no longer using the client when the fixture
  // destroys it.
  exchange.get();
}

TEST_F(VXMClientTest, BatchReplyTimeout) {
  Connect({.Reply = 200ms});
  // Answers "10" and the first command, then nothing.
  Simulator.SetReplyFunc([](const std::string& command) {
    return command == "10" || command == "a" ? TFakeReply::Line("0") : TFakeReply::Silent();
  });
  EXPECT_EQ(ErrorText<EVXMTimeout>([&] { Client->SendCommands({"a", "b"}); }), "Read timed out.");
  EXPECT_FALSE(Client->Connected());
}

TEST_F(VXMClientTest, WriteTimeoutEndsBothChannels) {
  Connect({.Write = 200ms});
  // Once the fake stops reading, the socket buffers fill up and the write cannot finish.
  Simulator.SetReading(false);
  // More than the socket buffers of both ends hold together.
  const std::string huge(8u << 20, 'x');
  const auto start = TClock::now();
  EXPECT_EQ(ErrorText<EVXMTimeout>([&] { Client->SendCommand(huge); }), "Write timed out.");
  EXPECT_LT(TClock::now() - start, 5s); // bounded; copying the line is most of it
  EXPECT_FALSE(Client->Connected());
  // The fake has to read again, past the bytes still waiting, before it can notice that the client
  // is gone.
  Simulator.SetReading(true);
  EXPECT_TRUE(Simulator.WaitUntilDisconnected());
}

// A listener that never accepts and whose queue is full, so that a further
// connection attempt gets no answer at all.
class TUnansweringListener {
 public:
  TUnansweringListener() : FAcceptor(FIO) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
    FAcceptor.open(endpoint.protocol());
    FAcceptor.bind(endpoint);
    // Asks for the shortest queue. Systems may still hold a few connections, which is why the loop
    // below fills it up by trial.
    FAcceptor.listen(0);
    Port = FAcceptor.local_endpoint().port();
    // Opens up to 16 connections until one stays unanswered. Full remains false if none does, and
    // on Windows, where no attempt is made; a test has to look at it before it relies on the
    // listener.
    for (int i = 0; i < 16 && !Full; ++i) {
      // The sockets are kept in a list because they have to stay open: closing them would free
      // places in the queue.
      asio::ip::tcp::socket& socket = FFillers.emplace_back(FIO);
      socket.open(asio::ip::tcp::v4());
      socket.non_blocking(true);
#ifndef _WIN32
      // The connect of asio waits for the outcome even on a non-blocking
      // socket, so the attempt is started by hand.
      const asio::ip::tcp::endpoint target(asio::ip::address_v4::loopback(), Port);
      if (::connect(socket.native_handle(), target.data(), target.size()) == 0)
        continue;
      pollfd entry{socket.native_handle(), POLLOUT, 0};
      // No event within 100 ms means that the attempt was neither accepted nor refused, so the
      // next client will get no answer either.
      Full = ::poll(&entry, 1, 100) == 0;
#endif
    }
  }

  uint16_t Port = 0;
  bool Full = false;

 private:
  asio::io_context FIO;
  asio::ip::tcp::acceptor FAcceptor;
  std::list<asio::ip::tcp::socket> FFillers;
};

TEST_F(VXMClientTest, ConnectTimeout) {
  TUnansweringListener listener;
  if (!listener.Full)
    GTEST_SKIP() << "this system answers every connection attempt";
  const auto start = TClock::now();
  EXPECT_EQ(ErrorText<EVXMTimeout>([&] { Connect(listener.Port, 0, {.Connect = 200ms}); }),
            "Connect timed out.");
  const auto elapsed = TClock::now() - start;
  // The lower bound makes sure that the attempt really waited and was not refused at once.
  EXPECT_GE(elapsed, 200ms);
  EXPECT_LT(elapsed, 2s);
}

// --- Discovery ---------------------------------------------------------------

// Answers the first datagram it receives with Answers, one datagram each.
class TDiscoveryResponder {
 public:
  explicit TDiscoveryResponder(std::vector<std::string> Answers)
      : FSocket(FIO, {asio::ip::address_v4::loopback(), 0}) {
    // The port is read before the thread starts, so it can be used as soon as the constructor
    // returns.
    Port = FSocket.local_endpoint().port();
    FThread = std::thread([this, answers = std::move(Answers)] {
      char buffer[256];
      asio::ip::udp::endpoint sender;
      const std::size_t count = FSocket.receive_from(asio::buffer(buffer), sender);
      FReceived.assign(buffer, count);
      FAsked = true;
      // The answers go out one after the other to the address the question came from.
      for (const std::string& answer : answers)
        FSocket.send_to(asio::buffer(answer), sender);
    });
  }
  ~TDiscoveryResponder() {
    // Without a question the thread would wait in its receive for good and the join below would
    // hang, so the socket sends a datagram to itself.
    if (!FAsked) // release the waiting receive
      FSocket.send_to(asio::buffer(std::string("stop")), FSocket.local_endpoint());
    if (FThread.joinable())
      FThread.join();
  }
  // What the responder received; waits for it to finish.
  std::string Question() {
    // Joining makes the thread's last write to FReceived visible here without a lock. The
    // destructor checks joinable as well, because the thread may have been joined here already.
    if (FThread.joinable())
      FThread.join();
    return FReceived;
  }

  uint16_t Port = 0;

 private:
  asio::io_context FIO;
  asio::ip::udp::socket FSocket;
  std::string FReceived;
  std::atomic<bool> FAsked{false};
  std::thread FThread;
};

TEST(VXMFindHost, AnswersOnLoopback) {
  const std::string marker(VXMDiscoveryMarker);
  std::string lower = marker;
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The answer has to match the marker as a whole, while letter case is ignored. In the last row
  // the right answer comes second, after the first one has already decided the result.
  const struct {
    const char* Name;
    std::vector<std::string> Answers;
    std::string Host;
  } cases[] = {
      {"marker", {marker}, "127.0.0.1"},
      {"marker in lower case", {lower}, "127.0.0.1"},
      {"other text", {"{00000000-0000-0000-0000-000000000000}"}, ""},
      {"marker and more", {marker + "x"}, ""},
      {"only the first answer counts", {"no", marker}, ""},
  };
  for (const auto& c : cases) {
    // A responder serves a single question, so each row gets a new one on a port of its own.
    TDiscoveryResponder responder(c.Answers);
    EXPECT_EQ(TVXMClient::FindHost(responder.Port, "127.0.0.1", 2000ms), c.Host) << c.Name;
    EXPECT_EQ(responder.Question(), marker) << c.Name;
  }
}

TEST(VXMFindHost, NobodyAnswers) {
  // The port is open and the question is received but not answered, so the search has to run for
  // its full time. The result is then an empty string, not an exception.
  TDiscoveryResponder responder({});
  const auto start = TClock::now();
  EXPECT_EQ(TVXMClient::FindHost(responder.Port, "127.0.0.1", 200ms), "");
  const auto elapsed = TClock::now() - start;
  EXPECT_GE(elapsed, 200ms);
  EXPECT_LT(elapsed, 2s);
}

} // namespace
} // namespace trellink
