// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// TTimerEvent in both modes. Window-timer mode runs on a test clock through
// the main-thread layer; timer-queue mode runs on real time, with intervals
// chosen so that only the behaviour under test can produce a tick in time.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/Common.Classes.h"
#include "foundation/MainThread.h"

namespace trellink {
namespace {

using namespace std::chrono_literals;
using MainThread::TClock;

constexpr uint32_t Forever = 600'000; // ms: never reached within a test

// Counts ticks; a tick can be held until the test releases it.
class TTicker : public TObject {
 public:
  void Tick() {
    std::unique_lock guard(FLock);
    ++FTicks;
    FLastThread = std::this_thread::get_id();
    FInTick = true;
    FChanged.notify_all();
    FChanged.wait(guard, [this] { return !FHold; });
    if (OnTick)
      OnTick();
    FInTick = false;
    ++FReturned;
    FChanged.notify_all();
  }

  TProcEvent Event() { return TProcEvent::Bind<&TTicker::Tick>(this); }

  int Ticks() {
    std::lock_guard guard(FLock);
    return FTicks;
  }
  int Returned() {
    std::lock_guard guard(FLock);
    return FReturned;
  }
  std::thread::id LastThread() {
    std::lock_guard guard(FLock);
    return FLastThread;
  }
  // Waits until Count ticks have returned.
  bool WaitForTicks(int count, std::chrono::milliseconds timeout = 5s) {
    std::unique_lock guard(FLock);
    return FChanged.wait_for(guard, timeout, [&] { return FReturned >= count; });
  }
  void WaitUntilInTick() {
    std::unique_lock guard(FLock);
    FChanged.wait(guard, [this] { return FInTick; });
  }
  void Hold(bool value) {
    std::lock_guard guard(FLock);
    FHold = value;
    FChanged.notify_all();
  }

  // Runs inside the tick; set it before the timer starts.
  std::function<void()> OnTick;

 private:
  std::mutex FLock;
  std::condition_variable FChanged;
  std::thread::id FLastThread;
  int FTicks = 0;
  int FReturned = 0;
  bool FInTick = false;
  bool FHold = false;
};

std::atomic<int64_t> FakeMilliseconds{0};
TClock::time_point FakeNow() {
  return TClock::time_point(std::chrono::milliseconds(FakeMilliseconds.load()));
}

class WindowTimerEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeMilliseconds = 1'000'000;
    MainThread::SetClock(&FakeNow);
  }
  void TearDown() override {
    while (MainThread::ProcessQueued()) {
    }
    MainThread::SetClock(nullptr);
  }
  // Moves the test clock and lets the main-thread layer run, as the host's
  // event loop would.
  static void Pass(std::chrono::milliseconds step) {
    FakeMilliseconds += step.count();
    MainThread::ProcessQueued();
  }
  TTicker Ticker;
};

TEST_F(WindowTimerEventTest, TicksEveryIntervalOnTheThreadServingTheLayer) {
  TTimerEvent timer(Ticker.Event(), 2000, false);
  EXPECT_EQ(timer.Interval(), 2000u);
  EXPECT_TRUE(timer.Enabled());
  Pass(1999ms);
  EXPECT_EQ(Ticker.Ticks(), 0);
  Pass(1ms);
  EXPECT_EQ(Ticker.Ticks(), 1);
  EXPECT_EQ(Ticker.LastThread(), std::this_thread::get_id());
  Pass(2000ms);
  EXPECT_EQ(Ticker.Ticks(), 2);
}

TEST_F(WindowTimerEventTest, ReEnablingResumesOneIntervalLater) {
  TTimerEvent timer(Ticker.Event(), 2000, false);
  Pass(1000ms);
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.Enabled());
  Pass(5000ms);
  EXPECT_EQ(Ticker.Ticks(), 0);
  timer.SetEnabled(true);
  Pass(1999ms);
  EXPECT_EQ(Ticker.Ticks(), 0);
  Pass(1ms);
  EXPECT_EQ(Ticker.Ticks(), 1);
}

