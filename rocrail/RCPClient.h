// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The client for Rocrail's client protocol: one TCP connection carrying framed
// XML messages in both directions. A message is a small XML header naming the
// payload's byte count, immediately followed by the payload.
//
// TRCPStreamReader holds the receiving half's framing, apart from any socket,
// so that the reader thread, the tests and the fuzzer drive the same code.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/Common.Classes.h"
#include "foundation/TCPConnection.h"
#include "foundation/Utils.XML.h"

namespace trellink {

// A received message: the document element of its payload, valid for the
// duration of the call only (the next message reloads the same document).
using TRCPMessageEvent = TMethod<void(TObject* Sender, IXMLNode XMLNode)>;

// How long resolving the host name, and then the connect to each of its
// addresses, may take before it counts as failed, so that a host that does not
// answer fails the attempt instead of holding the connect thread for minutes.
inline constexpr std::chrono::milliseconds RCPConnectTimeout{5000};
// How long one SendCommand may wait for the peer to take its bytes. A peer
// that stopped reading must not block the writer, and everyone waiting for the
// client's lock behind it, for ever.
inline constexpr std::chrono::milliseconds RCPWriteTimeout{5000};
// A header that has not ended after this many bytes is dropped like one that
// does not parse; real headers are about 80 bytes.
inline constexpr size_t RCPMaxHeaderSize = 64 * 1024;
// A payload announced above this size ends the connection: no real plan comes
// near it, and the bytes are never allocated on the peer's word alone.
inline constexpr int32_t RCPMaxPayloadSize = 256 * 1024 * 1024;

// The stream reader's buffer holds any header within the bound plus a chunk
// read, and payloads up to RCPSmallPayloadSize are parsed right inside it,
// without a copy. Larger payloads get a buffer of their own that grows by at
// most RCPPayloadChunkSize (or by what already arrived) per read, so memory
// follows the bytes received, not the size announced.
inline constexpr size_t RCPReadBufferSize = 2 * RCPMaxHeaderSize;
inline constexpr size_t RCPSmallPayloadSize = RCPMaxHeaderSize;
inline constexpr size_t RCPPayloadChunkSize = 1024 * 1024;

// What a client keeps of the commands it sent, so that it knows its own among
// the commands Rocrail says it dropped (it names clients by address alone, and
// a user's own Rocrail window runs on the same machine): at most this many
// bytes in all, each entry's own keeping counted, each for this long (on the
// tick counter). Rocrail answers a command within a fraction of a second.
inline constexpr size_t RCPSentRecordBytes = 16 * 1024;
inline constexpr uint32_t RCPSentRecordAgeMs = 5000;

// The header that precedes every message the client sends.
std::string RCPFormatHeader(size_t PayloadSize);

// Unframes a byte stream into parsed messages.
//
// A header is the text from the read position up to and including the first
// "</xmlh>" (exact case). Its document element must have a direct child `xml`
// whose attribute `size` (default 0) gives the payload's byte count. The
// payload is parsed in place; a trailing LF and NUL inside the count, as
// Rocrail sends them, are fine.
//
// A header that does not parse, lacks the `xml` child, announces no positive
// size, or grows past RCPMaxHeaderSize is dropped. Whatever payload belonged
// to it cannot be told apart from the next header, so the reader then
// resynchronises: it skips everything up to the next XML declaration. And
// since a declaration may only open a document, a header is always taken to
// start at the last declaration before its end tag; bytes in front of it
// (what is left of a payload announced too short) are dropped. Headers that
// follow a dropped one must therefore start with the XML declaration, as every
// real peer writes them; headers in an undisturbed stream need not.
class TRCPStreamReader {
 public:
  // Reads up to Size bytes into Buffer, blocking until at least one arrives;
  // 0 means the stream has ended or failed.
  using TReadProc = std::function<size_t(char* Buffer, size_t Size)>;

  explicit TRCPStreamReader(TReadProc Read);
  ~TRCPStreamReader();
  TRCPStreamReader(const TRCPStreamReader&) = delete;
  TRCPStreamReader& operator=(const TRCPStreamReader&) = delete;

  // Reads up to the next message whose payload parses and returns its
  // document element in Node, skipping dropped headers and payloads that do
  // not parse. False when the stream ends (a message cut off by the end is not
  // delivered) or announces a payload above RCPMaxPayloadSize.
  bool ReadMessage(IXMLNode& Node);

  // Headers dropped so far; for tests and diagnostics.
  size_t DroppedHeaders() const { return FDroppedHeaders; }

