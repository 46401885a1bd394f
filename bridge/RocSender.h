// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The controller's sender thread, and the updates held back in the echo
// window that it applies once the window has passed.
//
// The main thread never waits on a peer, yet some of what it asks for must be
// sent (a plan request) and the controller's lock may be held through an
// exchange with a stalled peer. So such work goes to this thread. Requests of
// one kind merge while they wait, so what is held stays bounded whatever the
// main thread asks while a peer stalls.
//
// A refused update is remembered by its object; this unit remembers which
// objects hold one and has them applied when due: the threads that refuse
// updates arm a main-thread timer through queued work (only the main thread
// may touch it), and the timer wakes this thread, which applies them under
// the controller's lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bridge/RocLayoutView.h"
#include "bridge/RocObjects.h"
#include "foundation/Utils.XML.h"

namespace trellink {

class TWindowTimer;

// A refused update waits until its echo window has passed and is applied this
// much later, so that a coarse tick counter has surely moved past the window.
inline constexpr uint32_t RocDeferredUpdateDelay = 20;

class TRocSender {
 public:
  // Finds an object of the registry by its id, or null; called under Lock.
  using TFindObject = std::function<TRocObject*(std::string_view Id)>;
  // A job runs on the sender thread, without any lock held.
  using TJob = std::function<void()>;

  // Lock is the controller's lock, which guards the registry and the
  // objects; View follows the registry. Jobs are what the main thread may
  // ask for by their index. Starts the thread; main thread.
  TRocSender(std::recursive_mutex& Lock, TRocLayoutView& View, TFindObject FindObject,
             std::vector<TJob> Jobs);
  // Stops the thread; no client may be left to wait for by then.
  ~TRocSender();
  TRocSender(const TRocSender&) = delete;
  TRocSender& operator=(const TRocSender&) = delete;

  // Has the thread run a job soon; returns at once. Any thread.
  void Request(size_t Job);
  // Waits until the thread has done what it was handed so far (jobs,
  // held-back updates that fell due); false when Timeout passed first.
  bool WaitIdle(std::chrono::milliseconds Timeout);
  // Ends the thread; what waits is not done.
  void Stop() noexcept;

  // Under Lock. The object has just been handed an update it refused.
  void Watch(TRocObject& Object);
  // The registry was rebuilt: the objects took their waiting updates with them.
  void Forget() { FIds.clear(); }
  // Drops every waiting update (they belong to a connection that is over).
  void DropAll();

 private:
  void ScheduleServe(uint32_t Due);
  // Main thread: has the thread serve them at tick count Due.
  void ArmTimer(uint32_t Due);
  // Sender thread: applies what is due and schedules the rest.
  void Serve();
  void Execute();
  void Wake(size_t Slot);

  std::recursive_mutex& FLock;
  TRocLayoutView& FView;
  TFindObject FFindObject;
  std::vector<TJob> FJobs;

  // Ids of objects that hold a refused update, and a scratch document for
  // the Rocrail ones (under FLock). Scheduled: a serve at tick count
  // FServeDue or earlier is on its way, so a later one need not be asked for.
  std::unordered_set<std::string> FIds;
  TXMLDocument FDocument;
  bool FServeScheduled = false;
  uint32_t FServeDue = 0;
  // Main thread only: the timer runs while a serve is due at FTimerDue.
  std::unique_ptr<TWindowTimer> FTimer;
  uint32_t FTimerDue = 0;
  // Queued work holds it weakly: gone, the sender is gone too.
  std::shared_ptr<int> FLifeToken;

  // Slot 0 is the serve, slot 1 + n job n. Under FWakeLock, which is never
  // held while waiting for anything else.
  std::mutex FWakeLock;
  std::condition_variable FWakeUp;
  std::condition_variable FIdle;
  std::vector<bool> FDue;
  bool FBusy = false;
  bool FStop = false;
  std::thread FThread;
};

} // namespace trellink
