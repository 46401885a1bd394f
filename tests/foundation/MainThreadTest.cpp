// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The main-thread layer: queued work, waiting, window timers, errors and the
// host's wake-up hook. Timers run on a test clock that the tests move.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/MainThread.h"

namespace trellink {
namespace {

using namespace std::chrono_literals;
using MainThread::TClock;

// Atomic, so that the clock function can be read from other threads while a test moves the time.
std::atomic<int64_t> FakeMilliseconds{0};
TClock::time_point FakeNow() {
  return TClock::time_point(std::chrono::milliseconds(FakeMilliseconds.load()));
}

// The queue, the clock and the handlers belong to the whole process. Each test therefore starts
// from an emptied queue and the same fake time, and hands back the defaults.
class MainThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeMilliseconds = 1'000'000;
    MainThread::SetClock(&FakeNow);
    Drain();
  }
  void TearDown() override {
    Drain();
    MainThread::SetClock(nullptr);
    MainThread::SetErrorHandler(nullptr);
    MainThread::SetWakeUpHandler(nullptr);
  }
  static void Drain() {
    // One call is not enough: work queued by running work waits for the next call.
    while (MainThread::ProcessQueued()) {
    }
  }
  // Moves the time and nothing else; timers tick at the next ProcessQueued.
  static void Advance(std::chrono::milliseconds step) { FakeMilliseconds += step.count(); }
};

TEST_F(MainThreadTest, WorkFromOtherThreadsRunsOnTheMainThreadInQueueOrder) {
  constexpr int Producers = 4, ItemsEach = 500;
  const auto mainId = std::this_thread::get_id();
  std::vector<std::vector<int>> seen(Producers);
  int count = 0;
  bool allOnMain = true;

  std::vector<std::thread> producers;
  for (int p = 0; p < Producers; ++p)
    producers.emplace_back([&, p] {
      for (int i = 0; i < ItemsEach; ++i)
        MainThread::Queue([&, p, i] {
          // These variables need no lock, because the queued work runs on the main thread while
          // the producers merely queue it. p and i are copied, as the loops go on before the work
          // runs.
          allOnMain = allOnMain && std::this_thread::get_id() == mainId;
          seen[p].push_back(i);
          ++count;
        });
    });
  // Serves the queue while the producers are still adding to it, until 4 * 500 = 2000 items have
  // run.
  MainThread::ProcessUntil([&] { return count == Producers * ItemsEach; });
  for (auto& producer : producers)
    producer.join();

  EXPECT_TRUE(allOnMain);
  for (const auto& items : seen) {
    // Order is promised within one producer; how the four mix is left open. The size is asserted
    // first, so the index below stays in range.
    ASSERT_EQ(items.size(), size_t{ItemsEach});
    for (int i = 0; i < ItemsEach; ++i)
      ASSERT_EQ(items[i], i);
  }
}

TEST_F(MainThreadTest, WorkQueuedWhileProcessingWaitsForTheNextCall) {
  std::vector<int> log;
  EXPECT_FALSE(MainThread::ProcessQueued());
  MainThread::Queue([&] {
    log.push_back(1);
    // Queued while the first call is running, so 3 has to wait although the same call still goes
    // on to 2.
    MainThread::Queue([&] { log.push_back(3); });
  });
  MainThread::Queue([&] { log.push_back(2); });
  EXPECT_TRUE(MainThread::ProcessQueued());
  EXPECT_EQ(log, (std::vector<int>{1, 2}));
  EXPECT_TRUE(MainThread::ProcessQueued());
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
}

TEST_F(MainThreadTest, NestedProcessingKeepsQueueOrder) {
  std::vector<int> log;
  MainThread::Queue([&] {
    log.push_back(1);
    // The inner call takes over the rest of the round and logs 2 and 3. Then 10 follows, and the
    // outer call finds nothing left to repeat.
    MainThread::ProcessQueued(); // as a modal loop inside a handler would
    log.push_back(10);
  });
  MainThread::Queue([&] { log.push_back(2); });
  MainThread::Queue([&] { log.push_back(3); });
  MainThread::ProcessQueued();
  EXPECT_EQ(log, (std::vector<int>{1, 2, 3, 10}));
}

TEST_F(MainThreadTest, WaitForQueuedReturnsWhenWorkArrives) {
  std::thread producer([] {
    // Gives the main thread time to be waiting already when the work arrives.
    std::this_thread::sleep_for(20ms);
    MainThread::Queue([] {});
  });
  // Read from the real clock, not from FakeNow: the test measures how long the wait itself took.
  const auto start = TClock::now();
  EXPECT_TRUE(MainThread::WaitForQueued(10s));
  EXPECT_LT(TClock::now() - start, 10s);
  producer.join();
}