 private:
  bool Fill(size_t MinFree);
  bool FindHeader(size_t& HeaderEnd);
  bool SkipToDeclaration();
  int32_t ParseHeader(size_t Begin, size_t End);
  bool ReadPayload(int32_t Size, char*& Payload);

  TReadProc FRead;
  std::unique_ptr<char[]> FBuffer;
  size_t FBegin = 0;    // first unconsumed byte
  size_t FEnd = 0;      // end of the bytes read
  size_t FScanFrom = 0; // the end tag is not before this position
  bool FResync = false;
  std::vector<char> FPayload; // payloads that do not fit into FBuffer
  TXMLDocument FDocument;
  size_t FDroppedHeaders = 0;
};

class TRCPClientThread;

// Time-outs of one client; the defaults are the named constants above.
struct TRCPTimeouts {
  std::chrono::milliseconds Connect = RCPConnectTimeout;
  std::chrono::milliseconds Write = RCPWriteTimeout;
};

class TRCPClient : public TObject {
 public:
  // Connects (blocking, at most Timeouts.Connect for the name and for each
  // address) and starts the
  // reader thread. OnMessage may be called before the constructor returns.
  // Raises std::system_error when the host does not resolve or no address
  // accepts the connection.
  TRCPClient(const std::string& Host, uint16_t Port, TRCPMessageEvent OnMessage,
             const TRCPTimeouts& Timeouts = {});
  // Closes the connection and waits for the reader thread. Must not run on the
  // reader thread, nor while holding a lock that the OnMessage handler takes.
  ~TRCPClient() override;
  TRCPClient(const TRCPClient&) = delete;
  TRCPClient& operator=(const TRCPClient&) = delete;

  const std::string& Host() const { return FHost; }
  int32_t Port() const { return FPort; }
  // This end's numeric address (TTCPConnection::LocalAddress): how Rocrail
  // names this client in what it says about it.
  const std::string& LocalAddress() const { return FTCPClient->LocalAddress(); }
  TRCPMessageEvent OnMessage() const { return FOnMessage; }
  // True while the socket is open and the peer has not closed it (or bytes it
  // sent before closing are still unread). Never raises.
  bool Connected();
  // Ends the connection, from any thread: a write in progress fails at once,
  // and Connected turns false. The client is then only to be freed.
  void Close();

  // Sends Text as one framed message, header and payload in one write.
  // Raises std::system_error when the connection is broken or the peer does
  // not take the bytes within the write time-out; the connection is then
  // closed, since a partly written message would corrupt the stream.
  void SendCommand(const std::string& Text);

  // Whether Command, as Rocrail repeats a command it dropped (in either form,
  // see RCPExceptions.h), is one that this client sent recently and that no
  // earlier call took: each refusal answers one command sent. Gives the id of
  // the object the command was for, as this client wrote it (empty for a
  // command without one), or nothing. From any thread; never waits for a
  // write.
  std::optional<std::string> TakeRefusedCommand(std::string_view Command);

 private:
  void DoMessage(TObject* Sender, IXMLNode XMLNode);
  void RecordSent(std::string_view Text);

  // The commands sent, oldest first, in the form of a refusal; under
  // FSentLock, apart from FLock, so that the reader thread never waits behind
  // a stalled write.
  struct TSentCommand {
    std::string Form;
    // Read from the command as written, where quotes still end it.
    std::string Id;
    uint32_t Tick = 0;
    size_t Bytes() const { return sizeof(TSentCommand) + Form.size() + Id.size(); }
  };
  std::mutex FSentLock;
  std::deque<TSentCommand> FSent;
  size_t FSentBytes = 0;

  std::mutex FLock; // serialises writes
  std::string FHost;
  int32_t FPort;
  std::chrono::milliseconds FWriteTimeout;
  std::unique_ptr<TTCPConnection> FTCPClient;
  std::unique_ptr<TRCPClientThread> FThread;
  TRCPMessageEvent FOnMessage;
};

// The reader thread: unframes, parses and hands every message to its
// callback, on this thread, one at a time.
class TRCPClientThread : public TObject {
 public:
  TRCPClientThread(TTCPConnection& TCPClient, TRCPMessageEvent OnRCPMessage);
  // Asks the thread to end and waits for it; the connection must have been
  // shut down first, or the wait lasts until the peer closes.
  ~TRCPClientThread() override;
  TRCPClientThread(const TRCPClientThread&) = delete;
  TRCPClientThread& operator=(const TRCPClientThread&) = delete;

  void Terminate() { FTerminated = true; }

 private:
  void Execute();

  TTCPConnection& FTCPClient;
  TRCPMessageEvent FOnRCPMessage;
  std::atomic<bool> FTerminated{false};
  std::thread FThread;
};

} // namespace trellink
