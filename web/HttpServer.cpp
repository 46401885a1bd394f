// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The HTTP server: request parsing, the listening and connection threads,
// and the answers it gives itself.
#include "HttpServer.h"

#include "foundation/Utils.Platform.Socket.h"
#include "web/WebAccess.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>

namespace trellink {

namespace {

using TClock = TSocketClock;

bool IsTokenChar(char C) {
  if ((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9'))
    return true;
  return C != '\0' && std::string_view("!#$%&'*+-.^_`|~").find(C) != std::string_view::npos;
}

bool IsToken(std::string_view Text) {
  return !Text.empty() && std::all_of(Text.begin(), Text.end(), IsTokenChar);
}

char LowerChar(char C) {
  return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

std::string Lower(std::string_view Text) {
  std::string result(Text);
  for (char& c : result)
    c = LowerChar(c);
  return result;
}

bool EqualsNoCase(std::string_view A, std::string_view B) {
  return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char X, char Y) {
           return LowerChar(X) == LowerChar(Y);
         });
}

std::string_view Trim(std::string_view Text) {
  while (!Text.empty() && (Text.front() == ' ' || Text.front() == '\t'))
    Text.remove_prefix(1);
  while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\t'))
    Text.remove_suffix(1);
  return Text;
}

int HexValue(char C) {
  if (C >= '0' && C <= '9')
    return C - '0';
  if (C >= 'a' && C <= 'f')
    return C - 'a' + 10;
  if (C >= 'A' && C <= 'F')
    return C - 'A' + 10;
  return -1;
}

// False for a broken escape or an escaped NUL.
bool PercentDecode(std::string_view Text, bool PlusIsBlank, std::string& Out) {
  Out.clear();
  Out.reserve(Text.size());
  for (std::size_t i = 0; i < Text.size(); ++i) {
    const char c = Text[i];
    if (c == '%') {
      if (i + 2 >= Text.size())
        return false;
      const int high = HexValue(Text[i + 1]);
      const int low = HexValue(Text[i + 2]);
      if (high < 0 || low < 0 || (high == 0 && low == 0))
        return false;
      Out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (c == '+' && PlusIsBlank) {
      Out.push_back(' ');
    } else {
      Out.push_back(c);
    }
  }
  return true;
}

// Splits a comma-separated header value into its trimmed, non-empty items.
template <typename F> void ForEachItem(std::string_view Value, F&& Each) {
  while (!Value.empty()) {
    const std::size_t comma = Value.find(',');
    const std::string_view item = Trim(Value.substr(0, comma));
    if (!item.empty())
      Each(item);
    if (comma == std::string_view::npos)
      break;
    Value.remove_prefix(comma + 1);
  }
}

// A header value may hold blanks, tabs, visible characters and bytes beyond
// ASCII; no other control character.
bool IsFieldValue(std::string_view Value) {
  return std::all_of(Value.begin(), Value.end(), [](char C) {
    const auto byte = static_cast<unsigned char>(C);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7f);
  });
}

} // namespace

const std::string* THttpRequest::Header(std::string_view LowerName) const {
  for (const auto& [name, value] : Headers)
    if (name == LowerName)
      return &value;
  return nullptr;
}

std::string THttpRequest::QueryValue(std::string_view Name) const {
  std::string_view rest = Query;
  std::string name;
  std::string value;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const std::size_t equals = pair.find('=');
    if (PercentDecode(pair.substr(0, equals), true, name) && name == Name) {
      if (equals == std::string_view::npos)
        return {};
      return PercentDecode(pair.substr(equals + 1), true, value) ? value : std::string();
    }
    if (amp == std::string_view::npos)
      break;
    rest.remove_prefix(amp + 1);
  }
  return {};
}

std::string_view HttpReason(int Status) {
  static constexpr std::pair<int, std::string_view> Reasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {204, "No Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
  };
  for (const auto& [status, reason] : Reasons)
    if (status == Status)
      return reason;
  return {};
}

THttpParse ParseHttpRequest(std::string_view Bytes, const THttpLimits& Limits,
                            THttpRequest& Request) {
  THttpParse result;
  const auto fail = [&result](int Status) {
    result.State = THttpParse::TState::Error;
    result.Status = Status;
    return result;
  };
  // Empty lines before a request are left over from the one before: skipped.
  std::size_t pos = 0;
  while (pos < Bytes.size()) {
    if (Bytes.compare(pos, 2, "\r\n") == 0)
      pos += 2;
    else if (Bytes[pos] == '\n')
      pos += 1;
    else
      break;
  }
  if (pos > Limits.MaxHeaderBytes)
    return fail(431);
  // The head's lines, each ended by LF with an optional CR before it.
  std::vector<std::string_view> lines;
  for (;;) {
    const std::size_t newline = Bytes.find('\n', pos);
    if (newline == std::string_view::npos)
      return Bytes.size() >= Limits.MaxHeaderBytes ? fail(431) : result;
    if (newline >= Limits.MaxHeaderBytes)
      return fail(431);
    std::string_view line = Bytes.substr(pos, newline - pos);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    pos = newline + 1;
    if (line.empty())
      break;
    if (line.find('\r') != std::string_view::npos)
      return fail(400);
    lines.push_back(line);
  }
  const std::size_t headEnd = pos;
  if (lines.empty())
    return fail(400);

  // Request line: method, target and version, one blank between each.
  const std::string_view requestLine = lines.front();
  const std::size_t firstBlank = requestLine.find(' ');
  const std::size_t secondBlank =
      firstBlank == std::string_view::npos ? firstBlank : requestLine.find(' ', firstBlank + 1);
  if (secondBlank == std::string_view::npos ||
      requestLine.find(' ', secondBlank + 1) != std::string_view::npos)
    return fail(400);
  const std::string_view method = requestLine.substr(0, firstBlank);
  const std::string_view target = requestLine.substr(firstBlank + 1, secondBlank - firstBlank - 1);
  const std::string_view version = requestLine.substr(secondBlank + 1);
  if (!IsToken(method))
    return fail(400);
  if (version.size() != 8 || version.compare(0, 5, "HTTP/") != 0 || version[6] != '.' ||
      version[5] < '0' || version[5] > '9' || version[7] < '0' || version[7] > '9')
    return fail(400);
  if (version[5] != '1')
    return fail(505);
  const bool http11 = version[7] != '0';
  // Only the origin form ("/path?query"): nothing here is a proxy.
  if (target.empty() || target.front() != '/' ||
      !std::all_of(target.begin(), target.end(),
                   [](char C) { return C > 0x20 && C < 0x7f && C != '#'; }))
    return fail(400);
  const std::size_t question = target.find('?');
  std::string path;
  if (!PercentDecode(target.substr(0, question), false, path))
    return fail(400);

  // Headers.
  std::vector<std::pair<std::string, std::string>> headers;
  headers.reserve(lines.size() - 1);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    const std::size_t colon = line.find(':');
    // No folded lines, no blank before the colon (IsToken refuses both).
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon)))
      return fail(400);
    const std::string_view value = Trim(line.substr(colon + 1));
    if (!IsFieldValue(value))
      return fail(400);
    headers.emplace_back(Lower(line.substr(0, colon)), std::string(value));
  }

  std::size_t hosts = 0;
  bool transferEncoding = false;
  bool hasLength = false;
  std::size_t length = 0;
  bool close = !http11;
  bool expectContinue = false;
  for (const auto& [name, value] : headers) {
    if (name == "host") {
      ++hosts;
    } else if (name == "transfer-encoding") {
      transferEncoding = true;
    } else if (name == "content-length") {
      // Digits only; repeated, only with the same value.
      if (value.empty() ||
          !std::all_of(value.begin(), value.end(), [](char C) { return C >= '0' && C <= '9'; }))
        return fail(400);
      // Counted only as far as the limit: beyond it, the value is too large.
      std::size_t parsed = 0;
      for (char c : value) {
        parsed = parsed * 10 + static_cast<std::size_t>(c - '0');
        if (parsed > Limits.MaxBodyBytes)
          break;
      }
      if (hasLength && parsed != length)
        return fail(400);
      hasLength = true;
      length = parsed;
    } else if (name == "connection") {
      ForEachItem(value, [&close](std::string_view Item) {
        if (EqualsNoCase(Item, "close"))
          close = true;
      });
    } else if (name == "expect") {
      expectContinue = EqualsNoCase(value, "100-continue");
    }
  }
  if (hosts > 1 || (http11 && hosts == 0))
    return fail(400);
  // Only bodies of a stated length; both together is how requests are
  // smuggled past a proxy.
  if (transferEncoding)
    return fail(hasLength ? 400 : 501);
  if (length > Limits.MaxBodyBytes)
    return fail(413);

  if (Bytes.size() - headEnd < length) {
    result.ExpectContinue = expectContinue;
    result.HeadBytes = headEnd;
    result.BodyBytes = length;
    return result;
  }
  Request.Method = std::string(method);
  Request.Target = std::string(target);
  Request.Path = std::move(path);
  Request.Query =
      question == std::string_view::npos ? std::string() : std::string(target.substr(question + 1));
  Request.Headers = std::move(headers);
  Request.Body = std::string(Bytes.substr(headEnd, length));
  result.State = THttpParse::TState::Complete;
  result.Consumed = headEnd + length;
  result.KeepAlive = !close;
  return result;
}

