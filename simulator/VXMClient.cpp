// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "VXMClient.h"

#include <asio.hpp>

#include "foundation/TCPConnection.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#endif

namespace trellink {

namespace {

using TClock = std::chrono::steady_clock;
constexpr TClock::time_point NoDeadline = TClock::time_point::max();

// Buffers that a very long line left behind are given back once they exceed
// this size, so that one large line does not pin megabytes for the
// connection's lifetime.
constexpr std::size_t KeptBufferCapacity = 65536;

// The operating system's socket handle: on Windows, Asio's native handle type
// is a wrapper class of its own for each protocol.
#ifdef _WIN32
using TNativeSocket = SOCKET;
#else
using TNativeSocket = int;
#endif

#ifdef _WIN32
constexpr short PollIn = POLLRDNORM;

int PollSocket(TNativeSocket Socket, short Events, int Milliseconds) {
  WSAPOLLFD entry{};
  entry.fd = Socket;
  entry.events = Events;
  return ::WSAPoll(&entry, 1, Milliseconds);
}

std::error_code LastSocketError() {
  return {::WSAGetLastError(), std::system_category()};
}

bool IsTransientError(const std::error_code& Error) {
  return Error.value() == WSAEWOULDBLOCK || Error.value() == WSAEINTR;
}

#else
constexpr short PollIn = POLLIN;

int PollSocket(TNativeSocket Socket, short Events, int Milliseconds) {
  pollfd entry{};
  entry.fd = Socket;
  entry.events = Events;
  return ::poll(&entry, 1, Milliseconds);
}

std::error_code LastSocketError() {
  return {errno, std::system_category()};
}

bool IsTransientError(const std::error_code& Error) {
  return Error.value() == EAGAIN || Error.value() == EWOULDBLOCK || Error.value() == EINTR;
}

#endif

// Waits until Socket is ready for Events or Deadline has passed; false on the
// deadline.
bool WaitForSocket(TNativeSocket Socket, short Events, TClock::time_point Deadline) {
  for (;;) {
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(Deadline - TClock::now());
    const int result =
        PollSocket(Socket, Events, static_cast<int>(std::max<int64_t>(remaining.count(), 0)));
    if (result > 0)
      return true;
    if (result < 0) {
      const std::error_code error = LastSocketError();
      if (!IsTransientError(error))
        throw std::system_error(error, "poll");
    }
    if (TClock::now() >= Deadline)
      return false;
  }
}

bool IsWouldBlock(const asio::error_code& Error) {
  return Error == asio::error::would_block || Error == asio::error::try_again ||
         Error == asio::error::interrupted;
}

bool ParseInt32(std::string_view Text, int32_t& Value) {
  const char* first = Text.data();
  const char* last = first + Text.size();
  if (first != last && *first == '+') {
    ++first;
    if (first != last && *first == '-')
      return false;
  }
  const auto [end, error] = std::from_chars(first, last, Value);
  return error == std::errc() && end == last;
}

bool SameTextIgnoringCase(std::string_view A, std::string_view B) {
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

void CheckCommandLine(std::string_view Text) {
  if (Text.find('\n') != std::string_view::npos)
    throw EVXMInvalidCommand();
}

void ReleaseIfLarge(std::string& Buffer) {
  if (Buffer.capacity() > KeptBufferCapacity)
    std::string().swap(Buffer);
}

} // namespace

// ---------------------------------------------------------------------------
// Field splitting

void SplitFields(std::string_view Line, std::vector<std::string>& Fields) {
  std::size_t count = 0;
  auto put = [&](std::string_view piece) {
    if (count < Fields.size())
      Fields[count].assign(piece);
    else
      Fields.emplace_back(piece);
    ++count;
  };
  std::size_t start = 0;
  for (std::size_t sep = Line.find(';'); sep != std::string_view::npos;
       sep = Line.find(';', start)) {
    put(Line.substr(start, sep - start));
    start = sep + 1;
  }
  if (start < Line.size())
    put(Line.substr(start));
  Fields.resize(count);
}

std::vector<std::string> SplitFields(std::string_view Line) {
  std::vector<std::string> fields;
  SplitFields(Line, fields);
  return fields;
}

bool ParseEventLine(std::string_view Line, TVXMEvent& Event) {
  if (Line.empty())
    return false;
  const std::size_t sep = Line.find(';');
  if (!ParseInt32(Line.substr(0, sep), Event.ID))
    return false;
  if (sep == std::string_view::npos)
    Event.Params.clear();
  else
    SplitFields(Line.substr(sep + 1), Event.Params);
  return true;
}

// ---------------------------------------------------------------------------
// Line reader

TVXMLineReader::TVXMLineReader(TVXMByteSource& Source, std::size_t MaxLineLength,
                               std::size_t BufferSize)
    : FSource(Source), FMaxLineLength(MaxLineLength),
      FBufferSize(std::max<std::size_t>(BufferSize, 1)), FBuffer(new char[FBufferSize]) {}

void TVXMLineReader::ReadLine(std::string& Line) {
  Line.clear();
  for (;;) {
    if (FPos == FEnd) {
      FPos = 0;
      FEnd = FSource.Receive(FBuffer.get(), FBufferSize);
      if (FEnd == 0)
        throw EVXMConnectionClosed();
    }
    const char* start = FBuffer.get() + FPos;
    const std::size_t available = FEnd - FPos;
    const char* lineFeed = static_cast<const char*>(std::memchr(start, '\n', available));
    const std::size_t length = lineFeed ? static_cast<std::size_t>(lineFeed - start) : available;
    if (length > FMaxLineLength - Line.size())
      throw EVXMLineTooLong();
    Line.append(start, length);
    if (lineFeed) {
      FPos += length + 1;
      if (!Line.empty() && Line.back() == '\r')
        Line.pop_back();
      return;
    }
    FPos = FEnd;
  }
}

// ---------------------------------------------------------------------------
// Channel: one TCP connection with its line reader.
//
// Shutdown may be called from any thread while another reads or writes; the
// socket itself is closed only when the channel is destroyed, after its
// reader has stopped.

class TVXMChannel : public TVXMByteSource {
 public:
  TVXMChannel(const std::string& Host, uint16_t Port, std::chrono::milliseconds ConnectTimeout)
      : FConnection(Connect(Host, Port, ConnectTimeout)), FReader(*this) {}

