#include "rocrail/RCPClient.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <system_error>

#include <asio.hpp>

#ifndef _WIN32
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#endif

namespace trellink {

namespace {

constexpr std::string_view HeaderEndTag = "</xmlh>";
constexpr std::string_view Declaration = "<?xml";
// The declaration's name and the white space that must follow it.
constexpr size_t DeclarationSize = Declaration.size() + 1;

// The read buffer holds any header within the bound plus a chunk read, and
// payloads up to SmallPayloadSize are parsed right inside it, without a copy.
constexpr size_t ReadBufferSize = 2 * RCPMaxHeaderSize;
constexpr size_t MinReadSize = 16 * 1024;
constexpr size_t SmallPayloadSize = RCPMaxHeaderSize;
// Larger payloads grow by at most this much (or by what already arrived) per
// read, so memory follows the bytes received, not the size announced.
constexpr size_t PayloadChunkSize = 1024 * 1024;

size_t FindText(const char* Data, size_t From, size_t To, std::string_view Text) {
  const std::string_view view(Data + From, To - From);
  const size_t pos = view.find(Text);
  return pos == std::string_view::npos ? std::string_view::npos : From + pos;
}

// "<?xml" followed by white space: an XML declaration, not a processing
// instruction whose name merely begins with "xml".
bool IsDeclarationAt(const char* Data, size_t Pos, size_t To) {
  if (To - Pos < DeclarationSize)
    return false;
  const char next = Data[Pos + Declaration.size()];
  return std::memcmp(Data + Pos, Declaration.data(), Declaration.size()) == 0 &&
         (next == ' ' || next == '\t' || next == '\r' || next == '\n');
}

size_t FindDeclaration(const char* Data, size_t From, size_t To) {
  for (size_t pos = FindText(Data, From, To, Declaration); pos != std::string_view::npos;
       pos = FindText(Data, pos + 1, To, Declaration)) {
    if (IsDeclarationAt(Data, pos, To))
      return pos;
  }
  return std::string_view::npos;
}

size_t FindLastDeclaration(const char* Data, size_t From, size_t To) {
  const std::string_view view(Data + From, To - From);
  for (size_t pos = view.rfind(Declaration); pos != std::string_view::npos;
       pos = pos == 0 ? std::string_view::npos : view.rfind(Declaration, pos - 1)) {
    if (IsDeclarationAt(Data, From + pos, To))
      return From + pos;
  }
  return std::string_view::npos;
}

} // namespace

std::string RCPFormatHeader(size_t PayloadSize) {
  char digits[24];
  const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), PayloadSize);
  (void)ec;
  std::string header;
  header.reserve(80);
  header += R"(<?xml version="1.0" encoding="UTF-8"?><xmlh><xml size=")";
  header.append(digits, end);
  header += R"("/></xmlh>)";
  return header;
}

// ---------------------------------------------------------------------------
// TRCPStreamReader

TRCPStreamReader::TRCPStreamReader(TReadProc Read)
    : FRead(std::move(Read)), FBuffer(std::make_unique_for_overwrite<char[]>(ReadBufferSize)) {}

TRCPStreamReader::~TRCPStreamReader() = default;

// Makes room for at least MinFree bytes after FEnd and reads once. False when
// the stream has ended.
bool TRCPStreamReader::Fill(size_t MinFree) {
  if (FBegin == FEnd) {
    FScanFrom -= std::min(FScanFrom, FBegin);
    FBegin = FEnd = 0;
  } else if (ReadBufferSize - FEnd < MinFree) {
    std::memmove(FBuffer.get(), FBuffer.get() + FBegin, FEnd - FBegin);
    FScanFrom -= std::min(FScanFrom, FBegin);
    FEnd -= FBegin;
    FBegin = 0;
  }
  const size_t count = FRead(FBuffer.get() + FEnd, ReadBufferSize - FEnd);
  FEnd += std::min(count, ReadBufferSize - FEnd);
  return count > 0;
}

// Discards bytes up to the next XML declaration.
bool TRCPStreamReader::SkipToDeclaration() {
  for (;;) {
    const size_t pos = FindDeclaration(FBuffer.get(), FBegin, FEnd);
    if (pos != std::string_view::npos) {
      FBegin = pos;
      // Where the end tag was looked for already, it is not.
      FScanFrom = std::max(FScanFrom, pos);
      FResync = false;
      return true;
    }
    // Keep a tail that may be the start of a declaration.
    FBegin = std::max(FBegin, FEnd - std::min(FEnd, DeclarationSize - 1));
    if (!Fill(MinReadSize))
      return false;
  }
}

