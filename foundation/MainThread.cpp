// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The main-thread layer: one process-wide queue of work and the registry of
// window timers, both under one short lock. Work and ticks always run outside
// the lock, so they may queue work, create, change or destroy timers, and
// even run a nested ProcessQueued.
#include "MainThread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

namespace trellink {

namespace {

using MainThread::TClock;

struct TQueuedWork {
  uint64_t Seq;
  MainThread::TWork Work;
};

struct TLayer {
  std::mutex Lock;
  std::condition_variable Changed;
  std::deque<TQueuedWork> Items;
  uint64_t NextSeq = 0;
  // Counts ProcessQueued rounds; a timer ticks at most once per round.
  uint64_t Round = 0;
  std::vector<TWindowTimer*> Timers;
  std::shared_ptr<const MainThread::TErrorHandler> ErrorHandler;

  // Callers of the wake-up handler hold this shared; replacing the handler
  // takes it exclusively and so waits for calls in progress.
  std::shared_mutex WakeUpLock;
  MainThread::TWakeUpHandler WakeUpHandler;

  std::atomic<MainThread::TNowFunc> Clock{nullptr};
};

// Never destroyed: timers and threads may still use the layer while static
// objects are torn down at exit.
TLayer& Layer() {
  static TLayer* const layer = new TLayer;
  return *layer;
}

void WakeUp(TLayer& layer) {
  std::shared_lock guard(layer.WakeUpLock);
  if (layer.WakeUpHandler)
    layer.WakeUpHandler();
}

void ReportError(TLayer& layer, std::exception_ptr error) {
  std::shared_ptr<const MainThread::TErrorHandler> handler;
  {
    std::lock_guard guard(layer.Lock);
    handler = layer.ErrorHandler;
  }
  if (!handler || !*handler)
    return;
  try {
    (*handler)(error);
  } catch (...) {
    // An error handler that fails has nobody left to tell.
  }
}

void Run(TLayer& layer, const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    ReportError(layer, std::current_exception());
  }
}

} // namespace

// Gives the layer access to a timer's private state; used under the lock.
struct TWindowTimerAccess {
  static bool Armed(const TWindowTimer& timer) { return timer.FEnabled && timer.FInterval > 0; }

  static std::optional<TClock::time_point> EarliestLocked(const TLayer& layer) {
    std::optional<TClock::time_point> earliest;
    for (const TWindowTimer* timer : layer.Timers)
      if (Armed(*timer) && (!earliest || timer->FDue < *earliest))
        earliest = timer->FDue;
    return earliest;
  }

  // Runs Change under the lock and tells the host when the earliest deadline
  // moved, so that its own timer can be set again.
  template <typename F> static void Change(TLayer& layer, F&& change) {
    bool moved;
    {
      std::lock_guard guard(layer.Lock);
      const auto before = EarliestLocked(layer);
      change();
      moved = EarliestLocked(layer) != before;
      if (moved)
        layer.Changed.notify_all();
    }
    if (moved)
      WakeUp(layer);
  }

  static void Restart(const TLayer& layer, TWindowTimer& timer) {
    timer.FDue = MainThread::Now() + std::chrono::milliseconds(timer.FInterval);
    // Armed now, it may not tick in a round that is already under way.
    timer.FRound = layer.Round;
  }

  static void Register(TWindowTimer& timer) {
    TLayer& layer = Layer();
    Change(layer, [&] {
      layer.Timers.push_back(&timer);
      timer.FEnabled = true;
      Restart(layer, timer);
    });
  }

  static void Unregister(TWindowTimer& timer) {
    TLayer& layer = Layer();
    Change(layer, [&] { std::erase(layer.Timers, &timer); });
  }

  static void SetEnabled(TWindowTimer& timer, bool value) {
    TLayer& layer = Layer();
    Change(layer, [&] {
      if (timer.FEnabled == value)
        return;
      timer.FEnabled = value;
      if (value)
        Restart(layer, timer);
    });
  }

  static void SetInterval(TWindowTimer& timer, uint32_t value) {
    TLayer& layer = Layer();
    Change(layer, [&] {
      if (timer.FInterval == value)
        return;
      timer.FInterval = value;
      if (timer.FEnabled)
        Restart(layer, timer);
    });
  }

