// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Timer events. Window-timer mode rides on the main-thread layer's window
// timers; timer-queue mode runs a timer thread of its own per enabled period.
#include "Common.Classes.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <system_error>
#include <thread>

#include "MainThread.h"

namespace trellink {

// One thread that calls Tick DueTime after Start and then every Interval ms
// (Interval 0: once). Ticks run one after the other; a tick that overruns
// the period is followed at once by the next one, without catching up on
// the ticks it missed. Destruction stops the thread and waits for a running
// tick; when the tick itself destroys its timer, the thread is let go and
// ends as soon as the tick returns.
class TAsyncTimer {
 public:
  TAsyncTimer(std::function<void()> Tick, uint32_t Interval, uint32_t DueTime)
      : FShared(std::make_shared<TShared>()) {
    FShared->Tick = std::move(Tick);
    FThread = std::thread(&TAsyncTimer::Run, FShared, std::chrono::milliseconds(Interval),
                          std::chrono::milliseconds(DueTime));
  }

  // Lets the ticks begin. Kept apart from construction so that the owner has
  // stored the timer before a tick (one due at once, say) can see it; from
  // here on a tick may destroy this object.
  void Start() {
    const std::shared_ptr<TShared> shared = FShared;
    std::lock_guard guard(shared->Lock);
    shared->Started = true;
    shared->Wake.notify_all();
  }

  ~TAsyncTimer() {
    {
      std::lock_guard guard(FShared->Lock);
      FShared->Stop = true;
    }
    FShared->Wake.notify_all();
    if (FThread.get_id() == std::this_thread::get_id())
      FThread.detach();
    else
      FThread.join();
  }

  TAsyncTimer(const TAsyncTimer&) = delete;
  TAsyncTimer& operator=(const TAsyncTimer&) = delete;

 private:
  using TClock = std::chrono::steady_clock;

  // Owned jointly with the thread, so that a thread let go by its own tick
  // still has its state.
  struct TShared {
    std::mutex Lock;
    std::condition_variable Wake;
    bool Started = false;
    bool Stop = false;
    std::function<void()> Tick;
  };

  static void Run(std::shared_ptr<TShared> shared, std::chrono::milliseconds interval,
                  std::chrono::milliseconds dueTime) {
    std::unique_lock guard(shared->Lock);
    shared->Wake.wait(guard, [&] { return shared->Started || shared->Stop; });
    TClock::time_point next = TClock::now() + dueTime;
    for (;;) {
      if (shared->Wake.wait_until(guard, next, [&] { return shared->Stop; }))
        return;
      guard.unlock();
      try {
        shared->Tick();
      } catch (...) {
        // Nobody waits for a pool tick's outcome; an escaping error must not
        // end the process.
      }
      guard.lock();
      if (interval.count() == 0) {
        shared->Wake.wait(guard, [&] { return shared->Stop; });
        return;
      }
      next = std::max(next + interval, TClock::now());
    }
  }

  std::shared_ptr<TShared> FShared;
  std::thread FThread;
};

TTimerEvent::TTimerEvent(TProcEvent Event, uint32_t Interval, bool AsyncTimer)
    : FEvent(Event), FInterval(Interval) {
  if (AsyncTimer && StartAsyncTimer(FInterval))
    return;
  // No timer thread to be had: a window timer serves, unreported.
  FTimer = std::make_unique<TWindowTimer>([this] { DoTimer(); }, FInterval);
}

bool TTimerEvent::StartAsyncTimer(uint32_t DueTime) {
  try {
    FAsyncTimer =
        std::make_unique<TAsyncTimer>([this] { TimerQueueCallback(); }, FInterval, DueTime);
  } catch (const std::system_error&) {
    return false;
  }
  FAsyncTimer->Start();
  return true;
}

TTimerEvent::~TTimerEvent() {
  SetEnabled(false);
  FTimer.reset();
}

void TTimerEvent::SetEnabled(bool Value) {
  if (Value == FEnabled.load())
    return;
  FEnabled.store(Value);
  if (FTimer) {
    FTimer->SetEnabled(Value);
  } else if (Value) {
    // Due at once: a re-enabled timer ticks immediately. On failure Enabled
    // reads true and no tick comes, unreported.
    StartAsyncTimer(0);
  } else {
    // Waits for a tick in progress; later ticks already see FEnabled false.
    FAsyncTimer.reset();
  }
}

void TTimerEvent::TimerQueueCallback() {
  if (FEnabled.load())
    DoTimer();
}

void TTimerEvent::DoTimer() {
  FEvent();
}

} // namespace trellink
