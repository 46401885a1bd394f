// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A peer whose machine vanishes without closing its connections (power cut,
// network gone, laptop asleep): no read ever fails by itself and the sockets
// look open. The bridge must still notice and reconnect to the peer that comes
// back, for Rocrail and for the simulator alike.
//
// Real packet loss needs a network of the test's own: the process moves into
// a private network namespace (root only, as in CI; skipped otherwise), brings
// its loopback device up, and drops the old connections' packets there with
// nftables. Nothing ever leaves that namespace's loopback.
#include "bridge/RocControl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/MainThread.h"
#include "settings/AppSettings.h"
#include "tests/fakes/FakeRocrailServer.h"
#include "tests/fakes/FakeSimulator.h"

namespace trellink {
namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;
using TState = TRocConnectionState;

// Runs a command through the shell; its exit status, or -1.
int RunShell(const std::string& Command) {
  const int status = std::system(Command.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Output(const std::string& Command) {
  std::string text;
  if (FILE* pipe = ::popen(Command.c_str(), "r")) {
    char buffer[512];
    while (size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
      text.append(buffer, count);
    ::pclose(pipe);
  }
  return text;
}

// The local ports of the established connections to Port: the bridge's ends.
std::vector<std::string> ClientPorts(uint16_t Port) {
  std::istringstream lines(
      Output("ss -tnH state established '( dport = :" + std::to_string(Port) + " )'"));
  std::vector<std::string> ports;
  std::string received, sent, local, peer;
  while (lines >> received >> sent >> local >> peer)
    ports.push_back(local.substr(local.rfind(':') + 1));
  return ports;
}

enum class TVanishing { Rocrail, Simulator };

void PrintTo(TVanishing Peer, std::ostream* Stream) {
  *Stream << (Peer == TVanishing::Rocrail ? "Rocrail" : "simulator");
}

class RocControlVanishedHostTest : public testing::TestWithParam<TVanishing> {
 protected:
  void SetUp() override {
    if (::geteuid() != 0)
      GTEST_SKIP() << "a private network namespace needs root; not tested here";
    if (::unshare(CLONE_NEWNET) != 0)
      GTEST_SKIP() << "no private network namespace here: " << std::strerror(errno);
    ASSERT_EQ(RunShell("ip link set lo up"), 0) << "iproute2 (ip) is needed";
    ASSERT_EQ(RunShell("nft list tables >/dev/null"), 0) << "nftables (nft) is needed";
    FRocrail = std::make_unique<TFakeRocrailServer>();
    FSimulator = std::make_unique<TFakeSimulator>();
    FSettings.SetAutoConnect(true);
    FSettings.SetRocHost("127.0.0.1");
    FSettings.SetRocPort(FRocrail->Port());
    FSettings.SetVXMHost("127.0.0.1");
    FSettings.SetVXMCommandPort(FSimulator->CommandPort());
    FSettings.SetVXMEventPort(FSimulator->EventPort());
  }

  void TearDown() override {
    FControl.reset();
    MainThread::ProcessQueued();
  }

  // Runs the main thread (the connection check on its real 2000 ms timer)
  // until the controller reaches State or Timeout has passed.
  bool WaitForState(TState State, std::chrono::seconds Timeout) {
    const auto deadline = TClock::now() + Timeout;
    MainThread::ProcessUntil(
        [&] { return FControl->ConnectionState() == State || TClock::now() >= deadline; });
    return FControl->ConnectionState() == State;
  }

  // From now on every packet of the connections to Ports is lost, both ways.
  void DropConnectionsTo(const std::vector<uint16_t>& Ports) {
    std::string set;
    for (uint16_t port : Ports)
      for (const std::string& local : ClientPorts(port))
        set += (set.empty() ? "" : ", ") + local;
    ASSERT_FALSE(set.empty()) << "no connection to drop";
    ASSERT_EQ(
        RunShell("nft add table inet vanish && "
                 "nft add chain inet vanish input '{ type filter hook input priority 0; }' && "
                 "nft add rule inet vanish input tcp sport '{ " +
                 set +
                 " }' drop && "
                 "nft add rule inet vanish input tcp dport '{ " +
                 set + " }' drop"),
        0);
  }

  std::unique_ptr<TFakeRocrailServer> FRocrail;
  std::unique_ptr<TFakeSimulator> FSimulator;
  TGeneralSettings FSettings;
  std::unique_ptr<TRocControl> FControl;
};

TEST_P(RocControlVanishedHostTest, TheBridgeReconnectsWithinThirtySeconds) {
  FControl = std::make_unique<TRocControl>(&FSettings);
  ASSERT_TRUE(WaitForState(TState::csConnected, 20s));
  ASSERT_TRUE(FRocrail->WaitForReceived(1)); // the plan request
  ASSERT_TRUE(FSimulator->WaitForConnections(1, 1));

  // The peer's machine is gone: its packets are lost, and its side of the
  // connections disappears without a word reaching the bridge. The fake goes
  // on listening: the peer that comes back.
  if (GetParam() == TVanishing::Rocrail) {
    DropConnectionsTo({FRocrail->Port()});
    FRocrail->CloseClient();
  } else {
    DropConnectionsTo({FSimulator->CommandPort(), FSimulator->EventPort()});
    FSimulator->CloseCommandChannel();
    FSimulator->CloseEventChannel();
  }
  const auto vanished = TClock::now();

  ASSERT_TRUE(WaitForState(TState::csDisconnected, 40s)) << "the loss was never noticed";
  ASSERT_TRUE(WaitForState(TState::csConnected, 40s)) << "no reconnect";
  const auto elapsed = TClock::now() - vanished;
  EXPECT_LT(elapsed, 30s) << std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()
                          << " s";
  EXPECT_TRUE(FSimulator->WaitForConnections(2, 2));
  EXPECT_TRUE(FRocrail->WaitForReceived(2)); // the new connection's plan request
  EXPECT_EQ(FRocrail->ClientCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Peers, RocControlVanishedHostTest,
                         testing::Values(TVanishing::Rocrail, TVanishing::Simulator),
                         [](const auto& info) {
                           return info.param == TVanishing::Rocrail ? "Rocrail" : "Simulator";
                         });

} // namespace
} // namespace trellink
