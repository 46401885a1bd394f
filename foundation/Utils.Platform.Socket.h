// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The operating system's side of a TCP connection: connecting within a
// deadline, keep-alive, and a connected socket's reads, writes and state
// query. One source file per platform; TTCPConnection (TCPConnection.h) is
// built on these.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

namespace trellink {

// A socket handle of either system (SOCKET on Windows, a descriptor on POSIX).
using TSocketHandle = std::uintptr_t;
inline constexpr TSocketHandle InvalidSocketHandle = ~TSocketHandle{0};

using TSocketClock = std::chrono::steady_clock;
inline constexpr TSocketClock::time_point NoSocketDeadline = TSocketClock::time_point::max();

// TCP keep-alive: probing starts after Idle without traffic, repeats every
// Interval, and the connection fails after Count unanswered probes.
struct TKeepAlive {
  std::chrono::seconds Idle;
  std::chrono::seconds Interval;
  int Count;
};

// Switches keep-alive on with the given times. POSIX: SO_KEEPALIVE with
// TCP_KEEPIDLE, TCP_KEEPINTVL, TCP_KEEPCNT, and TCP_USER_TIMEOUT so that data
// left unacknowledged fails within the same time. Windows: SIO_KEEPALIVE_VALS,
// and TCP_KEEPCNT where the system has it (else its fixed count applies).
std::error_code SetSocketKeepAlive(TSocketHandle Socket, const TKeepAlive& KeepAlive);

// Opens a TCP socket for Address (a sockaddr of Size bytes) and connects it,
// waiting no longer than Deadline (a time-out gives std::errc::timed_out). On
// success Socket is connected, blocking, not inherited by child processes,
// with TCP_NODELAY set; on failure nothing stays open.
std::error_code ConnectSocket(const void* Address, std::size_t Size,
                              TSocketClock::time_point Deadline, TSocketHandle& Socket);

// Opens a TCP socket listening on a numeric Address ("127.0.0.1", "::1",
// "0.0.0.0", "::", ...) at Port (0: the system chooses one). It takes the
// address for itself (SO_REUSEADDR on POSIX, so that a restart finds the
// port free at once; SO_EXCLUSIVEADDRUSE on Windows, so that nobody else
// binds it beside us), an IPv6 address never includes IPv4 (IPV6_V6ONLY), and
// it is not inherited by child processes. Anything else than a numeric
// address gives std::errc::invalid_argument; on failure nothing stays open.
std::error_code ListenSocket(const std::string& Address, uint16_t Port, TSocketHandle& Socket);

// The numeric addresses of a connected socket's two ends ("127.0.0.1", "::1";
// an IPv4 address mapped into IPv6 as IPv4), and the local port. Empty or 0
// where the system cannot tell.
struct TSocketEnds {
  std::string PeerAddress;
  uint16_t PeerPort = 0;
  std::string LocalAddress;
  uint16_t LocalPort = 0;
};
TSocketEnds SocketEnds(TSocketHandle Socket);

// A listening socket, owned. Accept is called by one thread at a time; Close
// by any thread at any time. The handle is closed only by the destructor,
// after the accepting thread has left.
class TSocketListener {
 public:
  explicit TSocketListener(TSocketHandle Socket);
  ~TSocketListener();
  TSocketListener(const TSocketListener&) = delete;
  TSocketListener& operator=(const TSocketListener&) = delete;

  // Blocks, without polling, until a connection arrives: its socket,
  // blocking, with TCP_NODELAY, not inherited, for a TSocketStream. Returns
  // InvalidSocketHandle with std::errc::operation_canceled once Close was
  // called (at once, also when Close comes first), or with the system's
  // error when accepting failed (a lack of descriptors waits a little first,
  // so that a caller that goes on does not spin).
  TSocketHandle Accept(std::error_code& Error);
  // Ends a blocked Accept and every later one.
  void Close() noexcept;
  bool IsClosed() const noexcept { return FClosed.load(); }
  // The port listened on.
  uint16_t Port() const noexcept;
  TSocketHandle Handle() const noexcept { return FSocket; }

 private:
  TSocketHandle FSocket;
  std::atomic<bool> FClosed{false};
#ifdef _WIN32
  // Set by Winsock when a connection waits, and by Close.
  void* FAcceptEvent = nullptr;
  void* FCloseEvent = nullptr;
#else
  // A pipe whose write end Close writes to, to wake the accepting poll().
  int FWakeRead = -1;
  int FWakeWrite = -1;
#endif
};

// One connected socket, owned. Receive is called by one thread at a time,
// Send by one thread at a time (another than the receiving one, if wanted);
// PeerConnected and Shutdown by any thread at any time. The handle is closed
// only by the destructor, after every reader and writer has left.
class TSocketStream {
 public:
  explicit TSocketStream(TSocketHandle Socket);
  ~TSocketStream();
  TSocketStream(const TSocketStream&) = delete;
  TSocketStream& operator=(const TSocketStream&) = delete;

  // Blocks until at least one byte arrives, the stream ends, fails or is shut
  // down (0), or Deadline passes (0 with Error set to std::errc::timed_out).
  std::size_t Receive(char* Buffer, std::size_t Size, TSocketClock::time_point Deadline,
                      std::error_code& Error);
  // Sends all of Data, or fails: with std::errc::timed_out when the peer does
  // not take the bytes before Deadline.
  std::error_code Send(const char* Data, std::size_t Size, TSocketClock::time_point Deadline);
  // True while the socket is open and the peer has not closed it, or bytes it
  // sent before closing are still unread. Never blocks, never fails.
  bool PeerConnected() const noexcept;
  // Ends both directions and releases a blocked Receive or Send at once.
  void Shutdown() noexcept;
  // Ends the sending direction only (the peer reads the end after what was
  // sent), for a close that lets the peer read the last answer; reading
  // goes on.
  void FinishSending() noexcept;
  bool IsShutDown() const noexcept { return FShutDown.load(); }
  TSocketHandle Handle() const noexcept { return FSocket; }

 private:
  TSocketHandle FSocket;
  std::atomic<bool> FShutDown{false};
#ifdef _WIN32
  // Overlapped completion events for reads and writes, and the event that
  // Shutdown sets to end a wait on either.
  void* FReadEvent = nullptr;
  void* FWriteEvent = nullptr;
  void* FShutdownEvent = nullptr;
#endif
};

} // namespace trellink
