// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A scriptable Rocrail server on loopback for tests and benchmarks.
//
// It listens on 127.0.0.1 with a port of the system's choosing and frames
// what it sends the way a real server does: an indented four-line header,
// written separately from a pretty-printed payload whose announced size counts
// a trailing LF and NUL. It can also split a message over many segments, merge
// many into one, close mid-message and stop reading, and it records every
// message its clients send. All calls are thread-safe; the sending calls
// return when the bytes are handed to the socket.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace trellink {

class TFakeRocrailServer {
 public:
  // A message received from a client: the header text as sent and the
  // payload bytes it announced.
  struct TReceivedMessage {
    std::string Header;
    std::string Payload;
  };

  static constexpr std::chrono::milliseconds DefaultTimeout{5000};

  // ReceiveBufferSize, when not 0, shrinks the socket receive buffer of the
  // accepted connections, so that a client's writes stall after little data
  // once reading stops.
  explicit TFakeRocrailServer(int ReceiveBufferSize = 0);
  // Listens on the given port of 127.0.0.1 (0: one of the system's choosing);
  // throws std::system_error when the port is taken.
  TFakeRocrailServer(int ReceiveBufferSize, uint16_t Port);
  // Closes every connection and stops; always completes.
  ~TFakeRocrailServer();
  TFakeRocrailServer(const TFakeRocrailServer&) = delete;
  TFakeRocrailServer& operator=(const TFakeRocrailServer&) = delete;

  uint16_t Port() const { return FPort; }

  // Framing as the real server writes it.
  static std::string FrameHeader(size_t PayloadSize);
  // The payload as sent: the XML, a LF unless it ends with one, and a NUL.
  static std::string FramePayload(std::string_view Xml);
  static std::string FrameMessage(std::string_view Xml);
  // Typical messages: a trace line and the clock.
  static std::string ExceptionMessage(std::string_view Text, std::string_view Level = "256");
  static std::string ClockMessage(int64_t Time, int Divider = 1);
  // The server's state broadcast, which carries the track power.
  static std::string StateMessage(bool PowerOn = true);
  // What the server tells every client when it drops a command from one it
  // takes for read-only, written as it writes it: its words, the client's
  // address, and the command as received, cut after 256 characters, with
  // every '"' turned into a space.
  static std::string ReadOnlyMessage(std::string_view Address, std::string_view Command);

  // Which clients the server takes for read-only, as its settings can say:
  // none, every client that connects while another one is open, or all. It
  // drops each command of such a client but the plan request, and tells
  // every open client with ReadOnlyMessage. Applies to connections accepted
  // from now on.
  enum class TReadOnlyClients { None, AfterFirst, All };
  void SetReadOnlyClients(TReadOnlyClients Value);

  // Connections. Clients are accepted at any time; the sending calls and
  // CloseClient address the newest one that is still open.
  bool WaitForClient(std::chrono::milliseconds Timeout = DefaultTimeout);
  // Waits until no accepted connection is open any more (the client closed).
  bool WaitForDisconnect(std::chrono::milliseconds Timeout = DefaultTimeout);
  // Connections accepted so far.
  size_t ClientCount() const;
  bool WaitForClientCount(size_t Count, std::chrono::milliseconds Timeout = DefaultTimeout);
  bool HasClient() const;
  // Closes the newest open connection, both directions.
  void CloseClient();

  // Sending to the newest client; each throws std::runtime_error when there
  // is none or the write fails.
  // One message, header and payload in separate writes.
  void SendMessage(std::string_view Xml);
  // Several messages in a single write.
  void SendMessages(std::span<const std::string> Xmls);
  // The answer to the plan request: auto off, the state, then the plan.
  void SendPlanAnswer(std::string_view PlanXml);
  // The same with the track power as given.
  void SendPlanAnswer(std::string_view PlanXml, bool PowerOn);
  void SendRaw(std::string_view Bytes);
  // From now on, answers every plan request with Messages (each framed as a
  // message of its own) Delay after it arrived, as a real server does: it
  // reads a new client's requests only after about a second, while it
  // broadcasts every change to that client at once. An empty list stops it.
  void AnswerPlanRequests(std::vector<std::string> Messages,
                          std::chrono::milliseconds Delay = std::chrono::seconds(1));
  // Bytes in writes of SegmentSize, with Delay between them so that they
  // travel as separate segments.
  void SendSplit(std::string_view Bytes, size_t SegmentSize,
                 std::chrono::milliseconds Delay = std::chrono::milliseconds(1));

  // Receiving. While reading is stopped, what clients send stays in the
  // socket buffers until they fill and the client's writes stall.
  void StopReading();
  void ResumeReading();
  std::vector<TReceivedMessage> Received() const;
  size_t ReceivedCount() const;
  bool WaitForReceived(size_t Count, std::chrono::milliseconds Timeout = DefaultTimeout);
  void ClearReceived();
  // Hands over what has been received so far and clears the record in one
  // step, so that nothing arriving meanwhile is lost.
  std::vector<TReceivedMessage> TakeReceived();
  // Received headers that did not parse or announced no usable size.
  size_t FramingErrors() const;

 private:
  class TImpl;
  friend class TImpl;

  void RecordMessage(std::string Header, std::string Payload);
  void RecordFramingError();
  void ClientOpened();
  void ClientClosed();
  void AnswerPlans();

  mutable std::mutex FLock;
  std::condition_variable FChanged;
  std::vector<TReceivedMessage> FReceived;
  size_t FFramingErrors = 0;
  size_t FClientCount = 0;
  size_t FOpenClients = 0;
  uint16_t FPort = 0;
  // Plan requests received and answered, and what AnswerPlanRequests set.
  size_t FPlanRequests = 0;
  size_t FPlansAnswered = 0;
  std::vector<std::string> FPlanAnswer;
  std::chrono::milliseconds FPlanAnswerDelay{0};
  bool FStopping = false;
  std::mutex FSendLock;
  std::unique_ptr<TImpl> FImpl;
  std::thread FPlanAnswerer;
};

} // namespace trellink
