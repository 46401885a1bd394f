// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The demo peers without Qt: the bridge controller connected to them sees the
// layout and the scene, and the program's settings file points at the ports
// the peers listen on.
#include "tools/DemoPeers.h"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bridge/RocControl.h"
#include "foundation/MainThread.h"
#include "settings/AppSettings.h"
#include "tests/tools/DemoTraffic.h"

namespace trellink {
namespace {

using namespace std::chrono_literals;

// Collects the peers' log from their threads.
class TLogCollector {
 public:
  TDemoPeers::TLogFunc Func() {
    return [this](std::string_view Line) {
      {
        std::lock_guard guard(FLock);
        FTraffic.Add(Line);
      }
      FChanged.notify_all();
    };
  }

  // Generous, for loaded and emulated runs; ends as soon as all is seen.
  bool WaitUntilComplete(std::chrono::seconds Timeout = 60s) {
    std::unique_lock lock(FLock);
    return FChanged.wait_for(lock, Timeout, [this] { return FTraffic.Complete(); });
  }

  std::string Summary() {
    std::lock_guard guard(FLock);
    return FTraffic.Summary();
  }

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  TDemoTraffic FTraffic;
};

// Loopback ports that are free at the moment.
TDemoPorts FreePorts() {
  asio::io_context io;
  const asio::ip::tcp::endpoint any(asio::ip::address_v4::loopback(), 0);
  asio::ip::tcp::acceptor a(io, any), b(io, any), c(io, any);
  return {a.local_endpoint().port(), b.local_endpoint().port(), c.local_endpoint().port()};
}

TEST(DemoPeersTest, TheBridgeGetsThePlanAndTheSceneBothWays) {
  TLogCollector log;
  // A quick scene, so that a whole round passes in a few seconds.
  TDemoPeers peers({}, log.Func(), 100ms);
  const TDemoPorts ports = peers.Ports();

  TGeneralSettings settings;
  settings.SetAutoConnect(false);
  settings.SetRocHost("127.0.0.1");
  settings.SetRocPort(ports.Roc);
  settings.SetVXMHost("127.0.0.1");
  settings.SetVXMCommandPort(ports.Command);
  settings.SetVXMEventPort(ports.Event);
  TRocControl control(&settings);
  control.Connect(true);
  ASSERT_EQ(control.ConnectionState(), TRocConnectionState::csConnected);

  EXPECT_TRUE(log.WaitUntilComplete()) << log.Summary();
  control.Disconnect();
  MainThread::ProcessQueued();
}

// With the mismatches linked as the layout window links them, the demo's
// simulator answers under its own ids, sg2 included, which it never reports
// on its own: nothing stays not confirmed.
TEST(DemoPeersTest, WithTheMismatchesLinkedNothingStaysNotConfirmed) {
  TDemoPeers peers({}, nullptr, 100ms, true);
  const TDemoPorts ports = peers.Ports();
  TGeneralSettings settings;
  settings.SetAutoConnect(false);
  settings.SetRocHost("127.0.0.1");
  settings.SetRocPort(ports.Roc);
  settings.SetVXMHost("127.0.0.1");
  settings.SetVXMCommandPort(ports.Command);
  settings.SetVXMEventPort(ports.Event);
  TIdLinkSettings links;
  links.SetLinks({{std::string(DemoMismatchRocId), std::string(DemoMismatchVXMId)},
                  {std::string(DemoMismatchSignalRocId), std::string(DemoMismatchSignalVXMId)}});
  TRocControl control(&settings);
  control.SetIdLinkSettings(&links);
  control.Connect(true);
  ASSERT_EQ(control.ConnectionState(), TRocConnectionState::csConnected);

  // Both have been answered under the simulator's ids.
  const auto answered = [&] {
    size_t count = 0;
    for (const TRocObjectView& view : control.LayoutChanges(0).Objects)
      if ((view.Id == DemoMismatchRocId && view.Record.VXMId == DemoMismatchVXMId) ||
          (view.Id == DemoMismatchSignalRocId && view.Record.VXMId == DemoMismatchSignalVXMId))
        count += view.Record.VXMReportSeq > 0 ? 1 : 0;
    return count == 2;
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!answered() && std::chrono::steady_clock::now() < deadline) {
    MainThread::ProcessQueued();
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(answered());
  const TRocLayoutSummary summary = control.LayoutSummary(10);
  EXPECT_EQ(summary.NotConfirmedByVXM, 0u);
  EXPECT_EQ(summary.UnknownIds, 0u);
  control.SetIdLinkSettings(nullptr);
  control.Disconnect();
  MainThread::ProcessQueued();
}

// The link example of the README, the details and the help pages is the
// demo's, so that a user can follow it in the demo: in the settings file's
// element and in the prose ("`w3` in Rocrail, `W3` in the simulator").
TEST(DemoPeersTest, TheDocumentedLinkExampleIsTheDemos) {
  const std::string link = "rocrail=\"" + std::string(DemoMismatchRocId) + "\" simulator=\"" +
                           std::string(DemoMismatchVXMId) + "\"";
  const std::string reversed = "rocrail=\"" + std::string(DemoMismatchVXMId) + "\" simulator=\"" +
                               std::string(DemoMismatchRocId) + "\"";
  const std::regex example(
      R"((?:`|<code>)([^`<\s]+)(?:`|</code>)\s+in\s+Rocrail,\s+)"
      R"((?:`|<code>)([^`<\s]+)(?:`|</code>)\s+(?:in\s+the\s+simulator|im\s+Simulator))");
  for (const char* file : {"README.md", "docs/details.md", "resources/help/index.html",
                           "resources/help/de/index.html"}) {
    SCOPED_TRACE(file);
    std::ifstream in(std::filesystem::path(TRELLINK_SOURCE_DIR) / file, std::ios::binary);
    ASSERT_TRUE(in);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find(link), std::string::npos);
    EXPECT_EQ(text.find(reversed), std::string::npos);
    size_t examples = 0;
    for (auto match = std::sregex_iterator(text.begin(), text.end(), example);
         match != std::sregex_iterator(); ++match, ++examples) {
      EXPECT_EQ((*match)[1].str(), DemoMismatchRocId) << match->str();
      EXPECT_EQ((*match)[2].str(), DemoMismatchVXMId) << match->str();
    }
    EXPECT_GT(examples, 0u);
  }
}

TEST(DemoPeersTest, ListensOnGivenPortsAndWritesSettingsThatPointThere) {
  const TDemoPorts wanted = FreePorts();
  TDemoPeers peers(wanted, nullptr);
  const TDemoPorts ports = peers.Ports();
  EXPECT_EQ(ports.Roc, wanted.Roc);
  EXPECT_EQ(ports.Command, wanted.Command);
  EXPECT_EQ(ports.Event, wanted.Event);

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("trellink-demo-test-" + std::to_string(wanted.Roc) + "-" + std::to_string(wanted.Event));
  std::filesystem::remove_all(folder);
  const std::string fileName = WriteDemoSettings(folder.string(), ports);
  EXPECT_EQ(std::filesystem::path(fileName), folder / "Trellink" / "Settings.xml");

  TAppSettings settings;
  settings.LoadFromFile(fileName);
  const TGeneralSettings* general = settings.GeneralSettings();
  EXPECT_TRUE(general->AutoConnect());
  EXPECT_EQ(general->RocHost(), "127.0.0.1");
  EXPECT_EQ(general->RocPort(), ports.Roc);
  EXPECT_EQ(general->VXMHost(), "127.0.0.1");
  EXPECT_EQ(general->VXMCommandPort(), ports.Command);
  EXPECT_EQ(general->VXMEventPort(), ports.Event);
  std::filesystem::remove_all(folder);
}

TEST(DemoPeersTest, APortInUseIsReported) {
  TDemoPeers first({}, nullptr);
  for (const TDemoPorts& ports :
       {TDemoPorts{first.Ports().Roc, 0, 0}, TDemoPorts{0, first.Ports().Command, 0},
        TDemoPorts{0, 0, first.Ports().Event}})
    EXPECT_THROW(TDemoPeers(ports, nullptr), std::system_error);
}

} // namespace
} // namespace trellink
