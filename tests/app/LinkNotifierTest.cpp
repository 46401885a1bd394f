// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// When the tray speaks of a lost link: timelines of connects and losses, each
// with the notices it must give and when. Time is passed in, so seconds and
// minutes cost nothing.
#include "app/LinkNotifier.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace trellink {
namespace {

using namespace std::chrono_literals;
using TKind = TLinkNotifier::TKind;

// One step of a timeline: at second At, Rocrail ('r'), the simulator ('s')
// or both ('b') are lost, the bridge connects ('c') or is disconnected by
// the user ('d').
struct TStep {
  int At;
  char What;
};

// A notice as "<second> lost r", "<second> back rs".
std::vector<std::string> Notices(const std::vector<TStep>& Steps, int Until) {
  TLinkNotifier notifier;
  const TLinkNotifier::TTime start{};
  std::vector<std::string> notices;
  size_t next = 0;
  for (int second = 0; second <= Until; ++second) {
    const TLinkNotifier::TTime now = start + std::chrono::seconds(second);
    for (; next < Steps.size() && Steps[next].At == second; ++next) {
      switch (Steps[next].What) {
      case 'c':
        notifier.Connected(now);
        break;
      case 'd':
        notifier.Disconnected(now);
        break;
      default:
        notifier.Lost({Steps[next].What != 's', Steps[next].What != 'r'}, now);
        break;
      }
    }
    // Served when due, as the program's timer does; never early.
    const auto due = notifier.NextDue();
    const TLinkNotifier::TNotice notice = notifier.Poll(now);
    if (notice.Kind == TKind::None)
      continue;
    EXPECT_TRUE(due && *due <= now);
    std::string text = std::to_string(second) + (notice.Kind == TKind::Lost ? " lost " : " back ");
    if (notice.Peers.Roc)
      text += 'r';
    if (notice.Peers.VXM)
      text += 's';
    notices.push_back(text);
  }
  return notices;
}

struct TCase {
  const char* Label;
  std::vector<TStep> Steps;
  int Until;
  std::vector<std::string> Expected;
};

TEST(LinkNotifier, TellsALossOnceAndTheReturnOnceWithoutFlooding) {
  const TCase cases[] = {
      {"one loss, then back", {{0, 'c'}, {30, 'r'}, {40, 'c'}}, 200, {"35 lost r", "95 back r"}},
      {"one loss, back after the minute",
       {{0, 'c'}, {30, 'r'}, {100, 'c'}},
       200,
       {"35 lost r", "105 back r"}},
      {"one loss, never back", {{0, 'c'}, {30, 's'}}, 600, {"35 lost s"}},
      {"both at once: one notice", {{0, 'c'}, {30, 'b'}}, 100, {"35 lost rs"}},
      {"back within a few seconds: nothing", {{0, 'c'}, {30, 'r'}, {33, 'c'}}, 200, {}},
      {"a connection that never held: nothing", {{0, 'c'}, {2, 'r'}}, 200, {}},
      {"the user disconnects: nothing", {{0, 'c'}, {30, 'd'}, {40, 'c'}}, 200, {}},
      {"a told loss is not answered after the user's disconnect",
       {{0, 'c'}, {30, 'r'}, {50, 'd'}, {120, 'c'}},
       300,
       {"35 lost r"}},
      {"first connection is no news", {{10, 'c'}}, 100, {}},
      // Up 10 s, down 10 s, for five minutes: at most one a minute.
      {"flapping",
       [] {
         std::vector<TStep> steps;
         for (int t = 0; t < 300; t += 20) {
           steps.push_back({t, 'c'});
           steps.push_back({t + 10, 'r'});
         }
         return steps;
       }(),
       320,
       {"15 lost r", "85 back r", "155 lost r", "225 back r", "295 lost r"}},
      // Each peer has its own minute.
      {"the other peer is not held back",
       {{0, 'c'}, {30, 'r'}, {40, 'c'}, {50, 's'}},
       100,
       {"35 lost r", "55 lost s"}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(Notices(c.Steps, c.Until), c.Expected) << c.Label;
}

TEST(LinkNotifier, NothingIsDueWhileThereIsNothingToSay) {
  TLinkNotifier notifier;
  const TLinkNotifier::TTime start{};
  EXPECT_FALSE(notifier.NextDue());
  notifier.Connected(start);
  EXPECT_FALSE(notifier.NextDue());
  notifier.Lost({true, false}, start + 10s);
  ASSERT_TRUE(notifier.NextDue());
  EXPECT_EQ(*notifier.NextDue(), start + 15s);
  EXPECT_EQ(notifier.Poll(start + 14s).Kind, TKind::None);
  EXPECT_EQ(notifier.Poll(start + 15s).Kind, TKind::Lost);
  EXPECT_FALSE(notifier.NextDue());
}

} // namespace
} // namespace trellink