// Finds the end of the header that starts at FBegin. Headers that outgrow the
// bound are dropped on the way. False when the stream has ended.
bool TRCPStreamReader::FindHeader(size_t& HeaderEnd) {
  for (;;) {
    if (FResync && !SkipToDeclaration())
      return false;
    FScanFrom = std::max(FScanFrom, FBegin);
    const size_t pos = FindText(FBuffer.get(), FScanFrom, FEnd, HeaderEndTag);
    if (pos != std::string_view::npos) {
      HeaderEnd = pos + HeaderEndTag.size();
      FScanFrom = HeaderEnd;
      return true;
    }
    // Only the last bytes can still begin the end tag.
    FScanFrom = std::max(FBegin, FEnd - std::min(FEnd, HeaderEndTag.size() - 1));
    if (FEnd - FBegin >= RCPMaxHeaderSize) {
      // A declaration inside the dropped text may still open a header whose
      // end has not arrived yet.
      ++FDroppedHeaders;
      ++FBegin;
      FResync = true;
      continue;
    }
    if (!Fill(MinReadSize))
      return false;
  }
}

// The payload size a header announces, or 0 when the header is to be dropped.
int32_t TRCPStreamReader::ParseHeader(size_t Begin, size_t End) {
  if (End - Begin > RCPMaxHeaderSize)
    return 0;
  try {
    // The header's bytes are consumed whatever the outcome, so it may be
    // parsed right where it lies.
    FDocument.LoadFromBufferInPlace(FBuffer.get() + Begin, End - Begin);
    const IXMLNode root = FDocument.DocumentElement();
    if (!root)
      return 0;
    const IXMLNode xml = root.FindNode("xml");
    if (!xml)
      return 0;
    return std::max<int32_t>(GetAttributeInteger(xml, "size", 0), 0);
  } catch (const std::exception&) {
    return 0;
  }
}

// Makes the Size payload bytes at FBegin available in one piece and consumes
// them. False when the stream ends first.
bool TRCPStreamReader::ReadPayload(int32_t Size, char*& Payload) {
  const size_t size = static_cast<size_t>(Size);
  if (size <= SmallPayloadSize) {
    while (FEnd - FBegin < size) {
      if (!Fill(size - (FEnd - FBegin)))
        return false;
    }
    Payload = FBuffer.get() + FBegin;
    FBegin += size;
    FScanFrom = std::max(FScanFrom, FBegin);
    return true;
  }
  // Large payloads are read straight into their own buffer, growing with what
  // arrives; the read never goes past the payload, so nothing of the next
  // header lands there.
  size_t received = FEnd - FBegin;
  if (FPayload.size() < received)
    FPayload.resize(received);
  if (received > 0)
    std::memcpy(FPayload.data(), FBuffer.get() + FBegin, received);
  FBegin = FEnd = FScanFrom = 0;
  while (received < size) {
    const size_t want = std::min(size - received, std::max(PayloadChunkSize, received));
    if (FPayload.size() < received + want)
      FPayload.resize(std::min(size, std::max(received + want, FPayload.size() * 2)));
    // Never past the payload, even when the buffer is larger from an earlier
    // message.
    const size_t room = std::min(FPayload.size(), size) - received;
    const size_t count = FRead(FPayload.data() + received, room);
    if (count == 0)
      return false;
    received += std::min(count, room);
  }
  Payload = FPayload.data();
  return true;
}

