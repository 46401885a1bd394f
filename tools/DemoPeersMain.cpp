// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// trellink-demo-peers: the demo peers as a program of their own, for a first
// look at Trellink, for the README's pictures and for checking a change by
// eye. Runs until it is interrupted (Ctrl+C) or terminated.
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tools/CommandLine.h"
#include "tools/DemoPeers.h"

namespace trellink {
namespace {

constexpr const char* Usage =
    "usage: trellink-demo-peers [--roc-port N] [--command-port N] [--event-port N] [--quiet]\n"
    "                           [--mismatch] [DATA-FOLDER]\n"
    "\n"
    "Serves a small demo layout on 127.0.0.1 as a Rocrail server and a simulator\n"
    "would, and plays a scene on it in a loop while Trellink is connected.\n"
    "Ports not given are chosen by the system; the ones in use are printed.\n"
    "With DATA-FOLDER, writes DATA-FOLDER/Trellink/Settings.xml pointing at the\n"
    "peers: start Trellink with XDG_DATA_HOME (on Windows LOCALAPPDATA) set to\n"
    "that folder. Every line of traffic is printed unless --quiet is given.\n"
    "With --mismatch the simulator knows switch w3 as W3 and signal sg2 as SG2,\n"
    "so that Trellink's layout window has mismatches to show and to link.\n"
    "Runs until interrupted (Ctrl+C) or terminated.\n";

// A type that a signal handler may write; volatile makes the loop in Main read it anew each time
// round.
volatile std::sig_atomic_t GStop = 0;

// Does nothing but set the flag, since locking, printing or joining a thread is not allowed in a
// signal handler. Main does the actual shutdown.
extern "C" void OnStopSignal(int) {
  GStop = 1;
}

// Output comes from the main thread and, through the log function, from the peers' threads.
std::mutex GOutputLock;

void PrintLine(std::string_view Line) {
  std::lock_guard guard(GOutputLock);
  // Written by length, because a string_view need not end in a NUL.
  std::fwrite(Line.data(), 1, Line.size(), stdout);
  std::fputc('\n', stdout);
  // Flushed line by line, so that the output also shows up at once when it goes to a pipe or a
  // file.
  std::fflush(stdout);
}

std::optional<uint16_t> ParsePort(std::string_view Text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
  // The whole text must be a number: "80x" stops early, "" and "-1" fail to convert, and 65536 is
  // out of range. 0 passes and leaves the choice to the system.
  if (error != std::errc() || end != Text.data() + Text.size() || value > 65535)
    return std::nullopt;
  return static_cast<uint16_t>(value);
}

struct TOptions {
  TDemoPorts Ports;
  bool Quiet = false;
  bool Mismatch = false;
  std::string DataFolder;
};

// False with a message on standard error when the arguments do not fit.
bool ParseArguments(const std::vector<std::string>& Arguments, TOptions& Options, bool& Help) {
  for (size_t i = 0; i < Arguments.size(); ++i) {
    const std::string& argument = Arguments[i];
    // Points at the field to fill, so the three port options share one check; null for any other
    // argument.
    uint16_t* port = argument == "--roc-port"       ? &Options.Ports.Roc
                     : argument == "--command-port" ? &Options.Ports.Command
                     : argument == "--event-port"   ? &Options.Ports.Event
                                                    : nullptr;
    if (port) {
      const std::optional<uint16_t> value =
          i + 1 < Arguments.size() ? ParsePort(Arguments[i + 1]) : std::nullopt;
      if (!value) {
        std::fprintf(stderr, "trellink-demo-peers: %s needs a port number (0 to 65535)\n",
                     argument.c_str());
        return false;
      }
      *port = *value;
      // Skips the number that has just been used, which would otherwise be taken for DATA-FOLDER.
      ++i;
    } else if (argument == "--quiet") {
      Options.Quiet = true;
    } else if (argument == "--mismatch") {
      Options.Mismatch = true;
    } else if (argument == "--help" || argument == "-h") {
      // Parsing goes on, so a bad argument after --help is still an error.
      Help = true;
    } else if (argument.starts_with("-") || !Options.DataFolder.empty()) {
      std::fprintf(stderr, "trellink-demo-peers: unexpected argument %s\n", argument.c_str());
      return false;
    } else {
      Options.DataFolder = argument;
    }
  }
  return true;
}

// Returns 2 for bad arguments, 1 when the peers cannot start or the settings cannot be written,
// and 0 after --help or a requested stop.
int Main(int argc, char** argv) {
  TOptions options;
  bool help = false;
  if (!ParseArguments(CommandLineArguments(argc, argv), options, help)) {
    std::fputs(Usage, stderr);
    return 2;
  }
  if (help) {
    std::fputs(Usage, stdout);
    return 0;
  }

  // Installed before the peers start, so that an early Ctrl+C is kept in GStop and leads to the
  // orderly shutdown below.
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);

  std::unique_ptr<TDemoPeers> peers;
  try {
    // Left empty for --quiet, which silences the traffic and the scene only; the lines printed by
    // Main still appear.
    TDemoPeers::TLogFunc log;
    if (!options.Quiet)
      log = PrintLine;
    peers =
        std::make_unique<TDemoPeers>(options.Ports, log, TDemoPeers::DefaultStep, options.Mismatch);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "trellink-demo-peers: cannot listen: %s\n", error.what());
    return 1;
  }
  // Read back from the running peers, so the printed lines and the settings file show real ports
  // where 0 was given.
  const TDemoPorts ports = peers->Ports();
  PrintLine("Rocrail server on 127.0.0.1:" + std::to_string(ports.Roc));
  PrintLine("Simulator on 127.0.0.1:" + std::to_string(ports.Command) +
            " (commands) and 127.0.0.1:" + std::to_string(ports.Event) + " (events)");
  if (!options.DataFolder.empty()) {
    try {
      PrintLine("Settings for Trellink written to " + WriteDemoSettings(options.DataFolder, ports));
    } catch (const std::exception& error) {
      std::fprintf(stderr, "trellink-demo-peers: %s\n", error.what());
      // Leaving here destroys the peers too, which stops and joins their scene thread.
      return 1;
    }
  }

  while (!GStop)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Joins the scene thread and closes the peers before the last line is printed, so no traffic
  // line comes after it.
  peers.reset();
  PrintLine("Demo peers ended");
  return 0;
}

} // namespace
} // namespace trellink

int main(int argc, char** argv) {
  return trellink::Main(argc, argv);
}