TEST_F(MainThreadTest, WaitForQueuedTimesOutWhenNothingComes) {
  const auto start = TClock::now();
  EXPECT_FALSE(MainThread::WaitForQueued(30ms));
  EXPECT_GE(TClock::now() - start, 30ms);
}

TEST_F(MainThreadTest, WaitForQueuedReturnsWhenATimerFallsDue) {
  // The wait takes real time and the fake clock would stand still. The clock is switched before
  // the timer is made, because the timer's deadline comes from the clock then in use.
  MainThread::SetClock(nullptr);
  int ticks = 0;
  TWindowTimer timer([&] { ++ticks; }, 20);
  const auto start = TClock::now();
  EXPECT_TRUE(MainThread::WaitForQueued(10s));
  EXPECT_LT(TClock::now() - start, 10s);
  // Waiting just reports that something is due; the tick itself runs here.
  MainThread::ProcessQueued();
  EXPECT_EQ(ticks, 1);
}

TEST_F(MainThreadTest, ProcessUntilServesWorkFromAnotherThread) {
  bool done = false; // touched by queued work only, on this thread
  std::thread worker([&] {
    std::this_thread::sleep_for(10ms);
    MainThread::Queue([&] { done = true; });
  });
  // done is set by work that this call runs, so the condition has to be tested again after the
  // queue has been served.
  MainThread::ProcessUntil([&] { return done; });
  worker.join();
  EXPECT_TRUE(done);
}

TEST_F(MainThreadTest, WindowTimerTicksEveryIntervalWithoutCatchingUp) {
  const auto mainId = std::this_thread::get_id();
  int ticks = 0;
  TWindowTimer timer(
      [&] {
        EXPECT_EQ(std::this_thread::get_id(), mainId);
        ++ticks;
      },
      2000);
  TClock::time_point due;
  ASSERT_TRUE(MainThread::NextTimerDue(due));
  EXPECT_EQ(due, FakeNow() + 2000ms);

  // One millisecond short of the interval gives no tick; reaching 2000 ms exactly does.
  Advance(1999ms);
  MainThread::ProcessQueued();
  EXPECT_EQ(ticks, 0);
  Advance(1ms);
  MainThread::ProcessQueued();
  EXPECT_EQ(ticks, 1);
  // Late by several periods: one tick, then a full interval again.
  Advance(10000ms);
  // 10000 ms cover five intervals but give one tick. The second call shows that no others are
  // waiting, and the next deadline counts from this late tick.
  MainThread::ProcessQueued();
  MainThread::ProcessQueued();
  EXPECT_EQ(ticks, 2);
  Advance(2000ms);
  MainThread::ProcessQueued();
  EXPECT_EQ(ticks, 3);
}

TEST_F(MainThreadTest, DisabledAndZeroIntervalTimersDoNotTick) {
  int ticks = 0;
  TWindowTimer timer([&] { ++ticks; }, 100);
  timer.SetEnabled(false);
  TWindowTimer idle([&] { ++ticks; }, 0);
  Advance(1000ms);
  MainThread::ProcessQueued();
  EXPECT_EQ(ticks, 0);
  TClock::time_point due;
  // A disabled timer and one with interval 0 have no deadline, so there is nothing a host would
  // have to wake up for.
  EXPECT_FALSE(MainThread::NextTimerDue(due));

  timer.SetEnabled(true); // restarts the interval
  Advance(99ms);
  MainThread::ProcessQueued();
  EXPECT_EQ(ticks, 0);
  // 99 ms of the old interval have passed, more than the new 50. The timer must still wait the
  // full 50 from here: no tick at 49, one at 50.
  timer.SetInterval(50); // so does a new interval
  Advance(49ms);
  MainThread::ProcessQueued();
  EXPECT_EQ(ticks, 0);
  Advance(1ms);
  MainThread::ProcessQueued();
  EXPECT_EQ(ticks, 1);
}

TEST_F(MainThreadTest, TimersCreatedAndDestroyedInsideTicks) {
  std::vector<std::string> log;
  // Declared before first, whose callback refers to second and created.
  std::unique_ptr<TWindowTimer> second, third, created;
  auto first = std::make_unique<TWindowTimer>(
      [&] {
        log.push_back("first");
        second.reset(); // due in this round too, but gone before its turn
        // Its deadline lies 100 ms after this tick, so it has no turn in the running round.
        created = std::make_unique<TWindowTimer>([&] { log.push_back("created"); }, 100);
      },
      100);
  second = std::make_unique<TWindowTimer>([&] { log.push_back("second"); }, 100);
  third = std::make_unique<TWindowTimer>(
      [&] {
        log.push_back("third");
        // The timer goes away while its own callback is running, so the layer may not touch it
        // after the callback returns.
        third.reset(); // itself
      },
      100);

  Advance(100ms);
  MainThread::ProcessQueued();
  EXPECT_EQ(log, (std::vector<std::string>{"first", "third"}));
  EXPECT_FALSE(second);
  EXPECT_FALSE(third);

  log.clear();
  // Otherwise first would tick again and replace created before its turn.
  first.reset();
  Advance(100ms);
  MainThread::ProcessQueued();
  EXPECT_EQ(log, (std::vector<std::string>{"created"}));
}

