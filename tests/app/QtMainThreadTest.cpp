// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The main-thread layer bound to Qt's event loop: work queued by other
// threads and window timers run from the loop, on the main thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <QTest>

#include "app/QtMainThread.h"
#include "foundation/MainThread.h"

namespace trellink {
namespace {

TEST(QtMainThread, RunsQueuedWorkFromTheEventLoopInOrder) {
  TQtMainThread binding;
  const std::thread::id mainThread = std::this_thread::get_id();
  std::vector<int> order;
  bool onMainThread = true;
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i)
      MainThread::Queue([&, i] {
        order.push_back(i);
        onMainThread = onMainThread && std::this_thread::get_id() == mainThread;
      });
  });
  EXPECT_TRUE(QTest::qWaitFor([&] { return order.size() == 1000; }, 5000));
  producer.join();
  ASSERT_EQ(order.size(), 1000u);
  for (int i = 0; i < 1000; ++i)
    ASSERT_EQ(order[i], i);
  EXPECT_TRUE(onMainThread);
}

TEST(QtMainThread, DrivesWindowTimers) {
  TQtMainThread binding;
  int ticks = 0;
  TWindowTimer timer([&ticks] { ++ticks; }, 10);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 5000));
  timer.SetEnabled(false);
  const int stopped = ticks;
  QTest::qWait(50);
  EXPECT_EQ(ticks, stopped);
}

TEST(QtMainThread, WorkQueuedBeforeTheBindingRuns) {
  bool ran = false;
  MainThread::Queue([&ran] { ran = true; });
  TQtMainThread binding;
  EXPECT_TRUE(QTest::qWaitFor([&] { return ran; }, 5000));
}

TEST(QtMainThread, GoingAwayStopsTheLoopFromProcessing) {
  bool ran = false;
  { TQtMainThread binding; }
  MainThread::Queue([&ran] { ran = true; });
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
  // The layer still holds the work for whoever processes it next.
  MainThread::ProcessQueued();
  EXPECT_TRUE(ran);
}

} // namespace
} // namespace trellink
