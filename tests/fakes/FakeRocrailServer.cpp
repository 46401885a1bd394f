// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "tests/fakes/FakeRocrailServer.h"

#include <array>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include <asio.hpp>

#include "foundation/Utils.XML.h"

namespace trellink {

namespace {

// A send that has not completed by then means the client stopped reading;
// the caller learns it instead of waiting for ever.
constexpr std::chrono::seconds SendTimeout{10};

// Text as an attribute value between double quotes.
void AppendEscaped(std::string& Out, std::string_view Text) {
  // One pass over the input, so the '&' of an entity just written is not escaped again: `a<b`
  // becomes `a&lt;b`. Bytes outside the listed cases, UTF-8 sequences among them, pass unchanged.
  for (const char character : Text) {
    switch (character) {
    case '&':
      Out += "&amp;";
      break;
    case '<':
      Out += "&lt;";
      break;
    case '>':
      Out += "&gt;";
      break;
    case '"':
      Out += "&quot;";
      break;
    // An XML parser turns a literal line feed in an attribute value into a space; the character
    // reference keeps it.
    case '\n':
      Out += "&#10;";
      break;
    default:
      Out += character;
    }
  }
}

} // namespace

// Everything that touches sockets runs on one I/O thread; the public calls
// post their work there and wait for it.
class TFakeRocrailServer::TImpl {
 public:
  // State of one connection, touched on the I/O thread once accepted. FSessions and each pending
  // handler hold it by shared_ptr, so the socket and Buffer outlive an operation that is still
  // under way after the session has left the list.
  struct TSession {
    explicit TSession(asio::io_context& Context) : Socket(Context) {}
    asio::ip::tcp::socket Socket;
    bool Open = true;
    // True from the start of a read until its handler runs; it keeps SetReading from starting a
    // second read into the same Buffer.
    bool ReadPending = false;
    std::array<char, 64 * 1024> Buffer{};
    std::string Pending; // received bytes not yet framed, from PendingBegin
    size_t PendingBegin = 0;
    std::string Header; // the header of the payload being received
    // Also the framing state: negative while a header is awaited, otherwise the number of payload
    // bytes to collect. 0 is a valid size and gives an empty payload.
    int64_t PayloadSize = -1;
    // Decided when the connection is accepted; a later SetReadOnlyClients does not change it.
    bool ReadOnly = false;
    std::string Address; // the client's, as the server names it
  };