  TVXMChannel(const TVXMChannel&) = delete;
  TVXMChannel& operator=(const TVXMChannel&) = delete;

  TVXMLineReader& Reader() { return FReader; }

  // Reads after this time fail with "Read timed out."; only the reading
  // thread sets it.
  void SetReadDeadline(TClock::time_point Deadline) { FReadDeadline = Deadline; }

  std::size_t Receive(char* Buffer, std::size_t Size) override {
    try {
      return FConnection.Read(Buffer, Size, FReadDeadline);
    } catch (const std::system_error& error) {
      if (error.code() == std::errc::timed_out)
        throw EVXMTimeout("Read timed out.");
      throw;
    }
  }

  void Send(const char* Data, std::size_t Size, std::chrono::milliseconds Timeout) {
    if (FConnection.IsShutDown())
      throw EVXMConnectionClosed();
    try {
      FConnection.Write(Data, Size, Timeout);
    } catch (const std::system_error& error) {
      if (error.code() == std::errc::timed_out)
        throw EVXMTimeout("Write timed out.");
      throw;
    }
  }

  bool PeerConnected() const noexcept { return FConnection.Connected(); }

  // Ends the channel for both directions and releases a thread waiting on it.
  void Shutdown() noexcept { FConnection.Shutdown(); }

 private:
  static TTCPConnection Connect(const std::string& Host, uint16_t Port,
                                std::chrono::milliseconds Timeout);

