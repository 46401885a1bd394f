// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The main thread's work queue and window timers.
//
// Other threads queue work for the main thread; the main thread runs it, in
// the order it was queued, whenever it calls ProcessQueued (the Qt program
// does so from its event loop, tests call it directly). Window timers tick on
// the thread that runs ProcessQueued, one tick at a time. Waiting blocks on a
// condition variable and never spins.
//
// Errors: an exception that escapes a work item or a timer tick is handed to
// the error handler (SetErrorHandler) and the layer goes on with the next
// item; the timer keeps running. Without a handler such errors are dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>

namespace trellink {

namespace MainThread {

using TClock = std::chrono::steady_clock;
using TWork = std::function<void()>;

// Queues work for the main thread; callable from any thread, never blocks
// for longer than a short internal lock. Empty work is ignored.
void Queue(TWork Work);

// Runs the work queued so far and the window timers that are due, on the
// calling thread. Work queued while this runs waits for the next call; a
// timer ticks at most once per call. May be called again from inside a work
// item or a tick (a nested loop); the order of the queue is kept.
// Returns true when anything ran.
bool ProcessQueued();

// Blocks until work is queued or a window timer falls due, or until Timeout
// has passed. Returns true when something is ready to run. The time-out is
// measured on the steady clock; timer deadlines on the layer's clock.
bool WaitForQueued(std::chrono::milliseconds Timeout);

// Runs queued work and due timers until Done returns true, sleeping on the
// queue between checks. The waiting loops of the controller use it. Done is
// checked after every round and at least every 50 ms.
void ProcessUntil(const std::function<bool()>& Done);

// The host event loop, when there is one, is told through this hook that
// work was queued or that the next timer deadline changed, so that it can
// call ProcessQueued soon (and ask NextTimerDue). Called from any thread,
// outside the layer's lock; must not block and must not queue work. Once
// SetWakeUpHandler returns, the previous handler is no longer running nor
// called again, so a host may remove its handler before it goes away.
using TWakeUpHandler = std::function<void()>;
void SetWakeUpHandler(TWakeUpHandler Handler);

// Receives what a work item or a tick threw, on the thread that runs
// ProcessQueued. What the handler itself throws is dropped. Pass nullptr to
// drop errors silently (the default).
using TErrorHandler = std::function<void(std::exception_ptr Error)>;
void SetErrorHandler(TErrorHandler Handler);

// Time of the next due window timer, if any timer is enabled.
bool NextTimerDue(TClock::time_point& Due);

// Replaces the clock of the window timers (tests move time forward without
// waiting). Pass nullptr to restore the steady clock.
using TNowFunc = TClock::time_point (*)();
void SetClock(TNowFunc Now);
TClock::time_point Now();

} // namespace MainThread

// A periodic timer served by the main-thread layer: OnTimer runs on the thread
// that calls MainThread::ProcessQueued, every Interval milliseconds while the
// timer is enabled. A new timer is enabled; enabling restarts the interval,
// and so does changing the interval of an enabled timer. Interval 0 never
// ticks. Create, change and destroy it on the main thread; destroying it from
// inside a tick (its own or another timer's) is safe, and a timer destroyed
// before its turn in the same round does not tick.
class TWindowTimer {
 public:
  explicit TWindowTimer(std::function<void()> OnTimer, uint32_t Interval = 1000);
  ~TWindowTimer();
  TWindowTimer(const TWindowTimer&) = delete;
  TWindowTimer& operator=(const TWindowTimer&) = delete;

  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t Value);
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);

 private:
  friend struct TWindowTimerAccess;
  std::function<void()> FOnTimer;
  uint32_t FInterval;
  bool FEnabled = false;
  MainThread::TClock::time_point FDue{};
  // The ProcessQueued round in which the timer last ticked or was armed, so
  // that one round ticks it at most once.
  uint64_t FRound = 0;
};

} // namespace trellink
