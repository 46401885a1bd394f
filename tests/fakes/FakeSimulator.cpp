// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "FakeSimulator.h"

#include <asio.hpp>

#include <atomic>

#ifndef _WIN32
#include <poll.h>
#endif

namespace trellink {

namespace {

// Every wait of the fake wakes up this often to notice that it is stopping or
// that a connection was closed.
constexpr int PollSliceMs = 50;

using TNativeSocket = asio::ip::tcp::socket::native_handle_type;

#ifdef _WIN32
using TPollEntry = WSAPOLLFD;
constexpr short PollIn = POLLRDNORM;
constexpr short PollOut = POLLWRNORM;
int PollEntries(TPollEntry* Entries, std::size_t Count, int Milliseconds) {
  return ::WSAPoll(Entries, static_cast<ULONG>(Count), Milliseconds);
}
#else
using TPollEntry = pollfd;
constexpr short PollIn = POLLIN;
constexpr short PollOut = POLLOUT;
int PollEntries(TPollEntry* Entries, std::size_t Count, int Milliseconds) {
  return ::poll(Entries, static_cast<nfds_t>(Count), Milliseconds);
}
#endif

// Any reported condition counts as ready, a hang-up or socket error included, since revents is not
// examined; the read or write that follows then returns the actual error. A timeout and a failed
// poll both give false.
bool PollOne(TNativeSocket Socket, short Events, int Milliseconds) {
  TPollEntry entry{};
  entry.fd = Socket;
  entry.events = Events;
  return PollEntries(&entry, 1, Milliseconds) > 0;
}

// These errors mean "try again later", so the connection is kept; any other error ends the read or
// write loop.
bool IsWouldBlock(const asio::error_code& Error) {
  return Error == asio::error::would_block || Error == asio::error::try_again ||
         Error == asio::error::interrupted;
}

// Uses the throwing asio overloads, so a port that is taken surfaces as an exception from the
// constructor.
void OpenListener(asio::ip::tcp::acceptor& Acceptor, uint16_t Port) {
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), Port);
  Acceptor.open(endpoint.protocol());
#ifndef _WIN32
  // A given port can be taken again at once after an earlier run; on Windows
  // the same option would let two listeners share the port.
  if (Port != 0)
    Acceptor.set_option(asio::socket_base::reuse_address(true));
#endif
  Acceptor.bind(endpoint);
  Acceptor.listen();
  // A client may vanish between the poll and the accept; a non-blocking accept then returns an
  // error instead of hanging the accept loop.
  Acceptor.non_blocking(true);
}

} // namespace

TFakeReply TFakeReply::Line(std::string_view Text, std::string_view LineEnd) {
  TFakeReply reply;
  reply.Bytes.reserve(Text.size() + LineEnd.size());
  reply.Bytes.append(Text).append(LineEnd);
  return reply;
}

TFakeReply TFakeReply::Raw(std::string_view Bytes, bool CloseAfter) {
  TFakeReply reply;
  reply.Bytes.assign(Bytes);
  reply.CloseAfter = CloseAfter;
  return reply;
}

TFakeReply TFakeReply::Silent() {
  TFakeReply reply;
  reply.Answer = false;
  return reply;
}

// The context is only there to construct sockets; nothing runs it, as all socket calls are
// synchronous. It is declared first so that it outlives the acceptors. Stop mirrors FStopping for
// loops that check it without taking FLock.
struct TFakeSimulator::TListeners {
  asio::io_context IO;
  asio::ip::tcp::acceptor Command{IO};
  asio::ip::tcp::acceptor Event{IO};
  std::atomic<bool> Stop{false};
};

// One accepted client with its serving thread. That thread holds a plain reference to this object,
// so it must be joined before the last shared_ptr goes.
struct TFakeSimulator::TConnection {
  TConnection(TChannel AChannel, asio::ip::tcp::socket ASocket)
      : Channel(AChannel), Socket(std::move(ASocket)) {}
  ~TConnection() {
    asio::error_code ignored;
    Socket.close(ignored);
  }

  // Safe from any thread while the serving thread reads: it only shuts the
  // socket down; the socket is closed when the connection object goes.
  void Shutdown() {
    // Set before the shutdown, so that the serving thread, woken by it, already finds the flag and
    // leaves its loop.
    Closing.store(true);
    asio::error_code ignored;
    Socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  }

  const TChannel Channel;
  asio::ip::tcp::socket Socket;
  // Held for a whole Write, so that replies from the serving thread and bytes sent by a test
  // thread never interleave.
  std::mutex WriteLock;
  std::atomic<bool> Closing{false};
  bool Ended = false; // guarded by the fake's lock
  std::thread Thread;
};