  TImpl(TFakeRocrailServer& Owner, int ReceiveBufferSize, uint16_t ListenPort)
      : FOwner(Owner), FWork(asio::make_work_guard(FContext)), FAcceptor(FContext) {
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), ListenPort);
    FAcceptor.open(endpoint.protocol());
#ifndef _WIN32
    // A given port can be taken again at once after an earlier run; on
    // Windows the same option would let two listeners share the port.
    if (ListenPort != 0)
      FAcceptor.set_option(asio::socket_base::reuse_address(true));
#endif
    // Set on the listener, so that accepted connections start with it and the
    // window they announce is small from the first segment on.
    if (ReceiveBufferSize > 0)
      FAcceptor.set_option(asio::socket_base::receive_buffer_size(ReceiveBufferSize));
    FAcceptor.bind(endpoint);
    FAcceptor.listen();
    // With ListenPort 0 the system picks the port in bind, so the real number has to be read back
    // from the acceptor.
    Port = FAcceptor.local_endpoint().port();
    StartAccept();
    // Started last: until here the constructor has the acceptor and the members to itself, and the
    // accept queued above gives run() its first work.
    FThread = std::thread([this] { FContext.run(); });
  }

  ~TImpl() {
    // The shutdown itself runs on the I/O thread, so FStopping and FSessions need no lock.
    // Handlers that come back aborted afterwards see FStopping and neither accept nor read again.
    asio::post(FContext, [this] {
      FStopping = true;
      asio::error_code ignored;
      FAcceptor.close(ignored);
      for (auto& session : FSessions)
        Close(*session);
      FSessions.clear();
    });
    // With the work guard gone, run() returns once the aborted operations
    // have come back.
    FWork.reset();
    FThread.join();
  }

  // Runs Function on the I/O thread and waits for it; its failure, if any,
  // reaches the caller as a std::runtime_error with the same text.
  template <typename F> void Run(F Function) {
    // Shared by the caller and the posted handler. An empty string stands for success, other text
    // is the failure. Must not be called on the I/O thread: get() would block the very thread that
    // has to run Function.
    auto done = std::make_shared<std::promise<std::string>>();
    auto future = done->get_future();
    asio::post(FContext, [done, Function = std::move(Function)]() mutable {
      try {
        Function();
        done->set_value({});
      } catch (const std::exception& error) {
        done->set_value(error.what());
      } catch (...) {
        done->set_value("unknown error");
      }
    });
    ThrowIfFailed(future.get());
  }

  // A failure crosses from the server's thread as text and is thrown anew in
  // the caller's: an exception object shared by two threads is counted by
  // the C++ runtime in a way ThreadSanitizer cannot follow.
  static void ThrowIfFailed(const std::string& Error) {
    if (!Error.empty())
      throw std::runtime_error(Error);
  }

  // Blocks the caller until the whole of Bytes is written, the write fails or SendTimeout passes.
  // Like Run, it is for threads other than the I/O thread.
  void Write(std::string Bytes) {
    auto done = std::make_shared<std::promise<std::string>>();
    auto future = done->get_future();
    // The bytes, the promise and the session are shared with the write handler, because the caller
    // may time out and leave while the write is still pending.
    auto data = std::make_shared<std::string>(std::move(Bytes));
    asio::post(FContext, [this, done, data] {
      const std::shared_ptr<TSession> session = Newest();
      if (!session) {
        done->set_value("No client connected");
        return;
      }
      // async_write repeats partial writes until the buffer is used up, so the promise is set once
      // per call, after the last byte or at the first error.
      asio::async_write(session->Socket, asio::buffer(*data),
                        [done, data, session](const asio::error_code& ec, size_t) {
                          done->set_value(ec ? "Send to client: " + ec.message() : std::string());
                        });
    });
    if (future.wait_for(SendTimeout) != std::future_status::ready)
      throw std::runtime_error("Send to client timed out");
    ThrowIfFailed(future.get());
  }

  void CloseNewest() {
    // With no open client this does nothing and reports no error, unlike Write.
    Run([this] {
      if (const std::shared_ptr<TSession> session = Newest())
        Close(*session);
    });
  }

  void SetReading(bool Value) {
    Run([this, Value] {
      FReading = Value;
      for (auto& session : FSessions) {
        if (!session->Open)
          continue;
        if (!Value) {
          // No byte is taken by a read that is cancelled before completion.
          asio::error_code ignored;
          session->Socket.cancel(ignored);
        } else if (!session->ReadPending) {
          // Reached for sessions whose read was cancelled earlier and for clients accepted while
          // reading was stopped, which have had no read yet.
          StartRead(session);
        }
      }
    });
  }

  void SetReadOnlyClients(TReadOnlyClients Value) {
    Run([this, Value] { FReadOnlyClients = Value; });
  }

  uint16_t Port = 0;

 private:
  std::shared_ptr<TSession> Newest() const {
    // Sessions are appended in the order they are accepted, so the first open one from the back is
    // the newest. Closed ones may still be in the list until the next accept removes them.
    for (auto it = FSessions.rbegin(); it != FSessions.rend(); ++it) {
      if ((*it)->Open)
        return *it;
    }
    return nullptr;
  }

  void StartAccept() {
    auto session = std::make_shared<TSession>(FContext);
    FAcceptor.async_accept(session->Socket, [this, session](const asio::error_code& ec) {
      if (FStopping)
        return;
      if (!ec) {
        asio::error_code ignored;
        // Each write goes out as a segment of its own, as the tests intend.
        session->Socket.set_option(asio::ip::tcp::no_delay(true), ignored);
        // Closed sessions must go before ReadOnly is worked out: AfterFirst takes a non-empty list
        // to mean that another client is still open.
        std::erase_if(FSessions, [](const auto& other) { return !other->Open; });
        session->ReadOnly =
            FReadOnlyClients == TReadOnlyClients::All ||
            (FReadOnlyClients == TReadOnlyClients::AfterFirst && !FSessions.empty());
        const asio::ip::tcp::endpoint remote = session->Socket.remote_endpoint(ignored);
        session->Address = remote.address().to_string();
        FSessions.push_back(session);
        // Reported before the first read starts, so a client is counted as open before a message
        // of its can be recorded.
        FOwner.ClientOpened();
        if (FReading)
          StartRead(session);
      }
      // One accept is pending at a time; each completion queues the next with a fresh session,
      // which is how several clients can be connected together.
      StartAccept();
    });
  }

  // Keeps one read going per session: each completion stores its bytes, frames what is complete
  // and starts the next read. The captured Session keeps the buffer alive until the handler has
  // run.
  void StartRead(const std::shared_ptr<TSession>& Session) {
    Session->ReadPending = true;
    Session->Socket.async_read_some(asio::buffer(Session->Buffer),
                                    [this, Session](const asio::error_code& ec, size_t count) {
                                      Session->ReadPending = false;
                                      if (FStopping || !Session->Open)
                                        return;
                                      // SetReading(false) cancels the read, which arrives here as
                                      // operation_aborted; the connection stays open for
                                      // ResumeReading. Other errors, end of stream included, close
                                      // the session. With no read pending, a client that leaves
                                      // while reading is stopped is therefore noticed only after
                                      // reading resumes.
                                      if (ec == asio::error::operation_aborted && !FReading)
                                        return;
                                      if (ec) {
                                        Close(*Session);
                                        return;
                                      }
                                      Session->Pending.append(Session->Buffer.data(), count);
                                      Consume(*Session);
                                      // A read may have completed just before SetReading(false)
                                      // cancelled it. Its bytes are still kept and framed, but no
                                      // further read is started.
                                      if (FReading)
                                        StartRead(Session);
                                    });
  }

  void Close(TSession& Session) {
    // Makes a second call harmless, so ClientClosed runs once for each ClientOpened and the
    // owner's count of open clients cannot drop below zero.
    if (!Session.Open)
      return;
    Session.Open = false;
    asio::error_code ignored;
    Session.Socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    Session.Socket.close(ignored);
    FOwner.ClientClosed();
  }

  // Frames what has arrived as the real server does: a header ends with
  // "</xmlh>", its `xml` child's size counts the payload bytes.
  void Consume(TSession& Session) {
    std::string& pending = Session.Pending;
    // Takes as many whole messages as the buffer holds and stops at the first incomplete header or
    // payload. PendingBegin and PayloadSize keep the position, so the next read continues there,
    // however the bytes were split.
    for (;;) {
      if (Session.PayloadSize < 0) {
        const size_t end = pending.find("</xmlh>", Session.PendingBegin);
        if (end == std::string::npos)
          break;
        // 7 is the length of "</xmlh>", so the closing tag stays part of the recorded header.
        const size_t headerEnd = end + 7;
        Session.Header.assign(pending, Session.PendingBegin, headerEnd - Session.PendingBegin);
        Session.PendingBegin = headerEnd;
        // Stays -1 when the header does not parse, has no `xml` child or gives no size; all of
        // these end as a framing error below.
        int32_t size = -1;
        try {
          FHeaderDocument.LoadFromXML(Session.Header);
          if (const IXMLNode xml = FHeaderDocument.DocumentElement().FindNode("xml"))
            size = GetAttributeInteger(xml, "size", -1);
        } catch (const std::exception&) {
        }
        if (size < 0) {
          FOwner.RecordFramingError();
          // PendingBegin is already past the bad header, so the loop moves on. The bytes after it
          // are read as the start of the next header, since the length of its payload is unknown.
          continue;
        }
        Session.PayloadSize = size;
      }
      const size_t available = pending.size() - Session.PendingBegin;
      if (available < static_cast<size_t>(Session.PayloadSize))
        break;
      std::string payload(pending, Session.PendingBegin, static_cast<size_t>(Session.PayloadSize));
      Session.PendingBegin += static_cast<size_t>(Session.PayloadSize);
      Session.PayloadSize = -1;
      // Refuse needs the payload before it is moved away below. A refused command is still
      // recorded like any other, so a test can see both the command and the refusal.
      if (Session.ReadOnly && payload.find("cmd=\"plan\"") == std::string::npos)
        Refuse(Session.Address, payload);
      FOwner.RecordMessage(std::move(Session.Header), std::move(payload));
    }
    // Drops the consumed front only once it makes up at least half of the buffer, which avoids
    // moving the rest after every small message. With 100 bytes consumed, a buffer of 150 is cut
    // to 50, while one of 300 is left as it is.
    if (Session.PendingBegin > 0 && Session.PendingBegin * 2 >= pending.size()) {
      pending.erase(0, Session.PendingBegin);
      Session.PendingBegin = 0;
    }
  }

  // Tells every open client that the command was dropped.
  void Refuse(const std::string& Address, std::string_view Payload) {
    // Takes off the line feed and NUL that end a framed payload, so they do not show up in the
    // quoted command.
    while (!Payload.empty() && (Payload.back() == '\0' || Payload.back() == '\n'))
      Payload.remove_suffix(1);
    // One buffer shared by all the writes; the last handler to finish frees it. Nothing waits for
    // the writes, as this runs on the I/O thread that has to complete them.
    auto data = std::make_shared<std::string>(FrameMessage(ReadOnlyMessage(Address, Payload)));
    for (const auto& session : FSessions)
      if (session->Open)
        asio::async_write(session->Socket, asio::buffer(*data),
                          [data, session](const asio::error_code&, size_t) {});
  }

  TFakeRocrailServer& FOwner;
  // Declared before the work guard, the acceptor and the sessions, which refer to it: members are
  // destroyed in reverse order, so it outlives them.
  asio::io_context FContext;
  asio::executor_work_guard<asio::io_context::executor_type> FWork;
  asio::ip::tcp::acceptor FAcceptor;
  std::vector<std::shared_ptr<TSession>> FSessions;
  TXMLDocument FHeaderDocument;
  bool FReading = true;
  bool FStopping = false;
  TReadOnlyClients FReadOnlyClients = TReadOnlyClients::None;
  std::thread FThread;
};