  // Takes the most overdue timer that has not ticked in this round, sets its
  // next deadline and returns a copy of its handler: the timer itself may be
  // gone by the time the tick runs.
  static bool TakeDueTick(TLayer& layer, uint64_t round, std::function<void()>& tick) {
    bool moved;
    {
      std::lock_guard guard(layer.Lock);
      const TClock::time_point now = MainThread::Now();
      TWindowTimer* due = nullptr;
      for (TWindowTimer* timer : layer.Timers)
        if (Armed(*timer) && timer->FRound != round && timer->FDue <= now &&
            (!due || timer->FDue < due->FDue))
          due = timer;
      if (!due)
        return false;
      const auto before = EarliestLocked(layer);
      due->FRound = round;
      due->FDue = now + std::chrono::milliseconds(due->FInterval);
      tick = due->FOnTimer;
      moved = EarliestLocked(layer) != before;
    }
    if (moved)
      WakeUp(layer);
    return true;
  }
};

namespace MainThread {

void Queue(TWork Work) {
  if (!Work)
    return;
  TLayer& layer = Layer();
  {
    std::lock_guard guard(layer.Lock);
    layer.Items.push_back({layer.NextSeq++, std::move(Work)});
    layer.Changed.notify_all();
  }
  WakeUp(layer);
}

bool ProcessQueued() {
  TLayer& layer = Layer();
  uint64_t limit;
  uint64_t round;
  {
    std::lock_guard guard(layer.Lock);
    limit = layer.NextSeq;
    round = ++layer.Round;
  }
  bool ran = false;
  // One item at a time from the front of the shared queue, so that a nested
  // call made by a work item continues in queue order.
  for (;;) {
    TWork work;
    {
      std::lock_guard guard(layer.Lock);
      if (layer.Items.empty() || layer.Items.front().Seq >= limit)
        break;
      work = std::move(layer.Items.front().Work);
      layer.Items.pop_front();
    }
    ran = true;
    Run(layer, work);
  }
  std::function<void()> tick;
  while (TWindowTimerAccess::TakeDueTick(layer, round, tick)) {
    ran = true;
    if (tick)
      Run(layer, tick);
    tick = nullptr;
  }
  return ran;
}

bool WaitForQueued(std::chrono::milliseconds Timeout) {
  TLayer& layer = Layer();
  const auto deadline = TClock::now() + Timeout;
  std::unique_lock guard(layer.Lock);
  for (;;) {
    if (!layer.Items.empty())
      return true;
    const auto earliest = TWindowTimerAccess::EarliestLocked(layer);
    auto until = deadline;
    if (earliest) {
      const auto remaining = *earliest - Now();
      if (remaining <= TClock::duration::zero())
        return true;
      // The timers may run on a test clock; its distance still bounds the
      // real wait, and the loop looks again afterwards.
      until = std::min(until, TClock::now() + remaining);
    }
    if (TClock::now() >= deadline)
      return false;
    layer.Changed.wait_until(guard, until);
  }
}

void ProcessUntil(const std::function<bool()>& Done) {
  constexpr std::chrono::milliseconds recheck(50);
  while (!Done()) {
    if (!ProcessQueued())
      WaitForQueued(recheck);
  }
}

void SetWakeUpHandler(TWakeUpHandler Handler) {
  TLayer& layer = Layer();
  TWakeUpHandler old;
  {
    std::unique_lock guard(layer.WakeUpLock);
    old = std::exchange(layer.WakeUpHandler, std::move(Handler));
  }
  // The old handler is destroyed outside the lock, in case its captures
  // want to talk to the layer.
}

void SetErrorHandler(TErrorHandler Handler) {
  auto handler = Handler ? std::make_shared<const TErrorHandler>(std::move(Handler)) : nullptr;
  TLayer& layer = Layer();
  std::lock_guard guard(layer.Lock);
  layer.ErrorHandler = std::move(handler);
}

bool NextTimerDue(TClock::time_point& Due) {
  TLayer& layer = Layer();
  std::lock_guard guard(layer.Lock);
  const auto earliest = TWindowTimerAccess::EarliestLocked(layer);
  if (earliest)
    Due = *earliest;
  return earliest.has_value();
}

void SetClock(TNowFunc Now) {
  Layer().Clock.store(Now);
}

TClock::time_point Now() {
  const TNowFunc clock = Layer().Clock.load();
  return clock ? clock() : TClock::now();
}

} // namespace MainThread

TWindowTimer::TWindowTimer(std::function<void()> OnTimer, uint32_t Interval)
    : FOnTimer(std::move(OnTimer)), FInterval(Interval) {
  TWindowTimerAccess::Register(*this);
}

TWindowTimer::~TWindowTimer() {
  TWindowTimerAccess::Unregister(*this);
}

void TWindowTimer::SetInterval(uint32_t Value) {
  TWindowTimerAccess::SetInterval(*this, Value);
}

void TWindowTimer::SetEnabled(bool Value) {
  TWindowTimerAccess::SetEnabled(*this, Value);
}

} // namespace trellink