namespace {

// Writes a response's head: the status line, the handler's headers that are
// well formed and leave the framing to us, and those every answer carries.
std::string ResponseHead(int Status, const std::string& ContentType,
                         const std::vector<std::pair<std::string, std::string>>& Headers,
                         const std::string* ContentLength, bool Close) {
  std::string head = "HTTP/1.1 ";
  head += std::to_string(Status);
  head += ' ';
  head += HttpReason(Status);
  head += "\r\n";
  if (!ContentType.empty() && IsFieldValue(ContentType)) {
    head += "Content-Type: ";
    head += ContentType;
    head += "\r\n";
  }
  for (const auto& [name, value] : Headers) {
    if (!IsToken(name) || !IsFieldValue(value))
      continue;
    if (EqualsNoCase(name, "content-length") || EqualsNoCase(name, "transfer-encoding") ||
        EqualsNoCase(name, "connection") || EqualsNoCase(name, "content-type") ||
        EqualsNoCase(name, "x-content-type-options") || EqualsNoCase(name, "referrer-policy"))
      continue;
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  head += "X-Content-Type-Options: nosniff\r\nReferrer-Policy: no-referrer\r\n";
  if (ContentLength) {
    head += "Content-Length: ";
    head += *ContentLength;
    head += "\r\n";
  }
  if (Close)
    head += "Connection: close\r\n";
  head += "\r\n";
  return head;
}

// An answer of the server's own: the reason as plain text.
THttpResponse PlainAnswer(int Status) {
  THttpResponse response;
  response.Status = Status;
  response.ContentType = "text/plain; charset=utf-8";
  response.Headers = {{"Cache-Control", "no-store"}};
  response.Body = std::string(HttpReason(Status)) + "\n";
  return response;
}

struct TConnection {
  // All but Thread guarded by the server's mutex. Stream is null once the
  // connection's thread has closed it.
  std::unique_ptr<TSocketStream> Stream;
  TSocketEnds Ends;
  // The peer's address as counted for the limit per address.
  std::string Group;
  // Waiting for a request (its first or the next one).
  bool Idle = true;
  TClock::time_point IdleSince;
  // A request has begun and its head is not whole yet (since HeadSince).
  bool ReadingHead = false;
  TClock::time_point HeadSince;
  // Made to give way to a new connection.
  bool Evicted = false;
  // The connection's thread has finished (it still needs joining).
  bool Done = false;
  std::shared_ptr<THttpEventStream> Events;
  std::thread Thread;
};

struct TListener {
  std::unique_ptr<TSocketListener> Socket;
  std::thread Thread;
};

} // namespace

struct THttpServer::TImpl {
  THandler Handler;
  THttpLimits Limits;