TFakeRocrailServer::TFakeRocrailServer(int ReceiveBufferSize)
    : TFakeRocrailServer(ReceiveBufferSize, 0) {}

// The I/O thread may call ClientOpened before this constructor ends. FLock, FChanged and the
// counters are declared before FImpl and so exist by then.
TFakeRocrailServer::TFakeRocrailServer(int ReceiveBufferSize, uint16_t Port)
    : FImpl(std::make_unique<TImpl>(*this, ReceiveBufferSize, Port)) {
  FPort = FImpl->Port;
}

// The order matters: the plan thread sends through FImpl, so it is stopped and joined before FImpl
// goes. FLock must be free during the reset, because closing the sessions calls ClientClosed,
// which takes it.
TFakeRocrailServer::~TFakeRocrailServer() {
  {
    std::lock_guard guard(FLock);
    FStopping = true;
  }
  FChanged.notify_all();
  if (FPlanAnswerer.joinable())
    FPlanAnswerer.join();
  FImpl.reset();
}

std::string TFakeRocrailServer::FrameHeader(size_t PayloadSize) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xmlh>\n  <xml size=\"" +
         std::to_string(PayloadSize) + "\"/>\n</xmlh>";
}

// `<a/>` becomes 6 bytes: its 4 characters, a line feed and a NUL. FrameMessage announces that 6,
// so the size covers both extra bytes.
std::string TFakeRocrailServer::FramePayload(std::string_view Xml) {
  std::string payload(Xml);
  if (payload.empty() || payload.back() != '\n')
    payload += '\n';
  payload += '\0';
  return payload;
}

