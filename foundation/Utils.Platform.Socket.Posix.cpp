// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// TCP sockets on Linux and other POSIX systems. A blocked recv() is released
// by shutdown() from another thread, so reads block in the kernel without any
// polling; writes are non-blocking per call and wait in poll() for room.
#include "Utils.Platform.Socket.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace trellink {

namespace {

int ToFd(TSocketHandle Socket) {
  return static_cast<int>(Socket);
}

std::error_code LastError() {
  return {errno, std::system_category()};
}

std::error_code TimedOut() {
  return std::make_error_code(std::errc::timed_out);
}

// Milliseconds until Deadline for poll(): -1 for none, 0 once it has passed.
int PollTimeout(TSocketClock::time_point Deadline) {
  if (Deadline == NoSocketDeadline)
    return -1;
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(Deadline - TSocketClock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

// Waits for Events; false when Deadline passed first. Errors and hang-ups
// count as ready: the next socket call reports them.
bool WaitFor(int Fd, short Events, TSocketClock::time_point Deadline) {
  for (;;) {
    pollfd entry{Fd, Events, 0};
    const int timeout = PollTimeout(Deadline);
    const int result = ::poll(&entry, 1, timeout);
    if (result > 0)
      return true;
    if (result == 0 && timeout == 0)
      return false;
    if (result < 0 && errno != EINTR)
      return true;
  }
}

template <typename T> std::error_code SetOption(int Fd, int Level, int Name, T Value) {
  if (::setsockopt(Fd, Level, Name, &Value, sizeof Value) != 0)
    return LastError();
  return {};
}

[[maybe_unused]] void SetCloseOnExec(int Fd) {
  ::fcntl(Fd, F_SETFD, ::fcntl(Fd, F_GETFD) | FD_CLOEXEC);
}

int NewSocket(int Family) {
#ifdef SOCK_CLOEXEC
  return ::socket(Family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
#else
  const int fd = ::socket(Family, SOCK_STREAM, IPPROTO_TCP);
  if (fd >= 0)
    SetCloseOnExec(fd);
  return fd;
#endif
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
  Socket = InvalidSocketHandle;
  sockaddr_storage address{};
  socklen_t size = 0;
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
  const int fd = NewSocket(address.ss_family);
  if (fd < 0)
    return LastError();
  std::error_code error = SetOption(fd, SOL_SOCKET, SO_REUSEADDR, 1);
  if (!error && address.ss_family == AF_INET6)
    error = SetOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 1);
  if (!error && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0)
    error = LastError();
  if (!error && ::listen(fd, SOMAXCONN) != 0)
    error = LastError();
  // Accept waits in poll(); a connection that goes again before accept()
  // takes it must not leave accept() blocked.
  const int flags = error ? 0 : ::fcntl(fd, F_GETFL);
  if (!error && (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0))
    error = LastError();
  if (error) {
    ::close(fd);
    return error;
  }
  Socket = static_cast<TSocketHandle>(fd);
  return {};
}

TSocketEnds SocketEnds(TSocketHandle Socket) {
  TSocketEnds ends;
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (::getpeername(ToFd(Socket), reinterpret_cast<sockaddr*>(&address), &size) == 0)
    Describe(address, ends.PeerAddress, ends.PeerPort);
  address = {};
  size = sizeof address;
  if (::getsockname(ToFd(Socket), reinterpret_cast<sockaddr*>(&address), &size) == 0)
    Describe(address, ends.LocalAddress, ends.LocalPort);
  return ends;
}

TSocketListener::TSocketListener(TSocketHandle Socket) : FSocket(Socket) {
  int fds[2];
#ifdef __linux__
  const bool made = ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0;
#else
  const bool made = ::pipe(fds) == 0;
  if (made)
    for (int fd : fds) {
      SetCloseOnExec(fd);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
#endif
  if (made) {
    FWakeRead = fds[0];
    FWakeWrite = fds[1];
  }
}

TSocketListener::~TSocketListener() {
  ::close(ToFd(FSocket));
  if (FWakeRead >= 0)
    ::close(FWakeRead);
  if (FWakeWrite >= 0)
    ::close(FWakeWrite);
}

TSocketHandle TSocketListener::Accept(std::error_code& Error) {
  Error.clear();
  const int fd = ToFd(FSocket);
  for (;;) {
    if (FClosed.load() || FWakeRead < 0) {
      Error = std::make_error_code(std::errc::operation_canceled);
      return InvalidSocketHandle;
    }
    pollfd entries[2] = {{fd, POLLIN, 0}, {FWakeRead, POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      Error = LastError();
      return InvalidSocketHandle;
    }
    if (entries[1].revents != 0)
      continue; // Close was called: the check above ends it
    if (entries[0].revents == 0)
      continue;
#ifdef SOCK_CLOEXEC
    const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
#else
    const int client = ::accept(fd, nullptr, nullptr);
    if (client >= 0)
      SetCloseOnExec(client);
#endif
    if (client < 0) {
      const int code = errno;
      // Gone before it was taken, or nothing there after all.
      if (code == EINTR || code == EAGAIN || code == EWOULDBLOCK || code == ECONNABORTED ||
          code == EPROTO)
        continue;
      // Out of descriptors or memory: the connection stays queued, and
      // poll() would report it at once again. Wait a little, or for Close.
      pollfd wake{FWakeRead, POLLIN, 0};
      ::poll(&wake, 1, 100);
      Error = {code, std::system_category()};
      return InvalidSocketHandle;
    }
    // An accepted socket may inherit O_NONBLOCK on some systems: it blocks.
    const int flags = ::fcntl(client, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0)
      ::fcntl(client, F_SETFL, flags & ~O_NONBLOCK);
    SetOption(client, IPPROTO_TCP, TCP_NODELAY, 1);
    return static_cast<TSocketHandle>(client);
  }
}

void TSocketListener::Close() noexcept {
  if (FClosed.exchange(true) || FWakeWrite < 0)
    return;
  const char byte = 0;
  // The pipe is empty until now: the byte fits.
  while (::write(FWakeWrite, &byte, 1) < 0 && errno == EINTR) {
  }
}

uint16_t TSocketListener::Port() const noexcept {
  return SocketEnds(FSocket).LocalPort;
}

std::error_code SetSocketKeepAlive(TSocketHandle Socket, const TKeepAlive& KeepAlive) {
  const int fd = ToFd(Socket);
  const int idle = static_cast<int>(KeepAlive.Idle.count());
  const int interval = static_cast<int>(KeepAlive.Interval.count());
  std::error_code error = SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
#ifdef TCP_KEEPIDLE
  if (!error)
    error = SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, idle);
#elif defined(TCP_KEEPALIVE)
  if (!error)
    error = SetOption(fd, IPPROTO_TCP, TCP_KEEPALIVE, idle);
#endif
#ifdef TCP_KEEPINTVL
  if (!error)
    error = SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, interval);
#endif
#ifdef TCP_KEEPCNT
  if (!error)
    error = SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, KeepAlive.Count);
#endif
#ifdef TCP_USER_TIMEOUT
  // Keep-alive probes only run while nothing is unacknowledged; data sent to
  // a vanished peer would otherwise be retransmitted for a quarter of an hour.
  if (!error) {
    const auto limit =
        std::chrono::milliseconds(KeepAlive.Idle + KeepAlive.Count * KeepAlive.Interval);
    error = SetOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, static_cast<unsigned>(limit.count()));
  }
#endif
  return error;
}

std::error_code ConnectSocket(const void* Address, std::size_t Size,
                              TSocketClock::time_point Deadline, TSocketHandle& Socket) {
  Socket = InvalidSocketHandle;
  const auto* address = static_cast<const sockaddr*>(Address);
#ifdef SOCK_CLOEXEC
  const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
#else
  const int fd = ::socket(address->sa_family, SOCK_STREAM, IPPROTO_TCP);
  if (fd >= 0)
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#endif
  if (fd < 0)
    return LastError();
  const int flags = ::fcntl(fd, F_GETFL);
  std::error_code error;
  // Connect without blocking and wait for the outcome here: a blocking
  // connect lasts as long as the system keeps retrying.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    error = LastError();
  } else if (::connect(fd, address, static_cast<socklen_t>(Size)) != 0) {
    error = LastError();
    // An interrupted connect goes on in the background, like a pending one.
    if (error.value() == EINPROGRESS || error.value() == EINTR) {
      if (!WaitFor(fd, POLLOUT, Deadline)) {
        error = TimedOut();
      } else {
        int value = 0;
        socklen_t length = sizeof value;
        error = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &value, &length) != 0
                    ? LastError()
                    : std::error_code(value, std::system_category());
      }
    }
  }
  if (!error && ::fcntl(fd, F_SETFL, flags) != 0)
    error = LastError();
  if (!error)
    error = SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
  if (error) {
    ::close(fd);
    return error;
  }
  Socket = static_cast<TSocketHandle>(fd);
  return {};
}