TEST_F(MainThreadTest, ErrorsGoToTheHandlerAndTheLayerGoesOn) {
  std::vector<std::string> errors;
  MainThread::SetErrorHandler([&](std::exception_ptr error) {
    try {
      // The handler receives any kind of error as a pointer; it has to be thrown again to reach
      // its text.
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      errors.push_back(e.what());
    }
  });
  int ran = 0, ticks = 0;
  MainThread::Queue([] { throw std::runtime_error("work failed"); });
  MainThread::Queue([&] { ++ran; });
  TWindowTimer timer(
      [&] {
        ++ticks;
        throw std::runtime_error("tick failed");
      },
      100);
  Advance(100ms);
  MainThread::ProcessQueued();
  Advance(100ms);
  MainThread::ProcessQueued();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(ticks, 2);
  // The first round gives the work's error and then the tick's, the second round just the tick's.
  // The failing work does not keep the item behind it from running, and a failing tick does not
  // stop the timer.
  EXPECT_EQ(errors, (std::vector<std::string>{"work failed", "tick failed", "tick failed"}));

  // A failing error handler, and no handler at all, drop the error.
  MainThread::SetErrorHandler([](std::exception_ptr) { throw std::logic_error("handler failed"); });
  MainThread::Queue([] { throw std::runtime_error("again"); });
  MainThread::Queue([&] { ++ran; });
  MainThread::ProcessQueued();
  MainThread::SetErrorHandler(nullptr);
  // Not derived from std::exception, so catching that class alone would let it through.
  MainThread::Queue([] { throw 42; });
  MainThread::Queue([&] { ++ran; });
  MainThread::ProcessQueued();
  // One run from each of the three rounds of queued work. The clock has stood still since the
  // second tick, so the timer adds nothing.
  EXPECT_EQ(ran, 3);
}

TEST_F(MainThreadTest, WakeUpHandlerHearsOfWorkAndOfEarlierDeadlines) {
  // Atomic, because the hook is called on the thread that queues. exchange(0) reads the count and
  // starts it again for the next step.
  std::atomic<int> wakeUps{0};
  MainThread::SetWakeUpHandler([&] { ++wakeUps; });

  std::thread producer([] { MainThread::Queue([] {}); });
  producer.join();
  EXPECT_EQ(wakeUps.exchange(0), 1);

  auto later = std::make_unique<TWindowTimer>([] {}, 5000);
  EXPECT_EQ(wakeUps.exchange(0), 1); // first deadline
  auto sooner = std::make_unique<TWindowTimer>([] {}, 1000);
  EXPECT_EQ(wakeUps.exchange(0), 1); // earlier deadline
  // The deadline at 5000 ms goes, but the one at 1000 ms is still the earliest, so the host's wait
  // remains right.
  later->SetEnabled(false);
  EXPECT_EQ(wakeUps.exchange(0), 0); // the earliest did not move
  sooner.reset();
  EXPECT_EQ(wakeUps.exchange(0), 1); // no deadline left
  MainThread::ProcessQueued();
}

TEST_F(MainThreadTest, ReplacingTheWakeUpHandlerWaitsForCallsInProgress) {
  std::mutex lock;
  std::condition_variable changed;
  bool entered = false, release = false;
  std::atomic<bool> replaced{false};
  // The handler refers to locals of this test. An owner can let go of such things after replacing
  // the handler just because the replacement waits until a running call has ended.
  MainThread::SetWakeUpHandler([&] {
    std::unique_lock guard(lock);
    entered = true;
    changed.notify_all();
    changed.wait(guard, [&] { return release; });
  });
  std::thread producer([] { MainThread::Queue([] {}); });
  {
    std::unique_lock guard(lock);
    // The replacement must start after the handler has been entered; before that there would be no
    // call to wait for.
    changed.wait(guard, [&] { return entered; });
  }
  std::thread replacer([&] {
    MainThread::SetWakeUpHandler(nullptr);
    replaced = true;
  });
  // Time for the replacement to finish too early, if it does not wait.
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(replaced.load());
  {
    std::lock_guard guard(lock);
    // Set under the same lock the handler waits with, so the change cannot slip in between its
    // check and its sleep.
    release = true;
  }
  changed.notify_all();
  producer.join();
  replacer.join();
  EXPECT_TRUE(replaced.load());
}

} // namespace
} // namespace trellink