std::string TFakeRocrailServer::FrameMessage(std::string_view Xml) {
  const std::string payload = FramePayload(Xml);
  return FrameHeader(payload.size()) + payload;
}

// Text and Level go in as they are; text holding '<', '&' or a double quote has to be escaped by
// the caller, as ReadOnlyMessage does.
std::string TFakeRocrailServer::ExceptionMessage(std::string_view Text, std::string_view Level) {
  return "<exception text=\"" + std::string(Text) + "\" level=\"" + std::string(Level) + "\"/>";
}

std::string TFakeRocrailServer::ClockMessage(int64_t Time, int Divider) {
  return "<clock divider=\"" + std::to_string(Divider) + "\" hour=\"0\" minute=\"0\" wday=\"0\"" +
         " mday=\"1\" month=\"1\" year=\"2024\" time=\"" + std::to_string(Time) +
         "\" temp=\"20\" bri=\"255\" lux=\"0\" pressure=\"0\" humidity=\"0\" cmd=\"sync\"/>";
}

std::string TFakeRocrailServer::StateMessage(bool PowerOn) {
  return std::string("<state iid=\"\" power=\"") + (PowerOn ? "true" : "false") +
         "\" trackbus=\"true\" sensorbus=\"true\" accessorybus=\"true\" controller=\"\"" +
         " consolemode=\"false\"/>";
}