TSocketStream::TSocketStream(TSocketHandle Socket) : FSocket(Socket) {}

TSocketStream::~TSocketStream() {
  ::close(ToFd(FSocket));
}

std::size_t TSocketStream::Receive(char* Buffer, std::size_t Size,
                                   TSocketClock::time_point Deadline, std::error_code& Error) {
  Error.clear();
  const int fd = ToFd(FSocket);
  for (;;) {
    if (FShutDown.load())
      return 0;
    int flags = 0;
    if (Deadline != NoSocketDeadline) {
      if (!WaitFor(fd, POLLIN, Deadline)) {
        Error = TimedOut();
        return 0;
      }
      flags = MSG_DONTWAIT;
    }
    const ssize_t count = ::recv(fd, Buffer, Size, flags);
    if (count > 0)
      return static_cast<std::size_t>(count);
    if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
      continue;
    return 0;
  }
}

std::error_code TSocketStream::Send(const char* Data, std::size_t Size,
                                    TSocketClock::time_point Deadline) {
  const int fd = ToFd(FSocket);
  // Non-blocking for this call only, so that a blocking read on the same
  // socket is not disturbed.
  int flags = MSG_DONTWAIT;
#ifdef MSG_NOSIGNAL
  flags |= MSG_NOSIGNAL;
#endif
  while (Size > 0) {
    if (FShutDown.load())
      return std::make_error_code(std::errc::not_connected);
    const ssize_t count = ::send(fd, Data, Size, flags);
    if (count > 0) {
      Data += count;
      Size -= static_cast<std::size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd, POLLOUT, Deadline))
        return TimedOut();
      continue;
    }
    return count < 0 ? LastError() : std::make_error_code(std::errc::connection_reset);
  }
  return {};
}

bool TSocketStream::PeerConnected() const noexcept {
  if (FShutDown.load())
    return false;
  const int fd = ToFd(FSocket);
  pollfd entry{fd, POLLIN, 0};
  const int ready = ::poll(&entry, 1, 0);
  if (ready == 0)
    return true;
  if (ready < 0)
    return errno == EINTR;
  // Readable: data waiting, or the peer closed, or an error. The flags act on
  // this call only, so a read blocked on the same socket is undisturbed.
  char byte;
  const ssize_t count = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (count > 0)
    return true;
  if (count == 0)
    return false;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

void TSocketStream::Shutdown() noexcept {
  if (!FShutDown.exchange(true))
    ::shutdown(ToFd(FSocket), SHUT_RDWR);
}

void TSocketStream::FinishSending() noexcept {
  if (!FShutDown.load())
    ::shutdown(ToFd(FSocket), SHUT_WR);
}

} // namespace trellink
