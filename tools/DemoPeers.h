// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Demo peers: a Rocrail-like server and a simulator-like peer on loopback that
// serve a small demo layout and play a scene on it in a loop, so that Trellink
// can be seen at work without either real program.
//
// The Rocrail side answers the plan request with the layout as it stands and
// reports every command Trellink sends it, as the real server does; in the
// scene it throws switches, sets signals, drives two locomotives and now and
// then presses F1. The simulator side answers every command line, reports the
// switches and signals that Trellink sets, and in the scene reports occupied
// and free sections, throws a switch and sets a signal. The scene plays only
// while a client of the Rocrail side has asked for the plan.
//
// Every line of traffic, in both directions, and every step of the scene is
// handed to the log function, on the peers' own threads, one call at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/fakes/FakeRocrailServer.h"
#include "tests/fakes/FakeSimulator.h"

namespace trellink {

// The beginnings of the log lines, so that a reader of the log can tell the
// directions apart: "rocrail < " what the Rocrail side received from its
// client, "rocrail > " what it sent; the same for the simulator ("sim").
inline constexpr std::string_view DemoRocReceived = "rocrail < ";
inline constexpr std::string_view DemoRocSent = "rocrail > ";
inline constexpr std::string_view DemoSimReceived = "sim < ";
inline constexpr std::string_view DemoSimSent = "sim > ";
inline constexpr std::string_view DemoSceneStep = "scene: ";

// With a mismatch, the simulator side knows Rocrail's switch w3 as W3 and
// signal sg2 as SG2: it ignores what Trellink sends for w3 and sg2 and
// reports W3 and SG2, as a simulator whose layout was built with other ids
// would.
inline constexpr std::string_view DemoMismatchRocId = "w3";
inline constexpr std::string_view DemoMismatchVXMId = "W3";
inline constexpr std::string_view DemoMismatchSignalRocId = "sg2";
inline constexpr std::string_view DemoMismatchSignalVXMId = "SG2";

struct TDemoPorts {
  uint16_t Roc = 0;
  uint16_t Command = 0;
  uint16_t Event = 0;
};

// The demo layout, with the states its objects start in.
struct TDemoSwitch {
  std::string Id;
  std::string Type; // Rocrail's type: "left", "right", "dcrossing", "threeway"
  bool SwapStraight = false;
  std::string State; // Rocrail's word: "straight", "turnout", "left", "right"
};

struct TDemoSignal {
  std::string Id;
  std::string State; // "red", "yellow", "green"
};

struct TDemoSensor {
  std::string Id;
  bool Occupied = false;
};

struct TDemoLoco {
  std::string Id;
  std::string Mode; // Rocrail's V_mode: "kmh" or "percent"
  int V = 0;
  bool Forward = true;
  bool Lights = false;
};

struct TDemoLayout {
  std::vector<TDemoSwitch> Switches;
  std::vector<TDemoSignal> Signals;
  std::vector<TDemoSensor> Sensors;
  std::vector<TDemoLoco> Locos;
};

TDemoLayout DemoLayout();

// Writes FolderName/Trellink/Settings.xml (the folder in which Trellink looks
// for its own: XDG_DATA_HOME on Linux) with auto connect on and the peers'
// loopback ports; returns the file's name.
std::string WriteDemoSettings(const std::string& FolderName, const TDemoPorts& Ports);

class TDemoPeers {
 public:
  using TLogFunc = std::function<void(std::string_view Line)>;

  static constexpr std::chrono::milliseconds DefaultStep{1200};

  // Opens the listeners, on the given ports of 127.0.0.1 (0: chosen by the
  // system), and starts the scene thread. Throws std::system_error when a
  // port is taken. Step is the time between two steps of the scene; Mismatch
  // gives the simulator side its own id for one switch (DemoMismatchVXMId)
  // and one signal (DemoMismatchSignalVXMId).
  TDemoPeers(const TDemoPorts& Ports, TLogFunc Log, std::chrono::milliseconds Step = DefaultStep,
             bool Mismatch = false);
  // Ends the scene and closes every connection.
  ~TDemoPeers();
  TDemoPeers(const TDemoPeers&) = delete;
  TDemoPeers& operator=(const TDemoPeers&) = delete;

  TDemoPorts Ports() const;

 private:
  // A simulator event due at a given time: the simulator reports the
  // switches and signals it was told to set a moment later.
  struct TDueEvent {
    std::chrono::steady_clock::time_point Due;
    std::string Line;
  };

  void Run();
  TFakeReply AnswerCommand(const std::string& Line);
  // True when the client asked for the plan.
  bool HandleRocCommand(const std::string& Payload);
  void PlayStep(size_t Step);
  void SendDueEvents();

  // Rocrail side.
  void RocSend(const std::string& Xml);
  std::string PlanXml() const;
  TDemoSwitch* FindSwitch(std::string_view Id);
  TDemoSignal* FindSignal(std::string_view Id);
  TDemoSensor* FindSensor(std::string_view Id);
  TDemoLoco* FindLoco(std::string_view Id);
  void RocThrow(const std::string& Id, const std::string& State);
  void RocSignal(const std::string& Id, const std::string& State);
  void RocDrive(const std::string& Id, int V, bool Forward, bool Lights);
  void RocPressF1(const std::string& Id);
  void RocTrace(const std::string& Text);

  // Simulator side.
  void SimSend(const std::string& Line);
  void SimOccupy(const std::string& Loco, const std::string& Sensor, bool Occupied);
  void SimThrow(const std::string& RocId);
  // The simulator's id for one of Rocrail's, and whether it knows an id.
  std::string SimId(const std::string& RocId) const;
  bool SimKnows(std::string_view Id) const;

  void Log(std::string_view Prefix, std::string_view Text);

  TLogFunc FLog;
  std::mutex FLogLock;
  const std::chrono::milliseconds FStep;
  const bool FMismatch;

  // The layout as Rocrail knows it; the scene thread's alone.
  TDemoLayout FLayout;
  // Switch positions as the simulator knows them, by id; filled by the
  // commands Trellink sends.
  std::mutex FSimLock;
  std::vector<std::pair<std::string, std::string>> FSimPositions;
  std::deque<TDueEvent> FDueEvents;

  std::atomic<bool> FStopping{false};

  TFakeRocrailServer FRoc;
  TFakeSimulator FSimulator;
  std::thread FThread;
};

} // namespace trellink