std::string TFakeRocrailServer::ReadOnlyMessage(std::string_view Address,
                                                std::string_view Command) {
  std::string text = "readonly mode for " + std::string(Address) + ": ";
  // The cut comes before escaping, so the escaped text can be longer than 256 characters. Quotes
  // become spaces first: `id="x"` ends up as `id= x `, with no &quot; in it.
  for (const char character : Command.substr(0, 256))
    text += character == '"' ? ' ' : character;
  std::string escaped;
  AppendEscaped(escaped, text);
  return ExceptionMessage(escaped, "8192");
}

void TFakeRocrailServer::SetReadOnlyClients(TReadOnlyClients Value) {
  FImpl->SetReadOnlyClients(Value);
}

bool TFakeRocrailServer::WaitForClientCount(size_t Count, std::chrono::milliseconds Timeout) {
  std::unique_lock lock(FLock);
  // Counts every connection accepted so far, closed ones included, so it can be true with no
  // client connected. WaitForClient asks for one that is open now.
  return FChanged.wait_for(lock, Timeout, [this, Count] { return FClientCount >= Count; });
}

bool TFakeRocrailServer::WaitForClient(std::chrono::milliseconds Timeout) {
  std::unique_lock lock(FLock);
  return FChanged.wait_for(lock, Timeout, [this] { return FOpenClients > 0; });
}

bool TFakeRocrailServer::WaitForDisconnect(std::chrono::milliseconds Timeout) {
  std::unique_lock lock(FLock);
  // True at once if no client has connected yet; a test that expects a client to leave should
  // first wait for it to arrive.
  return FChanged.wait_for(lock, Timeout, [this] { return FOpenClients == 0; });
}

size_t TFakeRocrailServer::ClientCount() const {
  std::lock_guard guard(FLock);
  return FClientCount;
}

bool TFakeRocrailServer::HasClient() const {
  std::lock_guard guard(FLock);
  return FOpenClients > 0;
}

void TFakeRocrailServer::CloseClient() {
  std::lock_guard send(FSendLock);
  FImpl->CloseNewest();
}

void TFakeRocrailServer::SendMessage(std::string_view Xml) {
  // A real server writes header and payload separately, so that they often
  // arrive in different reads.
  const std::string payload = FramePayload(Xml);
  // Held over both writes, so that a message from another thread cannot get between this header
  // and its payload.
  std::lock_guard send(FSendLock);
  FImpl->Write(FrameHeader(payload.size()));
  FImpl->Write(payload);
}

void TFakeRocrailServer::SendMessages(std::span<const std::string> Xmls) {
  std::string bytes;
  for (const std::string& xml : Xmls)
    bytes += FrameMessage(xml);
  SendRaw(bytes);
}

void TFakeRocrailServer::SendPlanAnswer(std::string_view PlanXml) {
  SendPlanAnswer(PlanXml, true);
}

void TFakeRocrailServer::SendPlanAnswer(std::string_view PlanXml, bool PowerOn) {
  // Each message takes the send lock on its own, so another thread's message may come between
  // these three, but not inside one.
  SendMessage("<auto cmd=\"off\"/>");
  SendMessage(StateMessage(PowerOn));
  SendMessage(PlanXml);
}

void TFakeRocrailServer::AnswerPlanRequests(std::vector<std::string> Messages,
                                            std::chrono::milliseconds Delay) {
  {
    std::lock_guard guard(FLock);
    // Replaces the earlier list. An answer whose delay is still running sends the new one, because
    // AnswerPlans copies the list only after the wait.
    FPlanAnswer = std::move(Messages);
    FPlanAnswerDelay = Delay;
    // Only requests from now on.
    FPlansAnswered = FPlanRequests;
  }
  // The thread starts with the first call and then serves every later list until the destructor
  // joins it. No notification is needed, as the two counters were just made equal and there is
  // nothing to answer.
  if (!FPlanAnswerer.joinable())
    FPlanAnswerer = std::thread(&TFakeRocrailServer::AnswerPlans, this);
}

