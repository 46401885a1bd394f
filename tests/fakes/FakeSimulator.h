// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A scriptable simulator on loopback for tests and benchmarks: it listens on a
// command port and an event port chosen by the system, answers every command
// line, records what it received, sends event lines, and misbehaves on
// request (silence, closed channels, a command channel it stops reading).
// Clients may come and go; every new connection is served.
//
//   TFakeSimulator simulator;
//   TVXMClient client("127.0.0.1", simulator.CommandPort(), simulator.EventPort(), handler);
//   simulator.SendEvent("100;sw1;0");
//   ASSERT_TRUE(simulator.WaitForCommands(1));
//   EXPECT_EQ(simulator.Commands()[0], "305;sw1;0");
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace trellink {

// What the fake does with one received command line.
struct TFakeReply {
  std::string Bytes;       // written exactly as they are
  bool Answer = true;      // false: nothing is written
  bool CloseAfter = false; // the command connection is closed after Bytes

  // Text followed by a line end.
  static TFakeReply Line(std::string_view Text, std::string_view LineEnd = "\r\n");
  // Bytes as they are, for replies without or with unusual line ends.
  static TFakeReply Raw(std::string_view Bytes, bool CloseAfter = false);
  static TFakeReply Silent();
};

// Called on the fake's connection thread with the command line (line end
// removed); may call the fake's other operations, SendEvent included.
using TFakeReplyFunc = std::function<TFakeReply(const std::string& Command)>;

class TFakeSimulator {
 public:
  static constexpr std::chrono::milliseconds DefaultWait{2000};

  TFakeSimulator();
  // Listens on the given ports of 127.0.0.1 (0: one of the system's
  // choosing); throws std::system_error when a port is taken.
  TFakeSimulator(uint16_t CommandPort, uint16_t EventPort);
  ~TFakeSimulator();
  TFakeSimulator(const TFakeSimulator&) = delete;
  TFakeSimulator& operator=(const TFakeSimulator&) = delete;

  uint16_t CommandPort() const { return FCommandPort; }
  uint16_t EventPort() const { return FEventPort; }

  // Answering. The default answers every command with "0".
  void SetReply(std::string_view Line); // Line and CR LF to every command
  void SetReplyFunc(TFakeReplyFunc Func);
  void SetSilent(bool Silent); // true: no answers at all, whatever the script
  // false: the command channel is no longer read, so a client that writes
  // enough finds the connection full.
  void SetReading(bool Reading);
  // false: command lines are answered but not recorded (long benchmark runs).
  void SetRecording(bool Recording);

  // Command lines received, over all connections, in arrival order.
  std::vector<std::string> Commands() const;
  // True once at least Count command lines have arrived in total.
  bool WaitForCommands(std::size_t Count, std::chrono::milliseconds Timeout = DefaultWait) const;
  void ClearCommands();

  // Writes Line and CR LF on the newest open event connection, waiting up to
  // DefaultWait for one to arrive. False when there is none or the write fails.
  bool SendEvent(std::string_view Line);
  // The same with bytes as they are.
  bool SendEventBytes(std::string_view Bytes);
  // Unasked-for bytes on the newest open command connection.
  bool SendCommandBytes(std::string_view Bytes);

  // Connections accepted so far on each port.
  std::size_t CommandConnectionCount() const;
  std::size_t EventConnectionCount() const;
  // True once Command and Event connections in total have been accepted.
  bool WaitForConnections(std::size_t Command, std::size_t Event,
                          std::chrono::milliseconds Timeout = DefaultWait) const;
  // True once every accepted connection has ended (closed by either side).
  bool WaitUntilDisconnected(std::chrono::milliseconds Timeout = DefaultWait) const;

  // Closes the open connections of a channel; later connections are served.
  void CloseCommandChannel();
  void CloseEventChannel();

 private:
  struct TListeners;
  struct TConnection;
  enum class TChannel { Command, Event };

  void AcceptLoop();
  void AddConnection(TChannel Channel, std::unique_ptr<TConnection> Connection);
  void Serve(TConnection& Connection);
  void HandleCommand(TConnection& Connection, const std::string& Line);
  bool Write(TConnection& Connection, std::string_view Bytes);
  std::shared_ptr<TConnection> Newest(TChannel Channel, std::chrono::milliseconds Timeout);
  void Close(TChannel Channel);
  bool WaitFor(std::chrono::milliseconds Timeout, const std::function<bool()>& Done) const;

  std::unique_ptr<TListeners> FListeners;
  uint16_t FCommandPort = 0;
  uint16_t FEventPort = 0;

  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  bool FStopping = false;
  bool FReading = true;
  bool FSilent = false;
  bool FRecording = true;
  std::shared_ptr<const TFakeReplyFunc> FReplyFunc;
  std::vector<std::string> FCommands;
  std::vector<std::shared_ptr<TConnection>> FConnections;
  std::size_t FCommandConnections = 0;
  std::size_t FEventConnections = 0;

  std::thread FAcceptThread;
};

} // namespace trellink
