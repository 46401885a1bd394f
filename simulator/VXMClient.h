// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Client for the simulator's remote-control interface: a command channel on
// which every command line gets one reply line, and an event channel on which
// the simulator reports what happens in it, read by an event thread of its own.
// Also the line framing and field splitting both channels share, kept apart
// from the sockets so that they can be fed from any byte source.
#pragma once

#include "foundation/Common.Classes.h"
#include "foundation/SharedTypes.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace trellink {

using TVXMEventProc = TMethod<void(TObject* Sender, const TVXMEvent& Event)>;

// Longest line accepted on either channel, counted before its LF; a CR in
// front of the LF counts too.
inline constexpr std::size_t VXMMaxLineLength = 5242880;

// A host that does not answer fails the connect attempt instead of holding
// the connect thread for the operating system's minutes. It bounds the host
// name's resolution and then the connect to each of its addresses.
inline constexpr std::chrono::milliseconds VXMConnectTimeout{3000};
// A reply that is late would be read as the answer to the next command, so a
// command whose reply does not arrive in time ends the connection.
inline constexpr std::chrono::milliseconds VXMReplyTimeout{3000};
// A peer that stopped reading must not keep a writer, and the client's lock,
// forever; a half-written line also ends the connection.
inline constexpr std::chrono::milliseconds VXMWriteTimeout{3000};

// Simulator discovery: the datagram a simulator's responder echoes, the time
// to wait for its answer and where the question goes by default.
inline constexpr std::string_view VXMDiscoveryMarker = "{6C404385-9C0C-4524-AE36-A64C007016D2}";
inline constexpr std::chrono::milliseconds VXMDiscoveryTimeout{3000};
inline constexpr std::string_view VXMBroadcastAddress = "255.255.255.255";

struct TVXMTimeouts {
  std::chrono::milliseconds Connect = VXMConnectTimeout;
  std::chrono::milliseconds Reply = VXMReplyTimeout;
  std::chrono::milliseconds Write = VXMWriteTimeout;
};

// Errors of the client. Socket errors reach the caller as std::system_error.
class EVXMError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A command without a command channel.
class EVXMInvalidCall : public EVXMError {
 public:
  EVXMInvalidCall() : EVXMError("Invalid call.") {}
};

// A reply without fields to the command form of SendCommand.
class EVXMInvalidResponse : public EVXMError {
 public:
  EVXMInvalidResponse() : EVXMError("Invalid command response.") {}
};

// A command line holding a line feed would reach the simulator as two
// commands and shift every later reply by one; it is refused unsent.
class EVXMInvalidCommand : public EVXMError {
 public:
  EVXMInvalidCommand() : EVXMError("A command line cannot hold a line feed.") {}
};

// The peer closed the channel, or the channel was closed after a failure,
// before a complete line arrived.
class EVXMConnectionClosed : public EVXMError {
 public:
  EVXMConnectionClosed() : EVXMError("Connection closed.") {}
};

class EVXMLineTooLong : public EVXMError {
 public:
  EVXMLineTooLong() : EVXMError("Maximum line length exceeded.") {}
};

// "Connect timed out.", "Read timed out." or "Write timed out.".
class EVXMTimeout : public EVXMError {
 public:
  using EVXMError::EVXMError;
};

// Cuts Line at every ";": each piece before a ";" is a field, empty or not;
// the rest after the last ";" is a field only when it is not empty. An empty
// line has no fields. Fields' storage is reused.
void SplitFields(std::string_view Line, std::vector<std::string>& Fields);
std::vector<std::string> SplitFields(std::string_view Line);

// Reads an event line into Event (ID from the first field, Params from the
// others). False, with Event unspecified, for a line without fields or whose
// first field is not a 32-bit decimal integer.
bool ParseEventLine(std::string_view Line, TVXMEvent& Event);

// Where a line reader takes its bytes from.
class TVXMByteSource {
 public:
  virtual ~TVXMByteSource() = default;
  // Fills at most Size bytes, blocking until at least one is there. Returns 0
  // at the end of the stream; fails on a broken stream.
  virtual std::size_t Receive(char* Buffer, std::size_t Size) = 0;
};

// Cuts a byte stream into lines: a line ends at LF, and one CR right before
// the LF is removed. Holds no more than what arrived: the line grows with the
// bytes read, and a line that passes MaxLineLength fails as soon as it does.
// After a failure the stream position is lost; the reader is not used again.
class TVXMLineReader {
 public:
  static constexpr std::size_t DefaultBufferSize = 65536;

  explicit TVXMLineReader(TVXMByteSource& Source, std::size_t MaxLineLength = VXMMaxLineLength,
                          std::size_t BufferSize = DefaultBufferSize);
  TVXMLineReader(const TVXMLineReader&) = delete;
  TVXMLineReader& operator=(const TVXMLineReader&) = delete;