  TTCPConnection FConnection;
  TClock::time_point FReadDeadline = NoDeadline;
  TVXMLineReader FReader;
};

TTCPConnection TVXMChannel::Connect(const std::string& Host, uint16_t Port,
                                    std::chrono::milliseconds Timeout) {
  try {
    return TTCPConnection(Host, Port, Timeout);
  } catch (const std::system_error& error) {
    if (error.code() == std::errc::timed_out)
      throw EVXMTimeout("Connect timed out.");
    throw;
  }
}

// ---------------------------------------------------------------------------
// Event thread

TVXMEventThread::TVXMEventThread(TVXMChannel& EventClient, TVXMEventProc OnEventReceived,
                                 TProcEvent OnChannelLost)
    : FEventClient(EventClient), FOnEventReceived(OnEventReceived), FOnChannelLost(OnChannelLost),
      FThread(&TVXMEventThread::Execute, this) {}

TVXMEventThread::~TVXMEventThread() {
  FTerminated.store(true);
  FEventClient.Shutdown();
  if (FThread.joinable())
    FThread.join();
}

void TVXMEventThread::Execute() {
  try {
    TVXMLineReader& reader = FEventClient.Reader();
    std::string line;
    TVXMEvent event;
    while (!FTerminated.load()) {
      reader.ReadLine(line);
      try {
        if (ParseEventLine(line, event))
          FOnEventReceived(this, event);
      } catch (...) {
        // A bad event or a failing handler costs that event only.
      }
      if (line.capacity() > KeptBufferCapacity) {
        std::string().swap(line);
        event = TVXMEvent();
      }
    }
  } catch (...) {
    // The channel closed or broke, or a line was too long: the run ends.
  }
  // Events no longer arrive: unless the owner is closing the client anyway,
  // that is a lost connection, and it must show as one.
  if (!FTerminated.load() && FOnChannelLost)
    FOnChannelLost();
}

// ---------------------------------------------------------------------------
// Client

TVXMClient::TVXMClient(const std::string& Host, uint16_t CommandPort, uint16_t EventPort,
                       TVXMEventProc OnEventReceived, const TVXMTimeouts& Timeouts)
    : FHost(Host), FCommandPort(CommandPort), FEventPort(EventPort), FTimeouts(Timeouts),
      FOnEventReceived(OnEventReceived) {
  // A failure below leaves the members to close what was opened already.
  if (CommandPort != 0)
    FCommandClient = std::make_unique<TVXMChannel>(Host, CommandPort, Timeouts.Connect);
  if (EventPort != 0) {
    FEventClient = std::make_unique<TVXMChannel>(Host, EventPort, Timeouts.Connect);
    FEventListener = std::make_unique<TVXMEventThread>(
        *FEventClient, TVXMEventProc::Bind<&TVXMClient::DoEventReceived>(this),
        TProcEvent::Bind<&TVXMClient::CloseChannels>(this));
  }
}

TVXMClient::~TVXMClient() {
  if (FCommandClient)
    FCommandClient->Shutdown();
  if (FEventClient)
    FEventClient->Shutdown();
  FEventListener.reset();
  FEventClient.reset();
  FCommandClient.reset();
}

// No lock: the channels are fixed for the client's life and answer from any
// thread, so the check never waits behind a command exchange.
bool TVXMClient::Connected() const {
  if (!FCommandClient && !FEventClient)
    return false;
  return (!FCommandClient || FCommandClient->PeerConnected()) &&
         (!FEventClient || FEventClient->PeerConnected());
}

void TVXMClient::DoEventReceived(TObject* /*Sender*/, const TVXMEvent& Event) {
  if (FOnEventReceived)
    FOnEventReceived(this, Event);
}

void TVXMClient::ReadReply(std::string& Line) {
  FCommandClient->SetReadDeadline(TClock::now() + FTimeouts.Reply);
  FCommandClient->Reader().ReadLine(Line);
}

void TVXMClient::CloseChannels() {
  if (FCommandClient)
    FCommandClient->Shutdown();
  if (FEventClient)
    FEventClient->Shutdown();
}

std::string TVXMClient::SendCommand(const std::string& Text) {
  if (!FCommandClient)
    throw EVXMInvalidCall();
  CheckCommandLine(Text);
  std::lock_guard guard(FLock);
  FWriteBuffer.assign(Text).append("\r\n");
  std::string reply;
  try {
    FCommandClient->Send(FWriteBuffer.data(), FWriteBuffer.size(), FTimeouts.Write);
    ReleaseIfLarge(FWriteBuffer);
    ReadReply(reply);
  } catch (...) {
    ReleaseIfLarge(FWriteBuffer);
    CloseChannels();
    throw;
  }
  return reply;
}

std::vector<std::string> TVXMClient::SendCommand(int32_t ID, std::span<const std::string> Params) {
  std::vector<std::string> fields;
  SplitFields(SendCommand(FormatCommand(ID, Params)), fields);
  if (fields.empty())
    throw EVXMInvalidResponse();
  return fields;
}

std::vector<std::string> TVXMClient::SendCommand(int32_t ID,
                                                 std::initializer_list<std::string_view> Params) {
  std::vector<std::string> fields;
  SplitFields(SendCommand(FormatCommand(ID, Params)), fields);
  if (fields.empty())
    throw EVXMInvalidResponse();
  return fields;
}

std::vector<std::string> TVXMClient::SendCommands(const std::vector<std::string>& Text) {
  if (!FCommandClient)
    throw EVXMInvalidCall();
  for (const std::string& line : Text)
    CheckCommandLine(line);
  std::lock_guard guard(FLock);
  FWriteBuffer.assign("10\r\n");
  for (const std::string& line : Text)
    FWriteBuffer.append(line).append("\r\n");
  FWriteBuffer.append("11\r\n");
  std::vector<std::string> results;
  try {
    FCommandClient->Send(FWriteBuffer.data(), FWriteBuffer.size(), FTimeouts.Write);
    ReleaseIfLarge(FWriteBuffer);
    std::string discarded;
    ReadReply(discarded);
    results.resize(Text.size());
    for (std::string& result : results)
      ReadReply(result);
    ReadReply(discarded);
  } catch (...) {
    ReleaseIfLarge(FWriteBuffer);
    CloseChannels();
    throw;
  }
  return results;
}

std::string TVXMClient::FindHost(uint16_t Port, const std::string& BroadcastAddress,
                                 std::chrono::milliseconds Timeout) {
  asio::io_context io;
  asio::ip::udp::socket socket(io, asio::ip::udp::v4());
  socket.set_option(asio::socket_base::broadcast(true));
  const asio::ip::udp::endpoint target(asio::ip::make_address_v4(BroadcastAddress), Port);
  socket.send_to(asio::buffer(VXMDiscoveryMarker.data(), VXMDiscoveryMarker.size()), target);
  socket.non_blocking(true);

  const TClock::time_point deadline = TClock::now() + Timeout;
  // Room for one byte more than the marker: a longer answer cannot match.
  char answer[VXMDiscoveryMarker.size() + 1];
  for (;;) {
    if (!WaitForSocket(socket.native_handle(), PollIn, deadline))
      return {};
    asio::ip::udp::endpoint sender;
    asio::error_code error;
    const std::size_t count = socket.receive_from(asio::buffer(answer), sender, 0, error);
    if (IsWouldBlock(error))
      continue;
    // Some systems report an earlier datagram that no port took as an error
    // on the next receive; that is no answer, so the wait goes on.
    if (error == asio::error::connection_refused || error == asio::error::connection_reset)
      continue;
    if (error == asio::error::message_size)
      return {};
    if (error)
      throw std::system_error(error, "receive");
    if (SameTextIgnoringCase(std::string_view(answer, count), VXMDiscoveryMarker))
      return sender.address().to_string();
    return {};
  }
}

} // namespace trellink