bool TRCPStreamReader::ReadMessage(IXMLNode& Node) {
  for (;;) {
    size_t headerEnd = 0;
    if (!FindHeader(headerEnd))
      return false;
    // A declaration is allowed only at the start of a document, so bytes in
    // front of the last one cannot belong to this header: they are what is
    // left of a payload announced too short, or of a dropped message.
    size_t headerBegin = FBegin;
    const size_t last = FindLastDeclaration(FBuffer.get(), headerBegin + 1, headerEnd);
    if (last != std::string_view::npos) {
      ++FDroppedHeaders;
      headerBegin = last;
    }
    const int32_t size = ParseHeader(headerBegin, headerEnd);
    FBegin = headerEnd;
    if (size == 0) {
      ++FDroppedHeaders;
      FResync = true;
      continue;
    }
    if (size > RCPMaxPayloadSize)
      return false;
    char* payload = nullptr;
    if (!ReadPayload(size, payload))
      return false;
    try {
      FDocument.LoadFromBufferInPlace(payload, static_cast<size_t>(size));
    } catch (const std::exception&) {
      continue;
    }
    Node = FDocument.DocumentElement();
    if (Node)
      return true;
  }
}

// ---------------------------------------------------------------------------
// TRCPConnection: a connected TCP socket whose reads block, whose writes and
// connect are bounded in time, and whose state can be queried while another
// thread is blocked reading it. After the connect, the socket is only used
// through its native handle, so the reader thread and the writers never touch
// the Asio object's fields concurrently.

class TRCPConnection {
 public:
  TRCPConnection(const std::string& Host, uint16_t Port, const TRCPTimeouts& Timeouts);
  ~TRCPConnection();

  size_t Read(char* Buffer, size_t Size);
  void Write(const char* Data, size_t Size);
  bool Connected();
  // Ends both directions; releases a blocked read on POSIX. Any thread.
  void Shutdown();
  // Releases the handle; on Windows this is what ends a blocked read.
  void Close();

 private:
  // The operating system's handle: on Windows, Asio's native handle type is
  // a wrapper class without a default value.
#ifdef _WIN32
  using THandle = SOCKET;
#else
  using THandle = int;
#endif

  static asio::error_code LastError();
  // Waits until the socket reports one of Events; 0 on time-out, <0 on error.
  int Poll(short Events, std::chrono::milliseconds Timeout) const;
  int WaitForConnect(std::chrono::milliseconds Timeout) const;
  asio::error_code ConnectTo(const asio::ip::tcp::endpoint& Endpoint,
                             std::chrono::milliseconds Timeout);

  asio::io_context FContext;
  asio::ip::tcp::socket FSocket;
  THandle FHandle{};
  std::chrono::milliseconds FWriteTimeout;
  std::atomic<bool> FShutdown{false};
};

asio::error_code TRCPConnection::LastError() {
#ifdef _WIN32
  return asio::error_code(::WSAGetLastError(), asio::error::get_system_category());
#else
  return asio::error_code(errno, asio::error::get_system_category());
#endif
}

int TRCPConnection::Poll(short Events, std::chrono::milliseconds Timeout) const {
  const int timeout = static_cast<int>(std::clamp<int64_t>(Timeout.count(), 0, 1 << 30));
#ifdef _WIN32
  WSAPOLLFD entry{FHandle, Events, 0};
  return ::WSAPoll(&entry, 1, timeout);
#else
  pollfd entry{FHandle, Events, 0};
  for (;;) {
    const int result = ::poll(&entry, 1, timeout);
    if (result >= 0 || errno != EINTR)
      return result;
  }
#endif
}

int TRCPConnection::WaitForConnect(std::chrono::milliseconds Timeout) const {
#ifdef _WIN32
  // WSAPoll does not report a refused connect on older systems; select does,
  // through the exception set.
  fd_set writeSet;
  fd_set errorSet;
  FD_ZERO(&writeSet);
  FD_ZERO(&errorSet);
  FD_SET(FHandle, &writeSet);
  FD_SET(FHandle, &errorSet);
  timeval timeout{static_cast<long>(Timeout.count() / 1000),
                  static_cast<long>(Timeout.count() % 1000 * 1000)};
  return ::select(0, nullptr, &writeSet, &errorSet, &timeout);
#else
  return Poll(POLLOUT, Timeout);
#endif
}

