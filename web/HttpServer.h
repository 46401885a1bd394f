// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A small HTTP/1.1 server for the program's own web page, on blocking sockets
// and threads of its own: one thread per listening address, one per open
// connection, both bounded. It parses requests within fixed limits (request
// line and headers, body by Content-Length only), answers what breaks them
// itself (400, 408, 413, 431, 503) and hands every sound request to one
// handler, on the connection's thread. A response may instead be a stream of
// server-sent events that the connection's thread writes until it ends.
//
// A HEAD request is answered as the GET of the same target would be, without
// the body: the handler sees it as "GET".
//
// Nothing here knows the page, sessions or the bridge; nothing waits for the
// main thread. Thread-safe unless said otherwise.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace trellink {

struct THttpRequest {
  std::string Method; // as sent, upper case: "GET", "POST"
  std::string Target; // as sent: "/api/state?x=1"
  std::string Path;   // the target's path, percent-decoded: "/api/state"
  std::string Query;  // what follows '?', as sent, without it
  // Names in lower case, values without surrounding blanks, in the order sent.
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  // Numeric addresses ("127.0.0.1", "::1"; an IPv4 address mapped into IPv6
  // as IPv4) and the port the request came in on.
  std::string PeerAddress;
  std::string LocalAddress;
  uint16_t LocalPort = 0;

  // The first header of that lower-case name, or nullptr.
  const std::string* Header(std::string_view LowerName) const;
  // A query parameter, percent-decoded ('+' as a blank); empty when absent.
  std::string QueryValue(std::string_view Name) const;
};

// Server-sent events for one browser. The connection's thread calls Next
// until it returns false, writing what it gives; Close, from any thread, ends
// a Next in progress and every later one. The server calls Close as well when
// the stream ends on its side (the browser went, Stop).
class THttpEventStream {
 public:
  virtual ~THttpEventStream() = default;
  // Blocks until text in the event-stream format is ready (appended to Out,
  // true), the stream has ended (false), or Deadline passed (true, Out left
  // empty: the server then writes a comment line, so that a vanished
  // browser is noticed).
  virtual bool Next(std::string& Out, std::chrono::steady_clock::time_point Deadline) = 0;
  virtual void Close() = 0;
};

struct THttpResponse {
  int Status = 200;
  // "text/html; charset=utf-8", ...; empty for none.
  std::string ContentType;
  // Further headers, written as given (Set-Cookie, Location, Cache-Control,
  // ...). The server adds Content-Length, Date-free framing, Connection,
  // and the headers every answer carries (X-Content-Type-Options: nosniff,
  // Referrer-Policy: no-referrer).
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;
  // When set, the answer is "text/event-stream" (ContentType and Body are
  // ignored) and the connection serves nothing else until the stream ends.
  std::shared_ptr<THttpEventStream> Events;
  // Called on the connection's thread once the answer (not an event
  // stream) has been written, or could not be; must neither block nor call
  // back into the server. What waits for an answer to be out (a restart of
  // the server the answer came from) starts here.
  std::function<void()> Sent;
};

struct THttpLimits {
  // The request line and all headers together.
  std::size_t MaxHeaderBytes = 16 * 1024;
  std::size_t MaxBodyBytes = 64 * 1024;
  // Open at once, all listening addresses together, and from one address
  // (an IPv6 address counted by its /64). Every connection counts until its
  // thread has ended. At the limit, a connection that waits for its next
  // request, or whose request has not got past its head for SlowHeadGrace,
  // gives way to a new one (the one waiting longest first) and the new one
  // waits for it to end; when none can give way, the new one is answered
  // 503 and closed.
  std::size_t MaxConnections = 32;
  std::size_t MaxConnectionsPerAddress = 16;
  std::chrono::milliseconds SlowHeadGrace{1000};
  // A request must arrive whole within this time of its first byte...
  std::chrono::milliseconds RequestTimeout{10000};
  // ...and a kept-alive connection that sends nothing is closed after this.
  std::chrono::milliseconds IdleTimeout{15000};
  // An answer (or one event) must be taken by the browser within this time.
  std::chrono::milliseconds WriteTimeout{10000};
  // An event stream with nothing to say writes a comment this often.
  std::chrono::milliseconds EventKeepAlive{15000};
};

// One request read from the start of Bytes, within Limits. Complete: Request
// is filled and Consumed bytes belong to it (further bytes are the next
// request). Incomplete: more bytes are needed (ExpectContinue when the head
// is whole and asks for "100 Continue" before the body). Error: Status says
// why (400, 413, 431, 501, 505); the connection cannot go on.
struct THttpParse {
  enum class TState { Incomplete, Complete, Error };
  TState State = TState::Incomplete;
  int Status = 0;
  std::size_t Consumed = 0;
  // Complete: the connection may serve another request after this one
  // (HTTP/1.1 without "Connection: close").
  bool KeepAlive = false;
  bool ExpectContinue = false;
  // Incomplete with the head whole: its length and the body's. The request
  // is complete once HeadBytes + BodyBytes have arrived.
  std::size_t HeadBytes = 0;
  std::size_t BodyBytes = 0;
};
THttpParse ParseHttpRequest(std::string_view Bytes, const THttpLimits& Limits,
                            THttpRequest& Request);

class THttpServer {
 public:
  // Called on connection threads, several at once; must not throw (a throw
  // is answered 500).
  using THandler = std::function<THttpResponse(const THttpRequest& Request)>;

  explicit THttpServer(THandler Handler, THttpLimits Limits = {});
  // Stops.
  ~THttpServer();
  THttpServer(const THttpServer&) = delete;
  THttpServer& operator=(const THttpServer&) = delete;

  // Listens on each numeric address ("127.0.0.1", "::1", "0.0.0.0", "::",
  // "192.168.1.5") at Port; Port 0 lets the system choose one for the first
  // address and uses it for the rest. On an error nothing listens and the
  // error of the address that failed is returned (in Failed, if given).
  // Stops any earlier listening first.
  std::error_code Listen(const std::vector<std::string>& Addresses, uint16_t Port,
                         std::string* Failed = nullptr);
  // The port listened on, 0 when not listening.
  uint16_t Port() const;
  bool Listening() const;
  // Closes the listeners and every connection (ending event streams), and
  // joins every thread the server started. Any number of times. A handler
  // that is running is waited for (handlers end within their own time-out);
  // not to be called from a handler.
  void Stop();
  // Connections open now (tests).
  std::size_t Connections() const;
  // What the server has done so far (tests).
  struct TStats {
    std::size_t Receives = 0; // reads that gave bytes of a request
    std::size_t Parses = 0;   // ParseHttpRequest calls
    std::size_t PeakConnections = 0;
    std::size_t RefusedBytesRead = 0;
  };
  TStats Stats() const;

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

// The reason phrase of a status code ("Not Found").
std::string_view HttpReason(int Status);

} // namespace trellink