TEST_F(WindowTimerEventTest, EnablingWhenEnabledDoesNotRestartTheInterval) {
  TTimerEvent timer(Ticker.Event(), 2000, false);
  Pass(1500ms);
  timer.SetEnabled(true);
  Pass(500ms);
  EXPECT_EQ(Ticker.Ticks(), 1);
  timer.SetEnabled(false);
  timer.SetEnabled(false);
  Pass(4000ms);
  EXPECT_EQ(Ticker.Ticks(), 1);
}

TEST_F(WindowTimerEventTest, DestroyedInsideItsOwnTick) {
  auto timer = std::make_unique<TTimerEvent>(Ticker.Event(), 100, false);
  Ticker.OnTick = [&] { timer.reset(); };
  Pass(100ms);
  EXPECT_EQ(Ticker.Ticks(), 1);
  EXPECT_FALSE(timer);
  Pass(100ms);
  EXPECT_EQ(Ticker.Ticks(), 1);
}

TEST(AsyncTimerEventTest, TicksRepeatOnATimerThread) {
  TTicker ticker;
  TTimerEvent timer(ticker.Event(), 5, true);
  ASSERT_TRUE(ticker.WaitForTicks(3));
  EXPECT_NE(ticker.LastThread(), std::this_thread::get_id());
}

TEST(AsyncTimerEventTest, FirstTickComesOneIntervalAfterConstruction) {
  TTicker ticker;
  TTimerEvent timer(ticker.Event(), Forever, true);
  EXPECT_FALSE(ticker.WaitForTicks(1, 50ms));
}

TEST(AsyncTimerEventTest, ReEnablingTicksAtOnce) {
  TTicker ticker;
  TTimerEvent timer(ticker.Event(), Forever, true);
  timer.SetEnabled(false);
  timer.SetEnabled(true);
  EXPECT_TRUE(ticker.WaitForTicks(1));
}

TEST(AsyncTimerEventTest, EnablingWhenEnabledStartsNoNewTimer) {
  TTicker ticker;
  TTimerEvent timer(ticker.Event(), Forever, true);
  timer.SetEnabled(true);
  EXPECT_FALSE(ticker.WaitForTicks(1, 50ms));
}

// Disabling and destroying both have to wait for a tick that is running.
class AsyncTimerStopTest : public ::testing::TestWithParam<bool> {};

TEST_P(AsyncTimerStopTest, WaitsForTheRunningTick) {
  const bool destroy = GetParam();
  TTicker ticker;
  ticker.Hold(true);
  auto timer = std::make_unique<TTimerEvent>(ticker.Event(), 5, true);
  ticker.WaitUntilInTick();

  std::atomic<bool> stopped{false};
  int returnedAtStop = -1;
  std::thread owner([&] {
    if (destroy)
      timer.reset();
    else
      timer->SetEnabled(false);
    returnedAtStop = ticker.Returned();
    stopped = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(stopped.load());
  ticker.Hold(false);
  owner.join();
  EXPECT_EQ(returnedAtStop, 1);

  // No tick after the stop returned.
  const int ticks = ticker.Ticks();
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(ticker.Ticks(), ticks);
}

INSTANTIATE_TEST_SUITE_P(DisableOrDestroy, AsyncTimerStopTest, ::testing::Values(false, true));

TEST(AsyncTimerEventTest, TickThatDisablesItsOwnTimerDoesNotWaitForItself) {
  TTicker ticker;
  std::unique_ptr<TTimerEvent> timer;
  ticker.OnTick = [&] { timer->SetEnabled(false); };
  timer = std::make_unique<TTimerEvent>(ticker.Event(), Forever, true);
  timer->SetEnabled(false);
  timer->SetEnabled(true); // ticks at once, on a thread started after the assignment
  ASSERT_TRUE(ticker.WaitForTicks(1));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(ticker.Ticks(), 1);
  EXPECT_FALSE(timer->Enabled());
}

} // namespace
} // namespace trellink
