// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// What both systems' second-start watchers share: handing the calls of
// refused starts to the main thread, and where each kind of holder listens.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include "MainThread.h"
#include "Utils.Platform.h"

namespace trellink {

// The slot of Kind's FIFO or event among a lock's two.
constexpr std::size_t CallSlot(TInstanceKind Kind) {
  return Kind == TInstanceKind::ikWindow ? 0 : 1;
}

// Hands the calls to the main thread: at most one queued at a time, none
// run once stopped. Shared with the queued work, which may outlive the
// watcher.
struct TCallDelivery {
  std::function<void()> OnCall;
  std::atomic<bool> Queued{false};
  std::atomic<bool> Stopped{false};

  static void Post(const std::shared_ptr<TCallDelivery>& Delivery) {
    if (Delivery->Queued.exchange(true))
      return;
    MainThread::Queue([Delivery] {
      // A call during OnCall (a nested loop) queues it again.
      Delivery->Queued = false;
      if (!Delivery->Stopped && Delivery->OnCall)
        Delivery->OnCall();
    });
  }
};

} // namespace trellink