  // Listen and Stop, one at a time.
  std::mutex Control;
  std::vector<std::unique_ptr<TListener>> Listeners;

  mutable std::mutex Mutex;
  // A connection's thread has finished, or Stopping was set.
  std::condition_variable Changed;
  bool Stopping = true;
  std::list<std::shared_ptr<TConnection>> Open;

  std::atomic<std::size_t> Receives{0};
  std::atomic<std::size_t> Parses{0};
  std::atomic<std::size_t> PeakConnections{0};
  std::atomic<std::size_t> RefusedBytesRead{0};

  std::atomic<uint16_t> ListenPort{0};
  std::atomic<bool> IsListening{false};

  void StopListening();
  void AcceptLoop(TSocketListener& Listener);
  void Admit(TSocketHandle Socket);
  void Refuse(TSocketStream& Stream);
  void Reap();
  void Serve(const std::shared_ptr<TConnection>& Connection, TSocketStream& Stream);
  bool Write(TSocketStream& Stream, const THttpResponse& Response, bool Head, bool Close);
  void ServeEvents(TConnection& Connection, TSocketStream& Stream, const THttpResponse& Response,
                   bool Head);
  void CloseGently(TSocketStream& Stream);
  bool MarkBusy(TConnection& Connection);
  bool MarkHeadWhole(TConnection& Connection);
  bool GivesWay(const TConnection& Connection, TClock::time_point Now,
                TClock::time_point& Since) const;
};

void THttpServer::TImpl::StopListening() {
  {
    std::lock_guard lock(Mutex);
    Stopping = true;
  }
  Changed.notify_all();
  for (auto& listener : Listeners)
    listener->Socket->Close();
  for (auto& listener : Listeners)
    if (listener->Thread.joinable())
      listener->Thread.join();
  Listeners.clear();
  ListenPort = 0;
  IsListening = false;
  // No connection comes any more: end those there are.
  std::vector<std::shared_ptr<THttpEventStream>> streams;
  std::list<std::shared_ptr<TConnection>> all;
  {
    std::lock_guard lock(Mutex);
    for (auto& connection : Open) {
      if (connection->Stream)
        connection->Stream->Shutdown();
      if (connection->Events)
        streams.push_back(connection->Events);
    }
    all.swap(Open);
  }
  for (auto& stream : streams)
    stream->Close();
  for (auto& connection : all)
    if (connection->Thread.joinable())
      connection->Thread.join();
}

void THttpServer::TImpl::AcceptLoop(TSocketListener& Listener) {
  for (;;) {
    std::error_code error;
    const TSocketHandle socket = Listener.Accept(error);
    if (socket == InvalidSocketHandle) {
      if (Listener.IsClosed() || error == std::errc::operation_canceled)
        return;
      continue; // Accept waited a little already
    }
    Reap();
    Admit(socket);
  }
}

void THttpServer::TImpl::Reap() {
  std::list<std::shared_ptr<TConnection>> done;
  {
    std::lock_guard lock(Mutex);
    for (auto it = Open.begin(); it != Open.end();) {
      auto next = std::next(it);
      if ((*it)->Done)
        done.splice(done.end(), Open, it);
      it = next;
    }
  }
  for (auto& connection : done)
    if (connection->Thread.joinable())
      connection->Thread.join();
}

bool THttpServer::TImpl::GivesWay(const TConnection& Connection, TClock::time_point Now,
                                  TClock::time_point& Since) const {
  if (Connection.Done || Connection.Evicted)
    return false;
  if (Connection.Idle) {
    Since = Connection.IdleSince;
    return true;
  }
  // A head that trickles in holds its place no longer than a browser needs
  // to send one.
  if (Connection.ReadingHead && Now - Connection.HeadSince >= Limits.SlowHeadGrace) {
    Since = Connection.HeadSince;
    return true;
  }
  return false;
}

void THttpServer::TImpl::Admit(TSocketHandle Socket) {
  auto stream = std::make_unique<TSocketStream>(Socket);
  auto connection = std::make_shared<TConnection>();
  connection->Ends = SocketEnds(Socket);
  connection->Group = AddressGroup(connection->Ends.PeerAddress, false);
  connection->IdleSince = TClock::now();
  const std::size_t maxTotal = std::max<std::size_t>(Limits.MaxConnections, 1);
  const std::size_t maxFromPeer = std::max<std::size_t>(Limits.MaxConnectionsPerAddress, 1);
  // A connection that gives way ends at once (its socket is shut down), but
  // its place is free only when its thread has ended: that is waited for,
  // briefly.
  const TClock::time_point giveUp = TClock::now() + std::chrono::seconds(1);
  for (;;) {
    Reap();
    std::unique_lock lock(Mutex);
    if (Stopping)
      return;
    const TClock::time_point now = TClock::now();
    // Every connection whose thread has not been joined holds a place.
    const std::size_t total = Open.size();
    std::size_t fromPeer = 0;
    bool endingAny = false;
    bool endingOfPeer = false;
    TConnection* oldest = nullptr;
    TConnection* oldestOfPeer = nullptr;
    TClock::time_point oldestSince{};
    TClock::time_point oldestOfPeerSince{};
    for (const auto& other : Open) {
      const bool samePeer = other->Group == connection->Group;
      fromPeer += samePeer ? 1 : 0;
      if (other->Done || other->Evicted) {
        endingAny = true;
        endingOfPeer = endingOfPeer || samePeer;
        continue;
      }
      TClock::time_point since;
      if (!GivesWay(*other, now, since))
        continue;
      if (!oldest || since < oldestSince) {
        oldest = other.get();
        oldestSince = since;
      }
      if (samePeer && (!oldestOfPeer || since < oldestOfPeerSince)) {
        oldestOfPeer = other.get();
        oldestOfPeerSince = since;
      }
    }
    const bool peerFull = fromPeer >= maxFromPeer;
    if (!peerFull && total < maxTotal) {
      TSocketStream* served = stream.get();
      connection->Stream = std::move(stream);
      Open.push_back(connection);
      try {
        connection->Thread =
            std::thread([this, connection, served] { Serve(connection, *served); });
      } catch (...) {
        // No thread: the socket closes with the connection.
        Open.pop_back();
        return;
      }
      std::size_t peak = PeakConnections.load();
      while (peak < Open.size() && !PeakConnections.compare_exchange_weak(peak, Open.size())) {
      }
      return;
    }
    // Giving way within the address also makes room in the total.
    TConnection* victim = peerFull ? oldestOfPeer : oldest;
    const bool ending = peerFull ? endingOfPeer : endingAny;
    if (victim) {
      victim->Evicted = true;
      if (victim->Stream)
        victim->Stream->Shutdown();
    } else if (!ending) {
      break;
    }
    if (!Changed.wait_until(lock, giveUp, [this] {
          return Stopping ||
                 std::any_of(Open.begin(), Open.end(), [](const auto& C) { return C->Done; });
        }))
      break;
  }
  Refuse(*stream);
}

void THttpServer::TImpl::Refuse(TSocketStream& Stream) {
  // On the listening thread: a fresh socket's buffer takes the short answer
  // at once, and nothing here waits for the peer.
  const THttpResponse response = PlainAnswer(503);
  const std::string length = std::to_string(response.Body.size());
  const std::string text =
      ResponseHead(response.Status, response.ContentType, response.Headers, &length, true) +
      response.Body;
  if (Stream.Send(text.data(), text.size(), TClock::now()))
    return;
  Stream.FinishSending();
  // What the peer has sent already is read, so that closing does not reset
  // the connection before the answer is read; a peer that keeps sending is
  // not read for long.
  constexpr std::size_t MaxBytes = 64 * 1024;
  const TClock::time_point deadline = TClock::now() + std::chrono::milliseconds(50);
  char buffer[4096];
  std::size_t total = 0;
  std::error_code error;
  while (total < MaxBytes) {
    const std::size_t count =
        Stream.Receive(buffer, std::min(sizeof buffer, MaxBytes - total), TClock::now(), error);
    if (count == 0)
      break;
    total += count;
    if (TClock::now() >= deadline)
      break;
  }
  RefusedBytesRead += total;
}

bool THttpServer::TImpl::MarkBusy(TConnection& Connection) {
  std::lock_guard lock(Mutex);
  if (Connection.Evicted || Stopping)
    return false;
  Connection.Idle = false;
  Connection.ReadingHead = true;
  Connection.HeadSince = TClock::now();
  return true;
}

bool THttpServer::TImpl::MarkHeadWhole(TConnection& Connection) {
  std::lock_guard lock(Mutex);
  Connection.ReadingHead = false;
  return !Connection.Evicted && !Stopping;
}

void THttpServer::TImpl::Serve(const std::shared_ptr<TConnection>& Connection,
                               TSocketStream& Stream) {
  std::string buffer;
  char chunk[16 * 1024];
  for (;;) {
    std::error_code error;
    if (buffer.empty()) {
      {
        std::lock_guard lock(Mutex);
        Connection->Idle = true;
        Connection->IdleSince = TClock::now();
      }
      const std::size_t count =
          Stream.Receive(chunk, sizeof chunk, TClock::now() + Limits.IdleTimeout, error);
      if (count == 0)
        break;
      buffer.append(chunk, count);
    }
    if (!MarkBusy(*Connection))
      break;
    ++Receives;
    const TClock::time_point deadline = TClock::now() + Limits.RequestTimeout;
    THttpRequest request;
    THttpParse parse;
    bool continued = false;
    bool timedOut = false;
    bool ended = false;
    // The head is parsed when a line may have ended; once it is whole, the
    // body is only waited for (its length is known) and the request parsed
    // once more when it is there.
    bool parseNow = true;
    std::size_t whole = 0;
    for (;;) {
      if (parseNow) {
        ++Parses;
        parse = ParseHttpRequest(buffer, Limits, request);
        if (parse.State != THttpParse::TState::Incomplete)
          break;
        if (parse.HeadBytes > 0 && whole == 0) {
          whole = parse.HeadBytes + parse.BodyBytes;
          if (!MarkHeadWhole(*Connection)) {
            ended = true;
            break;
          }
        }
      }
      if (parse.ExpectContinue && !continued) {
        continued = true;
        static constexpr std::string_view Continue = "HTTP/1.1 100 Continue\r\n\r\n";
        if (Stream.Send(Continue.data(), Continue.size(), TClock::now() + Limits.WriteTimeout)) {
          ended = true;
          break;
        }
      }
      const std::size_t count = Stream.Receive(chunk, sizeof chunk, deadline, error);
      if (count == 0) {
        timedOut = error == std::errc::timed_out;
        ended = !timedOut;
        break;
      }
      ++Receives;
      buffer.append(chunk, count);
      parseNow = whole > 0 ? buffer.size() >= whole
                           : std::memchr(chunk, '\n', count) != nullptr ||
                                 buffer.size() >= Limits.MaxHeaderBytes;
    }
    if (!ended && parse.State == THttpParse::TState::Complete && whole == 0 &&
        !MarkHeadWhole(*Connection))
      ended = true;
    if (ended)
      break;
    if (timedOut || parse.State == THttpParse::TState::Error) {
      Write(Stream, PlainAnswer(timedOut ? 408 : parse.Status), false, true);
      CloseGently(Stream);
      break;
    }
    buffer.erase(0, parse.Consumed);
    request.PeerAddress = Connection->Ends.PeerAddress;
    request.LocalAddress = Connection->Ends.LocalAddress;
    request.LocalPort = Connection->Ends.LocalPort;
    const bool head = request.Method == "HEAD";
    if (head)
      request.Method = "GET";
    THttpResponse response;
    try {
      response = Handler(request);
    } catch (...) {
      response = PlainAnswer(500);
    }
    // Nothing here switches protocols or sends interim answers.
    if (response.Status < 200 || response.Status > 599)
      response = PlainAnswer(500);
    if (response.Events) {
      ServeEvents(*Connection, Stream, response, head);
      break;
    }
    bool keepAlive = parse.KeepAlive;
    {
      std::lock_guard lock(Mutex);
      keepAlive = keepAlive && !Stopping && !Connection->Evicted;
    }
    const bool written = Write(Stream, response, head, !keepAlive);
    if (response.Sent) {
      try {
        response.Sent();
      } catch (...) {
      }
    }
    if (!written)
      break;
    if (!keepAlive) {
      CloseGently(Stream);
      break;
    }
  }
  std::unique_ptr<TSocketStream> closing;
  {
    std::lock_guard lock(Mutex);
    Connection->Done = true;
    Connection->Events.reset();
    closing = std::move(Connection->Stream);
  }
  Changed.notify_all();
}

bool THttpServer::TImpl::Write(TSocketStream& Stream, const THttpResponse& Response, bool Head,
                               bool Close) {
  // No body and no length for the statuses that never have one.
  const bool bodyless = Response.Status == 204 || Response.Status == 304;
  const std::string length = std::to_string(Response.Body.size());
  std::string text = ResponseHead(Response.Status, Response.ContentType, Response.Headers,
                                  bodyless ? nullptr : &length, Close);
  if (!Head && !bodyless)
    text += Response.Body;
  return !Stream.Send(text.data(), text.size(), TClock::now() + Limits.WriteTimeout);
}

void THttpServer::TImpl::ServeEvents(TConnection& Connection, TSocketStream& Stream,
                                     const THttpResponse& Response, bool Head) {
  const std::shared_ptr<THttpEventStream> events = Response.Events;
  bool serve = !Head;
  {
    std::lock_guard lock(Mutex);
    if (Stopping || Connection.Evicted)
      serve = false;
    else
      Connection.Events = events;
  }
  // The stream is written until the connection closes: no length.
  std::vector<std::pair<std::string, std::string>> headers;
  headers.reserve(Response.Headers.size() + 1);
  headers.emplace_back("Cache-Control", "no-store");
  for (const auto& header : Response.Headers)
    if (!EqualsNoCase(header.first, "cache-control"))
      headers.push_back(header);
  const std::string head =
      ResponseHead(Response.Status, "text/event-stream", headers, nullptr, true);
  if (Stream.Send(head.data(), head.size(), TClock::now() + Limits.WriteTimeout))
    serve = false;
  std::string out;
  while (serve) {
    out.clear();
    bool more = false;
    try {
      more = events->Next(out, TClock::now() + Limits.EventKeepAlive);
    } catch (...) {
      more = false;
    }
    // A browser that went is noticed here at the latest, or by the write.
    if (!more || !Stream.PeerConnected())
      break;
    if (out.empty())
      out = ": keep-alive\n\n";
    if (Stream.Send(out.data(), out.size(), TClock::now() + Limits.WriteTimeout))
      break;
  }
  events->Close();
  std::lock_guard lock(Mutex);
  Connection.Events.reset();
}

void THttpServer::TImpl::CloseGently(TSocketStream& Stream) {
  // Closing with unread bytes would reset the connection, and the peer could
  // lose the answer: end sending, then read what comes for a moment.
  Stream.FinishSending();
  const TClock::time_point deadline =
      TClock::now() +
      std::min<std::chrono::milliseconds>(Limits.RequestTimeout, std::chrono::seconds(2));
  char buffer[4096];
  std::size_t total = 0;
  std::error_code error;
  while (total < 1024 * 1024) {
    const std::size_t count = Stream.Receive(buffer, sizeof buffer, deadline, error);
    if (count == 0)
      break;
    total += count;
  }
}

THttpServer::THttpServer(THandler Handler, THttpLimits Limits) : FImpl(std::make_unique<TImpl>()) {
  FImpl->Handler = std::move(Handler);
  FImpl->Limits = Limits;
}

THttpServer::~THttpServer() {
  try {
    Stop();
  } catch (...) {
  }
}

std::error_code THttpServer::Listen(const std::vector<std::string>& Addresses, uint16_t Port,
                                    std::string* Failed) {
  std::lock_guard control(FImpl->Control);
  FImpl->StopListening();
  if (Failed)
    Failed->clear();
  if (Addresses.empty())
    return std::make_error_code(std::errc::invalid_argument);
  std::vector<std::unique_ptr<TListener>> made;
  for (const std::string& address : Addresses) {
    TSocketHandle socket = InvalidSocketHandle;
    if (const std::error_code error = ListenSocket(address, Port, socket)) {
      if (Failed)
        *Failed = address;
      return error;
    }
    auto listener = std::make_unique<TListener>();
    listener->Socket = std::make_unique<TSocketListener>(socket);
    if (Port == 0)
      Port = listener->Socket->Port();
    made.push_back(std::move(listener));
  }
  {
    std::lock_guard lock(FImpl->Mutex);
    FImpl->Stopping = false;
  }
  FImpl->Listeners = std::move(made);
  for (auto& listener : FImpl->Listeners) {
    try {
      TSocketListener* socket = listener->Socket.get();
      listener->Thread = std::thread([this, socket] { FImpl->AcceptLoop(*socket); });
    } catch (const std::system_error& error) {
      FImpl->StopListening();
      if (Failed)
        *Failed = Addresses.front();
      return error.code();
    }
  }
  FImpl->ListenPort = Port;
  FImpl->IsListening = true;
  return {};
}

uint16_t THttpServer::Port() const {
  return FImpl->ListenPort.load();
}

bool THttpServer::Listening() const {
  return FImpl->IsListening.load();
}

void THttpServer::Stop() {
  std::lock_guard control(FImpl->Control);
  FImpl->StopListening();
}

THttpServer::TStats THttpServer::Stats() const {
  TStats stats;
  stats.Receives = FImpl->Receives.load();
  stats.Parses = FImpl->Parses.load();
  stats.PeakConnections = FImpl->PeakConnections.load();
  stats.RefusedBytesRead = FImpl->RefusedBytesRead.load();
  return stats;
}

std::size_t THttpServer::Connections() const {
  std::lock_guard lock(FImpl->Mutex);
  return static_cast<std::size_t>(std::count_if(FImpl->Open.begin(), FImpl->Open.end(),
                                                [](const auto& C) { return !C->Done; }));
}

} // namespace trellink