TFakeSimulator::TFakeSimulator() : TFakeSimulator(0, 0) {}

TFakeSimulator::TFakeSimulator(uint16_t CommandPort, uint16_t EventPort)
    : FListeners(std::make_unique<TListeners>()) {
  OpenListener(FListeners->Command, CommandPort);
  OpenListener(FListeners->Event, EventPort);
  FCommandPort = FListeners->Command.local_endpoint().port();
  FEventPort = FListeners->Event.local_endpoint().port();
  SetReply("0");
  // Started last, because the thread uses the listeners and the first command needs the default
  // reply in place.
  FAcceptThread = std::thread(&TFakeSimulator::AcceptLoop, this);
}

TFakeSimulator::~TFakeSimulator() {
  {
    std::lock_guard guard(FLock);
    // Changed under FLock so that a thread between testing its wait condition and falling asleep
    // cannot miss the notification.
    FStopping = true;
  }
  FListeners->Stop.store(true);
  FChanged.notify_all();
  {
    // A connection attempt wakes the accept loop at once instead of at the
    // end of its poll slice.
    asio::ip::tcp::socket waker(FListeners->IO);
    asio::error_code ignored;
    waker.connect({asio::ip::address_v4::loopback(), FCommandPort}, ignored);
    // Only the accept thread adds connections, so once it is joined the list taken below is
    // complete.
    FAcceptThread.join();
  }

  std::vector<std::shared_ptr<TConnection>> connections;
  {
    std::lock_guard guard(FLock);
    // The list is taken out so that the joins run without FLock, which each serving thread still
    // needs to mark itself ended.
    connections.swap(FConnections);
  }
  for (const auto& connection : connections)
    connection->Shutdown();
  FChanged.notify_all();
  for (const auto& connection : connections)
    connection->Thread.join();
  // The sockets belong to the io_context inside FListeners, so they must be gone before it is.
  connections.clear();
  FListeners.reset();
}

void TFakeSimulator::AcceptLoop() {
  struct TListener {
    asio::ip::tcp::acceptor& Acceptor;
    TChannel Channel;
  };
  TListener listeners[] = {{FListeners->Command, TChannel::Command},
                           {FListeners->Event, TChannel::Event}};
  while (!FListeners->Stop.load()) {
    TPollEntry entries[2]{};
    for (std::size_t i = 0; i < 2; ++i) {
      entries[i].fd = listeners[i].Acceptor.native_handle();
      entries[i].events = PollIn;
    }
    // Stop is read again after the poll, so a wake-up by the destructor's own connection ends the
    // loop without accepting it.
    if (PollEntries(entries, 2, PollSliceMs) <= 0 || FListeners->Stop.load())
      continue;
    for (std::size_t i = 0; i < 2; ++i) {
      if (entries[i].revents == 0)
        continue;
      asio::error_code error;
      asio::ip::tcp::socket socket = listeners[i].Acceptor.accept(error);
      if (error)
        continue;
      // With non-blocking sockets a read or write returns instead of waiting, which lets the
      // serving and writing loops recheck their stop flags.
      socket.non_blocking(true, error);
      socket.set_option(asio::ip::tcp::no_delay(true), error);
      AddConnection(listeners[i].Channel,
                    std::make_unique<TConnection>(listeners[i].Channel, std::move(socket)));
    }
  }
}

void TFakeSimulator::AddConnection(TChannel Channel, std::unique_ptr<TConnection> Connection) {
  std::shared_ptr<TConnection> connection(std::move(Connection));
  std::vector<std::shared_ptr<TConnection>> ended;
  {
    std::lock_guard guard(FLock);
    // Connections that have ended are joined here, so that a long test with
    // many reconnects does not pile up threads.
    for (auto it = FConnections.begin(); it != FConnections.end();) {
      // An ended connection stays listed, its socket not yet closed, until the next accept on
      // either port or the destructor.
      if ((*it)->Ended) {
        ended.push_back(std::move(*it));
        it = FConnections.erase(it);
      } else {
        ++it;
      }
    }
    // FLock is held from here until the connection is listed and counted. The new thread needs it
    // to set Ended, so nobody sees a half-registered connection, and a test that waited for the
    // count also finds the connection.
    connection->Thread = std::thread(&TFakeSimulator::Serve, this, std::ref(*connection));
    FConnections.push_back(connection);
    if (Channel == TChannel::Command)
      ++FCommandConnections;
    else
      ++FEventConnections;
  }
  FChanged.notify_all();
  for (const auto& old : ended)
    old->Thread.join();
}