void TFakeRocrailServer::AnswerPlans() {
  std::unique_lock lock(FLock);
  for (;;) {
    // The counters act as a queue: with 3 requests received and 1 answered, the loop runs twice
    // more before it waits again.
    FChanged.wait(lock, [this] { return FStopping || FPlansAnswered < FPlanRequests; });
    if (FStopping)
      return;
    // Counted even when the list is empty; otherwise the wait above would return at once again and
    // the loop would spin.
    ++FPlansAnswered;
    if (FPlanAnswer.empty())
      continue;
    const auto due = std::chrono::steady_clock::now() + FPlanAnswerDelay;
    // Sleeps for the delay but wakes early when the server stops, so the destructor does not have
    // to sit out a long delay.
    if (FChanged.wait_until(lock, due, [this] { return FStopping; }))
      return;
    const std::vector<std::string> messages = FPlanAnswer;
    // Sending must not hold FLock: the I/O thread takes it to record messages and clients, and
    // would then be unable to complete the write this thread waits for.
    lock.unlock();
    // A failed send drops the rest of this answer but keeps the thread for later requests; an
    // exception leaving the thread function would end the process.
    try {
      for (const std::string& message : messages)
        SendMessage(message);
    } catch (const std::exception&) {
      // The client has gone meanwhile.
    }
    lock.lock();
  }
}

void TFakeRocrailServer::SendRaw(std::string_view Bytes) {
  std::lock_guard send(FSendLock);
  FImpl->Write(std::string(Bytes));
}

void TFakeRocrailServer::SendSplit(std::string_view Bytes, size_t SegmentSize,
                                   std::chrono::milliseconds Delay) {
  // A step of 0 would never advance the loop below.
  if (SegmentSize == 0)
    throw std::invalid_argument("SegmentSize must be positive");
  std::lock_guard send(FSendLock);
  // 10 bytes with SegmentSize 4 go out as 4, 4 and 2, with a pause before the second and the
  // third. The send lock is held through the pauses, so other sends wait until the last segment is
  // out.
  for (size_t pos = 0; pos < Bytes.size(); pos += SegmentSize) {
    if (pos > 0 && Delay.count() > 0)
      std::this_thread::sleep_for(Delay);
    FImpl->Write(std::string(Bytes.substr(pos, SegmentSize)));
  }
}

void TFakeRocrailServer::StopReading() {
  // Not while a send is in flight: cancelling the reads cancels its write too.
  std::lock_guard send(FSendLock);
  FImpl->SetReading(false);
}

void TFakeRocrailServer::ResumeReading() {
  std::lock_guard send(FSendLock);
  FImpl->SetReading(true);
}

std::vector<TFakeRocrailServer::TReceivedMessage> TFakeRocrailServer::Received() const {
  std::lock_guard guard(FLock);
  return FReceived;
}

size_t TFakeRocrailServer::ReceivedCount() const {
  std::lock_guard guard(FLock);
  return FReceived.size();
}

bool TFakeRocrailServer::WaitForReceived(size_t Count, std::chrono::milliseconds Timeout) {
  std::unique_lock lock(FLock);
  // Counts what is in the record now, so after ClearReceived or TakeReceived the count starts
  // again from zero.
  return FChanged.wait_for(lock, Timeout, [this, Count] { return FReceived.size() >= Count; });
}

void TFakeRocrailServer::ClearReceived() {
  std::lock_guard guard(FLock);
  FReceived.clear();
}

std::vector<TFakeRocrailServer::TReceivedMessage> TFakeRocrailServer::TakeReceived() {
  std::lock_guard guard(FLock);
  return std::exchange(FReceived, {});
}

size_t TFakeRocrailServer::FramingErrors() const {
  std::lock_guard guard(FLock);
  return FFramingErrors;
}

void TFakeRocrailServer::RecordMessage(std::string Header, std::string Payload) {
  // Looked up before Payload is moved into the record. Plan requests have a counter of their own,
  // so clearing the record does not disturb AnswerPlans.
  const bool planRequest = Payload.find("cmd=\"plan\"") != std::string::npos;
  {
    std::lock_guard guard(FLock);
    if (planRequest)
      ++FPlanRequests;
    FReceived.push_back({std::move(Header), std::move(Payload)});
  }
  // FChanged serves the waiting calls and the plan thread alike, each with its own condition, so
  // all of them have to be woken.
  FChanged.notify_all();
}

void TFakeRocrailServer::RecordFramingError() {
  {
    std::lock_guard guard(FLock);
    ++FFramingErrors;
  }
  FChanged.notify_all();
}

void TFakeRocrailServer::ClientOpened() {
  {
    std::lock_guard guard(FLock);
    ++FClientCount;
    ++FOpenClients;
  }
  FChanged.notify_all();
}

void TFakeRocrailServer::ClientClosed() {
  {
    std::lock_guard guard(FLock);
    --FOpenClients;
  }
  FChanged.notify_all();
}

} // namespace trellink
