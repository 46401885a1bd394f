// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// TCP sockets on Windows. Closing a socket is what releases a blocking recv()
// there, and a closed handle's number may be reused at once, so reads and
// writes are overlapped instead: each waits for its own completion event or
// the shutdown event, and a shutdown cancels the operation in flight. The
// handle is closed only after every reader and writer has left.
#include "Utils.Platform.Socket.h"

// WSAPoll and CancelIoEx: Windows 7 and later.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <climits>

namespace trellink {

namespace {

SOCKET ToSocket(TSocketHandle Socket) {
  return static_cast<SOCKET>(Socket);
}

std::error_code LastError() {
  return {::WSAGetLastError(), std::system_category()};
}

std::error_code TimedOut() {
  return std::make_error_code(std::errc::timed_out);
}

// Milliseconds until Deadline for a wait: INFINITE for none, 0 once passed.
DWORD WaitTimeout(TSocketClock::time_point Deadline) {
  if (Deadline == NoSocketDeadline)
    return INFINITE;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(Deadline - TSocketClock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, INT_MAX));
}

// Winsock is started once for the process and never stopped: sockets may be
// in use until the very end.
void StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

// Waits for an overlapped operation started on Socket to complete, for the
// shutdown event or for Deadline; on the latter two the operation is
// cancelled. What it transferred before the cancel still counts.
std::size_t FinishOverlapped(SOCKET Socket, WSAOVERLAPPED& Overlapped, HANDLE ShutdownEvent,
                             TSocketClock::time_point Deadline, std::error_code& Error) {
  HANDLE events[2] = {Overlapped.hEvent, ShutdownEvent};
  const DWORD wait = ::WaitForMultipleObjects(2, events, FALSE, WaitTimeout(Deadline));
  if (wait != WAIT_OBJECT_0)
    ::CancelIoEx(reinterpret_cast<HANDLE>(Socket), &Overlapped);
  DWORD count = 0;
  DWORD flags = 0;
  if (::WSAGetOverlappedResult(Socket, &Overlapped, &count, TRUE, &flags))
    return count;
  Error = wait == WAIT_TIMEOUT ? TimedOut() : LastError();
  return 0;
}

SOCKET NewSocket(int Family) {
  SOCKET socket = ::WSASocketW(Family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                               WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (socket == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL)
    // Systems before Windows 7 SP1 do not know the inheritance flag.
    socket = ::WSASocketW(Family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  return socket;
}

// A numeric address, with the IPv4 part of a mapped IPv6 one.
void Describe(const sockaddr_storage& Address, std::string& Text, uint16_t& Port) {
  char buffer[INET6_ADDRSTRLEN] = {};
  if (Address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(Address);
    if (::inet_ntop(AF_INET, &v4.sin_addr, buffer, sizeof buffer))
      Text = buffer;
    Port = ntohs(v4.sin_port);
  } else if (Address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(Address);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      if (::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], buffer, sizeof buffer))
        Text = buffer;
    } else if (::inet_ntop(AF_INET6, &v6.sin6_addr, buffer, sizeof buffer)) {
      Text = buffer;
    }
    Port = ntohs(v6.sin6_port);
  }
}

} // namespace

std::error_code ListenSocket(const std::string& Address, uint16_t Port, TSocketHandle& Socket) {
  StartWinsock();
  Socket = InvalidSocketHandle;
  sockaddr_storage address{};
  int size = 0;
  auto& v4 = reinterpret_cast<sockaddr_in&>(address);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
  if (::inet_pton(AF_INET, Address.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(Port);
    size = sizeof v4;
  } else if (::inet_pton(AF_INET6, Address.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(Port);
    size = sizeof v6;
  } else {
    return std::make_error_code(std::errc::invalid_argument);
  }
  const SOCKET socket = NewSocket(address.ss_family);
  if (socket == INVALID_SOCKET)
    return LastError();
  std::error_code error;
  const BOOL on = TRUE;
  const DWORD v6Only = 1;
  // Nobody else may bind the port beside us, not even with SO_REUSEADDR.
  if (::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                   sizeof on) != 0)
    error = LastError();
  if (!error && address.ss_family == AF_INET6 &&
      ::setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&v6Only),
                   sizeof v6Only) != 0)
    error = LastError();
  if (!error && ::bind(socket, reinterpret_cast<const sockaddr*>(&address), size) != 0)
    error = LastError();
  if (!error && ::listen(socket, SOMAXCONN) != 0)
    error = LastError();
  if (error) {
    ::closesocket(socket);
    return error;
  }
  Socket = static_cast<TSocketHandle>(socket);
  return {};
}