void TFakeSimulator::Serve(TConnection& Connection) {
  const bool isCommand = Connection.Channel == TChannel::Command;
  std::string pending;
  char chunk[65536];
  while (!Connection.Closing.load() && !FListeners->Stop.load()) {
    if (isCommand) {
      std::unique_lock lock(FLock);
      // Closing is part of the condition so that a closed connection can end while reading is off.
      // A thread already past this wait may still read and answer one more chunk after
      // SetReading(false).
      FChanged.wait(lock, [&] { return FReading || FStopping || Connection.Closing.load(); });
      if (FStopping)
        break;
    }
    if (!PollOne(Connection.Socket.native_handle(), PollIn, PollSliceMs))
      continue;
    asio::error_code error;
    // An orderly close by the client arrives here as an end-of-file error and ends the loop. The
    // event channel is read for this reason too.
    const std::size_t count = Connection.Socket.read_some(asio::buffer(chunk), error);
    if (error) {
      if (IsWouldBlock(error))
        continue;
      break;
    }
    if (!isCommand)
      continue; // the event channel carries nothing towards the simulator
    // Only the new bytes can hold a line end not seen yet.
    const std::size_t searchFrom = pending.size();
    // Example: "30" is pending and "5;a\r\nx" arrives. The search starts at 2 and finds the line
    // feed at 6; the line is "305;a", start becomes 7 and "x" stays pending.
    pending.append(chunk, count);
    std::size_t start = 0;
    for (std::size_t lineFeed = pending.find('\n', searchFrom); lineFeed != std::string::npos;
         lineFeed = pending.find('\n', start)) {
      std::size_t end = lineFeed;
      // The test against start keeps an empty line from looking before its beginning; such a line
      // is handed on as an empty command. A CR that came in an earlier chunk is still removed.
      if (end > start && pending[end - 1] == '\r')
        --end;
      const std::string line = pending.substr(start, end - start);
      start = lineFeed + 1;
      HandleCommand(Connection, line);
      // Once the connection is closing, lines already buffered behind this one are dropped
      // unrecorded.
      if (Connection.Closing.load())
        break;
    }
    pending.erase(0, start);
  }
  {
    std::lock_guard guard(FLock);
    Connection.Ended = true;
  }
  FChanged.notify_all();
}

// Records the line before answering, so a client that has its reply can rely on the command being
// in Commands(). The script runs without FLock, which is what allows it to call back into the
// fake.
void TFakeSimulator::HandleCommand(TConnection& Connection, const std::string& Line) {
  std::shared_ptr<const TFakeReplyFunc> func;
  bool silent;
  {
    std::lock_guard guard(FLock);
    if (FRecording)
      FCommands.push_back(Line);
    // The shared copy keeps the function alive for this call even if SetReplyFunc replaces it
    // meanwhile.
    func = FReplyFunc;
    silent = FSilent;
  }
  FChanged.notify_all();
  // The line has been recorded, but the script is not called, so its CloseAfter has no effect
  // either.
  if (silent)
    return;
  const TFakeReply reply = (func && *func) ? (*func)(Line) : TFakeReply::Line("0");
  if (reply.Answer)
    Write(Connection, reply.Bytes);
  // Independent of Answer: a reply with Answer false and CloseAfter true closes without writing.
  if (reply.CloseAfter)
    Connection.Shutdown();
}

// Repeats partial writes until all is sent: if 4 of 10 bytes go out, the remaining 6 are tried
// next. There is no time limit; against a client that does not read, it waits until the connection
// closes or the fake stops. False may follow a partial write.
bool TFakeSimulator::Write(TConnection& Connection, std::string_view Bytes) {
  std::lock_guard guard(Connection.WriteLock);
  while (!Bytes.empty()) {
    if (Connection.Closing.load() || FListeners->Stop.load())
      return false;
    asio::error_code error;
    const std::size_t count = Connection.Socket.write_some(asio::buffer(Bytes), error);
    if (!error)
      Bytes.remove_prefix(count);
    else if (IsWouldBlock(error))
      PollOne(Connection.Socket.native_handle(), PollOut, PollSliceMs);
    else
      return false;
  }
  return true;
}