asio::error_code TRCPConnection::ConnectTo(const asio::ip::tcp::endpoint& Endpoint,
                                           std::chrono::milliseconds Timeout) {
  asio::error_code ec;
  if (FSocket.is_open())
    FSocket.close(ec);
  FSocket.open(Endpoint.protocol(), ec);
  if (ec)
    return ec;
  FHandle = FSocket.native_handle();
  // Connect without blocking and wait for the outcome ourselves: a blocking
  // connect lasts as long as the operating system keeps retrying.
  FSocket.non_blocking(true, ec);
  if (ec)
    return ec;
  // Not Asio's connect: it waits for the outcome without limit even on a
  // non-blocking socket.
  if (::connect(FHandle, Endpoint.data(), static_cast<socklen_t>(Endpoint.size())) != 0)
    ec = LastError();
  if (ec == asio::error::in_progress || ec == asio::error::would_block) {
    const int ready = WaitForConnect(Timeout);
    if (ready == 0)
      return asio::error::timed_out;
    if (ready < 0)
      return LastError();
    int error = 0;
    socklen_t length = sizeof(error);
    if (::getsockopt(FHandle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
      return LastError();
    ec = asio::error_code(error, asio::error::get_system_category());
  }
  if (ec)
    return ec;
  // From here on the reader blocks; writes bound themselves.
  FSocket.non_blocking(false, ec);
  if (!ec)
    FSocket.set_option(asio::ip::tcp::no_delay(true), ec);
#ifdef _WIN32
  if (!ec) {
    const DWORD timeout = static_cast<DWORD>(FWriteTimeout.count());
    if (::setsockopt(FHandle, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
                     sizeof(timeout)) != 0)
      ec = LastError();
  }
#endif
  return ec;
}

TRCPConnection::TRCPConnection(const std::string& Host, uint16_t Port, const TRCPTimeouts& Timeouts)
    : FSocket(FContext), FWriteTimeout(Timeouts.Write) {
  asio::ip::tcp::resolver resolver(FContext);
  asio::error_code ec;
  const auto endpoints =
      resolver.resolve(Host, std::to_string(Port), asio::ip::resolver_base::numeric_service, ec);
  if (ec)
    throw std::system_error(ec, "Cannot resolve " + Host);
  ec = asio::error::host_not_found;
  for (const auto& entry : endpoints) {
    ec = ConnectTo(entry.endpoint(), Timeouts.Connect);
    if (!ec)
      return;
  }
  asio::error_code ignored;
  FSocket.close(ignored);
  throw std::system_error(ec, "Cannot connect to " + Host + ":" + std::to_string(Port));
}

TRCPConnection::~TRCPConnection() {
  Close();
}

size_t TRCPConnection::Read(char* Buffer, size_t Size) {
  for (;;) {
#ifdef _WIN32
    const int count = ::recv(FHandle, Buffer, static_cast<int>(std::min<size_t>(Size, 1 << 30)), 0);
    return count > 0 ? static_cast<size_t>(count) : 0;
#else
    const ssize_t count = ::recv(FHandle, Buffer, Size, 0);
    if (count < 0 && errno == EINTR)
      continue;
    return count > 0 ? static_cast<size_t>(count) : 0;
#endif
  }
}

void TRCPConnection::Write(const char* Data, size_t Size) {
  if (FShutdown)
    throw std::system_error(asio::error::not_connected, "Write");
  asio::error_code ec;
#ifdef _WIN32
  // SO_SNDTIMEO bounds each blocking send.
  while (Size > 0) {
    const int count = ::send(FHandle, Data, static_cast<int>(std::min<size_t>(Size, 1 << 30)), 0);
    if (count <= 0) {
      ec = LastError();
      if (ec.value() == WSAETIMEDOUT)
        ec = asio::error::timed_out;
      break;
    }
    Data += count;
    Size -= static_cast<size_t>(count);
  }
#else
  // Non-blocking for this call only, so the reader's blocking reads on the
  // same socket are not disturbed; poll() bounds the wait for buffer space.
  int flags = MSG_DONTWAIT;
#ifdef MSG_NOSIGNAL
  flags |= MSG_NOSIGNAL;
#endif
  const auto deadline = std::chrono::steady_clock::now() + FWriteTimeout;
  while (Size > 0) {
    const ssize_t count = ::send(FHandle, Data, Size, flags);
    if (count > 0) {
      Data += count;
      Size -= static_cast<size_t>(count);
      continue;
    }
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || Poll(POLLOUT, left) == 0) {
        ec = asio::error::timed_out;
        break;
      }
      continue;
    }
    ec = count < 0 ? LastError() : asio::error_code(asio::error::connection_reset);
    break;
  }
#endif
  if (ec) {
    // Part of the message may be on its way; the stream is of no further use.
    Shutdown();
    throw std::system_error(ec, "Write");
  }
}

