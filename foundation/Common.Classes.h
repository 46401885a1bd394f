// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Shared building blocks: method callbacks that compare equal, multicast
// notification events and periodic timer events.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace trellink {

// Root of the classes that raise callbacks, so that a sender can be handed
// around as one type and inspected with dynamic_cast.
class TObject {
 public:
  virtual ~TObject() = default;
};

// A callback bound to a target object and one of its member functions. Two
// methods are equal when they name the same member function of the same
// object, which is what removal from a multicast event relies on.
//
//   auto handler = TNotifyEvent::Bind<&TMainForm::AppSettingsChanged>(this);
template <typename Signature> class TMethod;

template <typename R, typename... Args> class TMethod<R(Args...)> {
 public:
  TMethod() = default;

  template <auto Member, typename C> static TMethod Bind(C* object) {
    TMethod result;
    result.FObject = object;
    result.FThunk = &Thunk<C, Member>;
    return result;
  }

  explicit operator bool() const { return FThunk != nullptr; }
  bool Assigned() const { return FThunk != nullptr; }
  void* Object() const { return FObject; }

  R operator()(Args... args) const { return FThunk(FObject, std::forward<Args>(args)...); }

  bool operator==(const TMethod& other) const = default;

 private:
  template <typename C, auto Member> static R Thunk(void* object, Args... args) {
    return (static_cast<C*>(object)->*Member)(std::forward<Args>(args)...);
  }

  void* FObject = nullptr;
  R (*FThunk)(void*, Args...) = nullptr;
};

using TNotifyEvent = TMethod<void(TObject* Sender)>;
using TProcEvent = TMethod<void()>;

// A list of subscribers, called in subscription order on the raising thread.
// The lock is re-entrant, so a handler may add, remove or clear subscribers of
// the same event while a pass runs; the pass walks a snapshot and skips
// handlers that were removed meanwhile.
template <typename T> class TMultiCastEvent : public TObject {
 public:
  TMultiCastEvent() = default;
  TMultiCastEvent(const TMultiCastEvent&) = delete;
  TMultiCastEvent& operator=(const TMultiCastEvent&) = delete;

  void Add(const T& handler) {
    std::lock_guard guard(FLock);
    if (!FEvents)
      FEvents = std::make_unique<std::vector<T>>();
    FEvents->push_back(handler);
  }

  void Remove(const T& handler) {
    std::lock_guard guard(FLock);
    if (!FEvents)
      return;
    for (auto it = FEvents->begin(); it != FEvents->end(); ++it) {
      if (*it == handler) {
        FEvents->erase(it);
        break;
      }
    }
    if (FEvents->empty())
      FEvents.reset();
  }

  void Clear() {
    std::lock_guard guard(FLock);
    FEvents.reset();
  }

  bool Empty() const {
    std::lock_guard guard(FLock);
    return !FEvents;
  }

 protected:
  template <typename Proc> void ForEach(Proc&& proc) {
    std::lock_guard guard(FLock);
    if (!FEvents)
      return;
    const std::vector<T> snapshot = *FEvents;
    for (const T& handler : snapshot) {
      if (!FEvents)
        break;
      bool present = false;
      for (const T& live : *FEvents) {
        if (live == handler) {
          present = true;
          break;
        }
      }
      if (present)
        proc(handler);
    }
  }

 private:
  mutable std::recursive_mutex FLock;
  std::unique_ptr<std::vector<T>> FEvents;
};

class TMultiNotifyEvent : public TMultiCastEvent<TNotifyEvent> {
 public:
  void Invoke(TObject* Sender) {
    ForEach([Sender](const TNotifyEvent& handler) { handler(Sender); });
  }
};

class TWindowTimer;
class TAsyncTimer;

// Calls Event every Interval milliseconds, the first time one Interval after
// construction. With AsyncTimer false the ticks come from a window timer of
// the main-thread layer and run on the thread that serves it (the main
// thread), one at a time; an error escaping Event goes to that layer's error
// handler and the timer keeps running. With AsyncTimer true they run on a
// timer thread of their own, one at a time; re-enabling ticks at once, and
// disabling or destruction waits for a tick in progress. An error escaping
// Event there is dropped. Change Enabled and destroy the object on the
// owner's thread; a timer-thread tick that disables or destroys its own
// timer is not waited for (it cannot wait for itself).
class TTimerEvent : public TObject {
 public:
  TTimerEvent(TProcEvent Event, uint32_t Interval, bool AsyncTimer);
  ~TTimerEvent() override;
  TTimerEvent(const TTimerEvent&) = delete;
  TTimerEvent& operator=(const TTimerEvent&) = delete;

  uint32_t Interval() const { return FInterval; }
  bool Enabled() const { return FEnabled.load(); }
  void SetEnabled(bool Value);

 private:
  bool StartAsyncTimer(uint32_t DueTime);
  // Runs on the timer thread: ticks only while enabled.
  void TimerQueueCallback();
  void DoTimer();

  TProcEvent FEvent;
  uint32_t FInterval;
  std::atomic<bool> FEnabled{true};
  std::unique_ptr<TWindowTimer> FTimer;
  std::unique_ptr<TAsyncTimer> FAsyncTimer;
};

} // namespace trellink