  // Fails with EVXMConnectionClosed when the stream ends before the LF, with
  // EVXMLineTooLong past the limit, or with the source's error.
  void ReadLine(std::string& Line);
  // Received bytes that no line has taken yet.
  std::size_t Buffered() const { return FEnd - FPos; }

 private:
  TVXMByteSource& FSource;
  std::size_t FMaxLineLength;
  std::size_t FBufferSize;
  std::unique_ptr<char[]> FBuffer;
  std::size_t FPos = 0;
  std::size_t FEnd = 0;
};

class TVXMChannel;

// Reads the event channel and hands every event to its callback, on its own
// thread, until the channel fails or the thread is stopped. Stopping shuts the
// channel down, which releases a read in progress. A run that ends by itself
// (the channel closed or broke) calls OnChannelLost on its way out.
class TVXMEventThread : public TObject {
 public:
  TVXMEventThread(TVXMChannel& EventClient, TVXMEventProc OnEventReceived,
                  TProcEvent OnChannelLost = {});
  ~TVXMEventThread() override;
  TVXMEventThread(const TVXMEventThread&) = delete;
  TVXMEventThread& operator=(const TVXMEventThread&) = delete;

 private:
  void Execute();

  TVXMChannel& FEventClient;
  TVXMEventProc FOnEventReceived;
  TProcEvent FOnChannelLost;
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

// One client lives as long as its channels: construction connects (command
// channel first, then the event channel; a port of 0 means no such channel),
// destruction closes both and waits for the event thread. There is no
// reconnect: a failed exchange, and the event channel's end, close both
// channels, so that the owner sees the loss in Connected and replaces the
// client. OnEventReceived runs on the event thread and may be raised before
// the constructor has returned.
class TVXMClient : public TObject {
 public:
  TVXMClient(const std::string& Host, uint16_t CommandPort, uint16_t EventPort,
             TVXMEventProc OnEventReceived, const TVXMTimeouts& Timeouts = {});
  ~TVXMClient() override;
  TVXMClient(const TVXMClient&) = delete;
  TVXMClient& operator=(const TVXMClient&) = delete;

  const std::string& Host() const { return FHost; }
  int32_t CommandPort() const { return FCommandPort; }
  int32_t EventPort() const { return FEventPort; }
  TVXMEventProc OnEventReceived() const { return FOnEventReceived; }
  const TVXMTimeouts& Timeouts() const { return FTimeouts; }

  // True while every channel the client has is open and its peer has not
  // closed it: a client that no longer hears events is of no use. False
  // without channels. Never fails and never waits for an exchange.
  bool Connected() const;
  // Ends both channels, from any thread: an exchange in progress fails at
  // once, and Connected turns false. The client is then only to be freed.
  void Close() { CloseChannels(); }

  // Writes Text as one line and returns the reply line without its line end.
  // Any failure of the exchange (time-out, closed or broken channel, reply
  // too long) closes both channels, since the reply stream is out of step.
  std::string SendCommand(const std::string& Text);
  // Sends FormatCommand(ID, Params) and returns the reply's fields; a reply
  // without fields fails with "Invalid command response.".
  std::vector<std::string> SendCommand(int32_t ID, std::span<const std::string> Params);
  std::vector<std::string> SendCommand(int32_t ID, std::initializer_list<std::string_view> Params);
  // Sends "10", each line of Text and "11" in one write, then reads one reply
  // per line sent; returns the replies to Text's lines, unsplit.
  std::vector<std::string> SendCommands(const std::vector<std::string>& Text);

  // Asks the network for a simulator listening for discovery on Port; returns
  // the address of the first answer when it carries the marker (letter case
  // ignored), else, and when none arrives within Timeout, an empty string.
  static std::string
  FindHost(uint16_t Port, const std::string& BroadcastAddress = std::string(VXMBroadcastAddress),
           std::chrono::milliseconds Timeout = VXMDiscoveryTimeout);

 private:
  void DoEventReceived(TObject* Sender, const TVXMEvent& Event);
  std::string Exchange(std::string_view Text);
  void ReadReply(std::string& Line);
  void CloseChannels();

  std::mutex FLock; // held across a command exchange
  std::string FHost;
  int32_t FCommandPort;
  int32_t FEventPort;
  TVXMTimeouts FTimeouts;
  std::unique_ptr<TVXMChannel> FCommandClient;
  std::unique_ptr<TVXMChannel> FEventClient;
  std::unique_ptr<TVXMEventThread> FEventListener;
  TVXMEventProc FOnEventReceived;
  std::string FWriteBuffer;
};

} // namespace trellink