bool TRCPConnection::Connected() {
  if (FShutdown)
    return false;
#ifdef _WIN32
  WSAPOLLFD entry{FHandle, POLLRDNORM, 0};
  const int ready = ::WSAPoll(&entry, 1, 0);
  if (ready < 0)
    return false;
  if (ready == 0)
    return true;
  if ((entry.revents & (POLLHUP | POLLERR | POLLNVAL)) == 0)
    return true;
  // Closed by the peer: still connected while sent bytes remain unread.
  u_long pending = 0;
  return ::ioctlsocket(FHandle, FIONREAD, &pending) == 0 && pending > 0;
#else
  const int ready = Poll(POLLIN, std::chrono::milliseconds(0));
  if (ready < 0)
    return false;
  if (ready == 0)
    return true;
  // Readable: data waiting, or the peer closed. The flags act on this call
  // only, so a read blocked on the same socket in the reader is undisturbed.
  char byte;
  const ssize_t count = ::recv(FHandle, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (count > 0)
    return true;
  if (count == 0)
    return false;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
#endif
}

void TRCPConnection::Shutdown() {
  if (FShutdown.exchange(true))
    return;
#ifdef _WIN32
  ::shutdown(FHandle, SD_BOTH);
#else
  ::shutdown(FHandle, SHUT_RDWR);
#endif
}

void TRCPConnection::Close() {
  asio::error_code ignored;
  FSocket.close(ignored);
}

// ---------------------------------------------------------------------------
// TRCPClientThread

TRCPClientThread::TRCPClientThread(TRCPConnection& TCPClient, TRCPMessageEvent OnRCPMessage)
    : FTCPClient(TCPClient), FOnRCPMessage(OnRCPMessage), FThread([this] { Execute(); }) {}

TRCPClientThread::~TRCPClientThread() {
  Terminate();
  if (FThread.joinable())
    FThread.join();
}

void TRCPClientThread::Execute() {
  try {
    TRCPStreamReader reader(
        [this](char* Buffer, size_t Size) { return FTCPClient.Read(Buffer, Size); });
    IXMLNode node;
    while (!FTerminated && reader.ReadMessage(node)) {
      try {
        if (FOnRCPMessage)
          FOnRCPMessage(this, node);
      } catch (...) {
        // A failing handler costs its own message only.
      }
    }
  } catch (...) {
    // Out of memory in the reader: end like a broken connection.
  }
  // Ending for any reason (including an absurd size) closes the connection,
  // so that Connected reports the loss and the owner replaces the client.
  FTCPClient.Shutdown();
}

// ---------------------------------------------------------------------------
// TRCPClient

TRCPClient::TRCPClient(const std::string& Host, uint16_t Port, TRCPMessageEvent OnMessage,
                       const TRCPTimeouts& Timeouts)
    : FHost(Host), FPort(Port), FTCPClient(std::make_unique<TRCPConnection>(Host, Port, Timeouts)),
      FOnMessage(OnMessage) {
  FThread = std::make_unique<TRCPClientThread>(
      *FTCPClient, TRCPMessageEvent::Bind<&TRCPClient::DoMessage>(this));
}

TRCPClient::~TRCPClient() {
  {
    std::lock_guard guard(FLock);
    if (FTCPClient) {
      FTCPClient->Shutdown();
#ifdef _WIN32
      // Only closing the socket releases a blocked read here.
      FTCPClient->Close();
#endif
    }
  }
  // The reader ends at its next read; the handle is released only after, so
  // that its number cannot be reused under a read still in flight.
  FThread.reset();
  FTCPClient.reset();
}

bool TRCPClient::Connected() {
  try {
    std::lock_guard guard(FLock);
    return FTCPClient && FTCPClient->Connected();
  } catch (...) {
    return false;
  }
}

void TRCPClient::SendCommand(const std::string& Text) {
  std::string message = RCPFormatHeader(Text.size());
  message += Text;
  std::lock_guard guard(FLock);
  FTCPClient->Write(message.data(), message.size());
}

void TRCPClient::DoMessage(TObject* /*Sender*/, IXMLNode XMLNode) {
  if (FOnMessage)
    FOnMessage(this, XMLNode);
}

} // namespace trellink