std::shared_ptr<TFakeSimulator::TConnection>
TFakeSimulator::Newest(TChannel Channel, std::chrono::milliseconds Timeout) {
  std::shared_ptr<TConnection> result;
  auto find = [&] {
    // New connections are appended, so walking backwards meets the newest first.
    for (auto it = FConnections.rbegin(); it != FConnections.rend(); ++it) {
      const auto& connection = *it;
      if (connection->Channel == Channel && !connection->Ended && !connection->Closing.load()) {
        result = connection;
        return true;
      }
    }
    // Stopping ends the wait early with result still null, the same outcome as a timeout.
    return FStopping;
  };
  std::unique_lock lock(FLock);
  FChanged.wait_for(lock, Timeout, find);
  return result;
}

void TFakeSimulator::SetReply(std::string_view Line) {
  SetReplyFunc([reply = TFakeReply::Line(Line)](const std::string&) { return reply; });
}

void TFakeSimulator::SetReplyFunc(TFakeReplyFunc Func) {
  auto func = std::make_shared<const TFakeReplyFunc>(std::move(Func));
  std::lock_guard guard(FLock);
  FReplyFunc = std::move(func);
}

void TFakeSimulator::SetSilent(bool Silent) {
  std::lock_guard guard(FLock);
  FSilent = Silent;
}

void TFakeSimulator::SetRecording(bool Recording) {
  std::lock_guard guard(FLock);
  FRecording = Recording;
}

void TFakeSimulator::SetReading(bool Reading) {
  {
    std::lock_guard guard(FLock);
    FReading = Reading;
  }
  FChanged.notify_all();
}

std::vector<std::string> TFakeSimulator::Commands() const {
  std::lock_guard guard(FLock);
  return FCommands;
}

bool TFakeSimulator::WaitForCommands(std::size_t Count, std::chrono::milliseconds Timeout) const {
  // Counts the stored lines, so ClearCommands starts the count anew and lines arriving while
  // recording is off do not count.
  return WaitFor(Timeout, [&] { return FCommands.size() >= Count; });
}

void TFakeSimulator::ClearCommands() {
  std::lock_guard guard(FLock);
  FCommands.clear();
}

bool TFakeSimulator::SendEvent(std::string_view Line) {
  std::string bytes;
  bytes.reserve(Line.size() + 2);
  // Joined into one buffer so that a single Write sends it whole: "100;sw1;0" becomes 11 bytes.
  bytes.append(Line).append("\r\n");
  return SendEventBytes(bytes);
}

bool TFakeSimulator::SendEventBytes(std::string_view Bytes) {
  const auto connection = Newest(TChannel::Event, DefaultWait);
  return connection && Write(*connection, Bytes);
}

bool TFakeSimulator::SendCommandBytes(std::string_view Bytes) {
  const auto connection = Newest(TChannel::Command, DefaultWait);
  return connection && Write(*connection, Bytes);
}

std::size_t TFakeSimulator::CommandConnectionCount() const {
  std::lock_guard guard(FLock);
  return FCommandConnections;
}

std::size_t TFakeSimulator::EventConnectionCount() const {
  std::lock_guard guard(FLock);
  return FEventConnections;
}

bool TFakeSimulator::WaitForConnections(std::size_t Command, std::size_t Event,
                                        std::chrono::milliseconds Timeout) const {
  // The counters never go down, so connections that have since closed still count.
  return WaitFor(Timeout,
                 [&] { return FCommandConnections >= Command && FEventConnections >= Event; });
}

bool TFakeSimulator::WaitUntilDisconnected(std::chrono::milliseconds Timeout) const {
  return WaitFor(Timeout, [&] {
    // An empty list counts as disconnected, so calling this before any client was accepted returns
    // true at once.
    for (const auto& connection : FConnections)
      if (!connection->Ended)
        return false;
    return true;
  });
}

// Returns without waiting for the serving threads to finish; WaitUntilDisconnected does that.
void TFakeSimulator::Close(TChannel Channel) {
  {
    std::lock_guard guard(FLock);
    for (const auto& connection : FConnections)
      if (connection->Channel == Channel)
        connection->Shutdown();
  }
  // Wakes serving threads that wait for reading to resume, so they notice Closing.
  FChanged.notify_all();
}

void TFakeSimulator::CloseCommandChannel() {
  Close(TChannel::Command);
}

void TFakeSimulator::CloseEventChannel() {
  Close(TChannel::Event);
}

// Done runs with FLock held, so it must read the fields directly; a public method that takes the
// lock would deadlock. It is retested on each FChanged notification, so code changing what it
// reads must notify.
bool TFakeSimulator::WaitFor(std::chrono::milliseconds Timeout,
                             const std::function<bool()>& Done) const {
  std::unique_lock lock(FLock);
  return FChanged.wait_for(lock, Timeout, Done);
}

} // namespace trellink
