// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// One TCP connection to a peer, as both peer links use it: a connect bounded
// in time from the host name on, keep-alive so that a vanished peer is
// noticed, bounded writes, a blocking read that another thread ends at once,
// and a connected query that never waits for the reader. Each link keeps its
// framing, its lock and its time-outs on top of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Utils.Platform.Socket.h"

namespace trellink {

// A peer whose machine vanished without closing the connection (power cut,
// network gone, system asleep) is noticed after about
// TCPKeepAliveIdle + TCPKeepAliveCount * TCPKeepAliveInterval of silence.
inline constexpr std::chrono::seconds TCPKeepAliveIdle{10};
inline constexpr std::chrono::seconds TCPKeepAliveInterval{2};
inline constexpr int TCPKeepAliveCount = 3;
inline constexpr TKeepAlive TCPKeepAlive{TCPKeepAliveIdle, TCPKeepAliveInterval, TCPKeepAliveCount};

// Resolves a host name into numeric addresses, in the order to try them;
// empty when the name is unknown. Replaceable for tests.
using THostResolveFunc = std::vector<std::string> (*)(const std::string& Host);
// nullptr restores the system's resolver.
void SetHostResolver(THostResolveFunc Resolver);

class TTCPConnection {
 public:
  using TClock = TSocketClock;
  static constexpr TClock::time_point NoDeadline = NoSocketDeadline;

  // Resolves Host, waiting no longer than ConnectTimeout for the resolver
  // (which goes on alone in the background if it is slower; while it does, a
  // later connection to the same name waits for it instead of starting
  // another, and a few names at most hang at once), then tries each
  // address in turn, each within ConnectTimeout of its own; whatever fails
  // for one address moves on to the next. Raises std::system_error with the
  // last address's error (std::errc::timed_out for a time-out) when none
  // connects.
  TTCPConnection(const std::string& Host, uint16_t Port, std::chrono::milliseconds ConnectTimeout);
  // Closes the socket; Read and Write must have returned by then.
  ~TTCPConnection();
  TTCPConnection(const TTCPConnection&) = delete;
  TTCPConnection& operator=(const TTCPConnection&) = delete;

  // Blocks until at least one byte arrives and returns the count; 0 when the
  // stream has ended, failed or been shut down. With a Deadline, raises
  // std::system_error(std::errc::timed_out) when it passes first. One reading
  // thread at a time.
  std::size_t Read(char* Buffer, std::size_t Size, TClock::time_point Deadline = NoDeadline);
  // Writes all of Data within Timeout. Raises std::system_error when the
  // connection is broken or shut down, or the peer does not take the bytes in
  // time; the connection is then shut down, since part of the data may be on
  // its way. One writing thread at a time.
  void Write(const char* Data, std::size_t Size, std::chrono::milliseconds Timeout);
  // True while the socket is open and the peer has not closed it (or bytes it
  // sent before closing remain unread). Any thread; never blocks, never raises.
  bool Connected() const noexcept { return FStream->PeerConnected(); }
  // Ends both directions; a Read or Write in progress returns at once. Any
  // thread, any number of times.
  void Shutdown() noexcept { FStream->Shutdown(); }
  bool IsShutDown() const noexcept { return FStream->IsShutDown(); }
  TSocketHandle Handle() const noexcept { return FStream->Handle(); }
  // This end's numeric address, as the peer sees it unless a router
  // translates it ("192.0.2.7", "::1"; an IPv4 address mapped into IPv6 as
  // IPv4); empty when the system does not say. Fixed once connected.
  const std::string& LocalAddress() const noexcept { return FLocalAddress; }

 private:
  std::unique_ptr<TSocketStream> FStream;
  std::string FLocalAddress;
};

} // namespace trellink
