// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The TCP connection both peer links share, against a plain listener on
// loopback: keep-alive, the reads another thread ends, the read deadline, and
// resolution with each address tried in turn and the resolver bounded in time.
#include "foundation/TCPConnection.h"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace trellink {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

// A listener on 127.0.0.1 that accepts one connection on request.
class TListener {
 public:
  TListener() : FAcceptor(FIO, {asio::ip::make_address_v4("127.0.0.1"), 0}), FPeer(FIO) {}
  uint16_t Port() const { return FAcceptor.local_endpoint().port(); }
  asio::ip::tcp::socket& Accept() {
    FAcceptor.accept(FPeer);
    return FPeer;
  }

 private:
  asio::io_context FIO;
  asio::ip::tcp::acceptor FAcceptor;
  asio::ip::tcp::socket FPeer;
};

int IntOption(TSocketHandle Socket, int Level, int Name) {
  int value = -1;
  socklen_t size = sizeof value;
#ifdef _WIN32
  const SOCKET handle = static_cast<SOCKET>(Socket);
#else
  const int handle = static_cast<int>(Socket);
#endif
  if (::getsockopt(handle, Level, Name, reinterpret_cast<char*>(&value), &size) != 0)
    return -1;
  return value;
}

TEST(TCPConnection, KeepAliveNoticesAVanishedPeerWithinAboutTwentySeconds) {
  const auto limit = TCPKeepAliveIdle + TCPKeepAliveCount * TCPKeepAliveInterval;
  EXPECT_GE(limit, 12s);
  EXPECT_LE(limit, 20s);

  TListener listener;
  TTCPConnection connection("127.0.0.1", listener.Port(), 2s);
  listener.Accept();
  const TSocketHandle socket = connection.Handle();
  EXPECT_EQ(IntOption(socket, SOL_SOCKET, SO_KEEPALIVE) != 0, true);
#ifdef _WIN32
  // Set through SIO_KEEPALIVE_VALS; systems that can read the times back say
  // what they took.
#ifdef TCP_KEEPIDLE
  const int idle = IntOption(socket, IPPROTO_TCP, TCP_KEEPIDLE);
  if (idle != -1)
    EXPECT_EQ(idle, TCPKeepAliveIdle.count());
#endif
#else
  EXPECT_EQ(IntOption(socket, IPPROTO_TCP, TCP_KEEPIDLE), TCPKeepAliveIdle.count());
  EXPECT_EQ(IntOption(socket, IPPROTO_TCP, TCP_KEEPINTVL), TCPKeepAliveInterval.count());
  EXPECT_EQ(IntOption(socket, IPPROTO_TCP, TCP_KEEPCNT), TCPKeepAliveCount);
#endif
}

TEST(TCPConnection, ShutdownEndsABlockedReadAtOnce) {
  TListener listener;
  TTCPConnection connection("127.0.0.1", listener.Port(), 2s);
  listener.Accept();
  std::promise<void> reading;
  auto reader = std::async(std::launch::async, [&] {
    char buffer[16];
    reading.set_value();
    return connection.Read(buffer, sizeof buffer);
  });
  reading.get_future().wait();
  std::this_thread::sleep_for(100ms); // the reader is inside its read
  EXPECT_TRUE(connection.Connected());
  const auto start = TClock::now();
  connection.Shutdown();
  ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(reader.get(), 0u);
  EXPECT_LT(TClock::now() - start, 2s);
  EXPECT_FALSE(connection.Connected());
  char byte;
  EXPECT_EQ(connection.Read(&byte, 1), 0u);
  EXPECT_THROW(connection.Write("x", 1, 1s), std::system_error);
}

TEST(TCPConnection, ReadDeadlinePassesWithoutLosingData) {
  TListener listener;
  TTCPConnection connection("127.0.0.1", listener.Port(), 2s);
  asio::ip::tcp::socket& peer = listener.Accept();
  char buffer[16];
  try {
    connection.Read(buffer, sizeof buffer, TClock::now() + 100ms);
    FAIL() << "the read should have timed out";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::timed_out);
  }
  asio::write(peer, asio::buffer("abc", 3));
  ASSERT_EQ(connection.Read(buffer, sizeof buffer, TClock::now() + 2s), 3u);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_TRUE(connection.Connected());
}

// --- Resolution --------------------------------------------------------------

// Names ending in ".test" resolve through the table below; the hook is
// removed again when the guard ends.
std::mutex GResolverLock;
std::condition_variable GResolverReleased;
bool GResolverBlocked = false;

std::vector<std::string> TestResolver(const std::string& Host) {
  if (Host == "several.test")
    return {"127.0.0.2", "::1", "127.0.0.1"};
  if (Host == "slow.test") {
    std::unique_lock guard(GResolverLock);
    GResolverReleased.wait(guard, [] { return !GResolverBlocked; });
    return {"127.0.0.1"};
  }
  return {};
}

struct TResolverGuard {
  TResolverGuard() { SetHostResolver(&TestResolver); }
  ~TResolverGuard() { SetHostResolver(nullptr); }
};

TEST(TCPConnection, EachAddressIsTriedInTurn) {
  TResolverGuard resolver;
  TListener listener;
  // 127.0.0.2 refuses (the listener has 127.0.0.1 only), ::1 refuses or has
  // no socket at all where IPv6 is off; 127.0.0.1 answers.
  TTCPConnection connection("several.test", listener.Port(), 2s);
  listener.Accept();
  EXPECT_TRUE(connection.Connected());
  EXPECT_THROW(TTCPConnection("unknown.test", listener.Port(), 2s), std::system_error);
}

TEST(TCPConnection, ASlowResolverIsNotWaitedForBeyondTheConnectTimeout) {
  TResolverGuard resolver;
  TListener listener;
  {
    std::lock_guard guard(GResolverLock);
    GResolverBlocked = true;
  }
  const auto start = TClock::now();
  try {
    TTCPConnection connection("slow.test", listener.Port(), 200ms);
    ADD_FAILURE() << "the resolution should have timed out";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code(), std::errc::timed_out);
  }
  EXPECT_LT(TClock::now() - start, 2s);
  {
    std::lock_guard guard(GResolverLock);
    GResolverBlocked = false;
  }
  GResolverReleased.notify_all();
  // The resolver's thread finishes on its own; a later attempt works.
  TTCPConnection connection("slow.test", listener.Port(), 2s);
  listener.Accept();
}

} // namespace
} // namespace trellink