TSocketEnds SocketEnds(TSocketHandle Socket) {
  TSocketEnds ends;
  sockaddr_storage address{};
  int size = sizeof address;
  if (::getpeername(ToSocket(Socket), reinterpret_cast<sockaddr*>(&address), &size) == 0)
    Describe(address, ends.PeerAddress, ends.PeerPort);
  address = {};
  size = sizeof address;
  if (::getsockname(ToSocket(Socket), reinterpret_cast<sockaddr*>(&address), &size) == 0)
    Describe(address, ends.LocalAddress, ends.LocalPort);
  return ends;
}

TSocketListener::TSocketListener(TSocketHandle Socket)
    : FSocket(Socket), FAcceptEvent(::WSACreateEvent()),
      FCloseEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  // Also makes the listener non-blocking: a connection that goes again
  // before accept() takes it leaves accept() failing, not blocked.
  if (FAcceptEvent)
    ::WSAEventSelect(ToSocket(FSocket), static_cast<HANDLE>(FAcceptEvent), FD_ACCEPT);
}

TSocketListener::~TSocketListener() {
  ::closesocket(ToSocket(FSocket));
  for (void* event : {FAcceptEvent, FCloseEvent})
    if (event)
      ::CloseHandle(static_cast<HANDLE>(event));
}

TSocketHandle TSocketListener::Accept(std::error_code& Error) {
  Error.clear();
  const SOCKET listener = ToSocket(FSocket);
  for (;;) {
    if (FClosed.load() || !FAcceptEvent || !FCloseEvent) {
      Error = std::make_error_code(std::errc::operation_canceled);
      return InvalidSocketHandle;
    }
    SOCKET client = ::accept(listener, nullptr, nullptr);
    if (client == INVALID_SOCKET) {
      const int code = ::WSAGetLastError();
      if (code == WSAEWOULDBLOCK || code == WSAECONNRESET || code == WSAEINTR) {
        // Nothing waiting: the event is set again when a connection comes
        // (FD_ACCEPT is re-enabled by the accept() call).
        HANDLE events[2] = {static_cast<HANDLE>(FAcceptEvent), static_cast<HANDLE>(FCloseEvent)};
        ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
        ::WSAResetEvent(static_cast<HANDLE>(FAcceptEvent));
        continue;
      }
      // Out of resources: wait a little, or for Close, so that a caller
      // that goes on does not spin.
      ::WaitForSingleObject(static_cast<HANDLE>(FCloseEvent), 100);
      Error = {code, std::system_category()};
      return InvalidSocketHandle;
    }
    // The accepted socket takes over the listener's event selection and
    // with it non-blocking mode: TSocketStream wants a plain blocking one.
    ::WSAEventSelect(client, nullptr, 0);
    u_long blocking = 0;
    ::ioctlsocket(client, FIONBIO, &blocking);
    ::SetHandleInformation(reinterpret_cast<HANDLE>(client), HANDLE_FLAG_INHERIT, 0);
    const BOOL noDelay = TRUE;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                 sizeof noDelay);
    return static_cast<TSocketHandle>(client);
  }
}

void TSocketListener::Close() noexcept {
  if (!FClosed.exchange(true) && FCloseEvent)
    ::SetEvent(static_cast<HANDLE>(FCloseEvent));
}

uint16_t TSocketListener::Port() const noexcept {
  return SocketEnds(FSocket).LocalPort;
}

std::error_code SetSocketKeepAlive(TSocketHandle Socket, const TKeepAlive& KeepAlive) {
  const SOCKET socket = ToSocket(Socket);
  tcp_keepalive values{};
  values.onoff = 1;
  values.keepalivetime = static_cast<ULONG>(KeepAlive.Idle.count() * 1000);
  values.keepaliveinterval = static_cast<ULONG>(KeepAlive.Interval.count() * 1000);
  DWORD returned = 0;
  if (::WSAIoctl(socket, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
                 nullptr) != 0)
    return LastError();
#ifdef TCP_KEEPCNT
  // Windows 10 1703 and later take a count; older systems probe ten times,
  // which a failure here leaves as it is.
  const DWORD count = static_cast<DWORD>(KeepAlive.Count);
  ::setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&count),
               sizeof count);
#endif
  return {};
}

