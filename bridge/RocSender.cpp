// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bridge/RocSender.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "foundation/MainThread.h"
#include "foundation/Utils.Platform.h"

namespace trellink {

namespace {

constexpr size_t ServeSlot = 0;

} // namespace

TRocSender::TRocSender(std::recursive_mutex& Lock, TRocLayoutView& View, TFindObject FindObject,
                       std::vector<TJob> Jobs)
    : FLock(Lock), FView(View), FFindObject(std::move(FindObject)), FJobs(std::move(Jobs)),
      FDue(FJobs.size() + 1, false) {
  FLifeToken = std::make_shared<int>(0);
  // Armed when an update is refused.
  FTimer = std::make_unique<TWindowTimer>(
      [this] {
        FTimer->SetEnabled(false);
        Wake(ServeSlot);
      },
      0);
  FTimer->SetEnabled(false);
  FThread = std::thread(&TRocSender::Execute, this);
}

TRocSender::~TRocSender() {
  Stop();
  // The thread is gone, and with it whoever queues work for the timer; work
  // still queued finds the token expired.
  FLifeToken.reset();
  FTimer.reset();
}

// --- Updates refused inside the echo window ----------------------------------

void TRocSender::Watch(TRocObject& Object) {
  FIds.insert(Object.Name());
  ScheduleServe(GetTickCount32() + Object.EchoWindowLeft() + RocDeferredUpdateDelay);
}

void TRocSender::ScheduleServe(uint32_t Due) {
  // A serve that comes in time serves this one as well.
  if (FServeScheduled && static_cast<int32_t>(Due - FServeDue) >= 0)
    return;
  FServeScheduled = true;
  FServeDue = Due;
  MainThread::Queue([this, token = std::weak_ptr<int>(FLifeToken), Due] {
    if (!token.expired())
      ArmTimer(Due);
  });
}

void TRocSender::DropAll() {
  for (const std::string& id : FIds)
    if (TRocObject* object = FFindObject(id)) {
      object->DropDeferredUpdates();
      FView.DeferredChanged(*object);
    }
  FIds.clear();
}

void TRocSender::ArmTimer(uint32_t Due) {
  const auto left = static_cast<int32_t>(Due - GetTickCount32());
  if (left <= 0) {
    Wake(ServeSlot);
    return;
  }
  // An armed timer that falls due in time serves this one as well.
  if (FTimer->Enabled() && static_cast<int32_t>(Due - FTimerDue) >= 0)
    return;
  // Enabling restarts the interval; changing an enabled one only when it
  // differs.
  FTimer->SetEnabled(false);
  FTimer->SetInterval(static_cast<uint32_t>(left));
  FTimer->SetEnabled(true);
  FTimerDue = Due;
}

void TRocSender::Serve() {
  std::lock_guard guard(FLock);
  FServeScheduled = false;
  uint32_t next = std::numeric_limits<uint32_t>::max();
  for (auto it = FIds.begin(); it != FIds.end();) {
    TRocObject* object = FFindObject(*it);
    if (object) {
      try {
        object->ApplyDeferredUpdates(FDocument);
      } catch (...) {
        // As on a reader thread: the update that failed is dropped, and a
        // broken connection is found by the connection check.
      }
      FView.DeferredChanged(*object);
    }
    if (!object || !object->HasDeferredUpdate()) {
      it = FIds.erase(it);
      continue;
    }
    next = std::min(next, object->EchoWindowLeft());
    ++it;
  }
  if (!FIds.empty())
    ScheduleServe(GetTickCount32() + next + RocDeferredUpdateDelay);
}

// --- The thread --------------------------------------------------------------

void TRocSender::Request(size_t Job) {
  Wake(Job + 1);
}

void TRocSender::Wake(size_t Slot) {
  {
    std::lock_guard guard(FWakeLock);
    FDue[Slot] = true;
  }
  FWakeUp.notify_one();
}

void TRocSender::Execute() {
  const auto anyDue = [this] { return std::find(FDue.begin(), FDue.end(), true) != FDue.end(); };
  std::unique_lock guard(FWakeLock);
  for (;;) {
    FWakeUp.wait(guard, [&] { return FStop || anyDue(); });
    if (FStop)
      return;
    std::vector<bool> due(FDue.size(), false);
    due.swap(FDue);
    FBusy = true;
    guard.unlock();
    if (due[ServeSlot]) {
      try {
        Serve();
      } catch (...) {
        // Out of memory while scheduling: what waits goes with the next serve.
      }
    }
    for (size_t job = 0; job < FJobs.size(); ++job) {
      if (!due[job + 1])
        continue;
      try {
        FJobs[job]();
      } catch (...) {
        // A broken connection is found by the connection check.
      }
    }
    guard.lock();
    FBusy = false;
    FIdle.notify_all();
  }
}

void TRocSender::Stop() noexcept {
  if (!FThread.joinable())
    return;
  {
    std::lock_guard guard(FWakeLock);
    FStop = true;
  }
  FWakeUp.notify_one();
  FThread.join();
}

bool TRocSender::WaitIdle(std::chrono::milliseconds Timeout) {
  std::unique_lock guard(FWakeLock);
  return FIdle.wait_for(guard, Timeout, [this] {
    return !FBusy && std::find(FDue.begin(), FDue.end(), true) == FDue.end();
  });
}

} // namespace trellink