std::error_code ConnectSocket(const void* Address, std::size_t Size,
                              TSocketClock::time_point Deadline, TSocketHandle& Socket) {
  StartWinsock();
  Socket = InvalidSocketHandle;
  const auto* address = static_cast<const sockaddr*>(Address);
  const SOCKET socket = NewSocket(address->sa_family);
  if (socket == INVALID_SOCKET)
    return LastError();
  std::error_code error;
  u_long nonBlocking = 1;
  if (::ioctlsocket(socket, FIONBIO, &nonBlocking) != 0) {
    error = LastError();
  } else if (::connect(socket, address, static_cast<int>(Size)) != 0) {
    error = LastError();
    if (error.value() == WSAEWOULDBLOCK) {
      // WSAPoll does not report a refused connect on older systems; select
      // does, through the exception set.
      fd_set writeSet;
      fd_set errorSet;
      FD_ZERO(&writeSet);
      FD_ZERO(&errorSet);
      FD_SET(socket, &writeSet);
      FD_SET(socket, &errorSet);
      const DWORD wait = WaitTimeout(Deadline);
      timeval timeout{static_cast<long>(wait / 1000), static_cast<long>(wait % 1000 * 1000)};
      const int ready = ::select(0, nullptr, &writeSet, &errorSet, &timeout);
      if (ready == 0) {
        error = TimedOut();
      } else if (ready < 0) {
        error = LastError();
      } else {
        int value = 0;
        int length = sizeof value;
        error = ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&value),
                             &length) != 0
                    ? LastError()
                    : std::error_code(value, std::system_category());
      }
    }
  }
  u_long blocking = 0;
  if (!error && ::ioctlsocket(socket, FIONBIO, &blocking) != 0)
    error = LastError();
  if (!error) {
    const BOOL noDelay = TRUE;
    if (::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                     sizeof noDelay) != 0)
      error = LastError();
  }
  if (error) {
    ::closesocket(socket);
    return error;
  }
  Socket = static_cast<TSocketHandle>(socket);
  return {};
}

TSocketStream::TSocketStream(TSocketHandle Socket)
    : FSocket(Socket), FReadEvent(::WSACreateEvent()), FWriteEvent(::WSACreateEvent()),
      FShutdownEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

TSocketStream::~TSocketStream() {
  ::closesocket(ToSocket(FSocket));
  for (void* event : {FReadEvent, FWriteEvent, FShutdownEvent})
    if (event)
      ::CloseHandle(static_cast<HANDLE>(event));
}

std::size_t TSocketStream::Receive(char* Buffer, std::size_t Size,
                                   TSocketClock::time_point Deadline, std::error_code& Error) {
  Error.clear();
  if (FShutDown.load())
    return 0;
  const SOCKET socket = ToSocket(FSocket);
  WSABUF buffer{static_cast<ULONG>(std::min<std::size_t>(Size, INT_MAX)), Buffer};
  WSAOVERLAPPED overlapped{};
  overlapped.hEvent = static_cast<HANDLE>(FReadEvent);
  ::WSAResetEvent(overlapped.hEvent);
  DWORD count = 0;
  DWORD flags = 0;
  if (::WSARecv(socket, &buffer, 1, &count, &flags, &overlapped, nullptr) == 0)
    return count;
  if (::WSAGetLastError() != WSA_IO_PENDING)
    return 0;
  std::error_code error;
  count = static_cast<DWORD>(
      FinishOverlapped(socket, overlapped, static_cast<HANDLE>(FShutdownEvent), Deadline, error));
  if (count == 0 && error == std::errc::timed_out)
    Error = error;
  return count;
}

std::error_code TSocketStream::Send(const char* Data, std::size_t Size,
                                    TSocketClock::time_point Deadline) {
  const SOCKET socket = ToSocket(FSocket);
  while (Size > 0) {
    if (FShutDown.load())
      return std::make_error_code(std::errc::not_connected);
    WSABUF buffer{static_cast<ULONG>(std::min<std::size_t>(Size, INT_MAX)),
                  const_cast<char*>(Data)};
    WSAOVERLAPPED overlapped{};
    overlapped.hEvent = static_cast<HANDLE>(FWriteEvent);
    ::WSAResetEvent(overlapped.hEvent);
    DWORD count = 0;
    std::error_code error;
    if (::WSASend(socket, &buffer, 1, &count, 0, &overlapped, nullptr) != 0) {
      if (::WSAGetLastError() != WSA_IO_PENDING)
        return LastError();
      count = static_cast<DWORD>(FinishOverlapped(
          socket, overlapped, static_cast<HANDLE>(FShutdownEvent), Deadline, error));
    }
    if (count == 0)
      return error ? error : std::make_error_code(std::errc::connection_reset);
    Data += count;
    Size -= count;
  }
  return {};
}

bool TSocketStream::PeerConnected() const noexcept {
  if (FShutDown.load())
    return false;
  const SOCKET socket = ToSocket(FSocket);
  WSAPOLLFD entry{socket, POLLRDNORM, 0};
  const int ready = ::WSAPoll(&entry, 1, 0);
  if (ready < 0)
    return false;
  if (ready == 0 || (entry.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0)
    return true;
  // Closed or failed: still connected while sent bytes remain unread.
  u_long pending = 0;
  return ::ioctlsocket(socket, FIONREAD, &pending) == 0 && pending > 0;
}

void TSocketStream::Shutdown() noexcept {
  if (FShutDown.exchange(true))
    return;
  ::SetEvent(static_cast<HANDLE>(FShutdownEvent));
  ::shutdown(ToSocket(FSocket), SD_BOTH);
}

void TSocketStream::FinishSending() noexcept {
  if (!FShutDown.load())
    ::shutdown(ToSocket(FSocket), SD_SEND);
}

} // namespace trellink
