// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge controller: owns both peer clients, mirrors the layout objects,
// routes every real change to the other side, and connects, checks and
// disconnects the peers.
//
// Threads: every public operation runs on the main thread (the thread that
// serves the MainThread layer). Rocrail messages and simulator events arrive
// on the clients' reader threads and are handled there under FLock; a short
// connect thread creates the clients. Connection-state notifications always
// come on the main thread. The main thread never waits on a peer: FLock may be
// held through an exchange with a stalled one, so what the main thread would
// send (a plan request, an update held back in the echo window) goes to a
// sender thread of the controller's own, and the main thread never blocks on
// FLock.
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
#include <unordered_map>
#include <unordered_set>

#include "bridge/RocLayoutView.h"
#include "bridge/RocObjects.h"
#include "foundation/Common.Classes.h"
#include "foundation/SharedTypes.h"
#include "foundation/Utils.XML.h"
#include "rocrail/RCPClient.h"
#include "simulator/VXMClient.h"

namespace trellink {

class TGeneralSettings;
class TWindowTimer;

// Observers of the traffic, called on the reader threads after handling.
using TVXMEventFunc = TMethod<void(TObject* Sender, const TVXMEvent& Event)>;
using TRocMessageFunc = TMethod<void(TObject* Sender, IXMLNode XMLNode)>;

// Time-outs handed to the clients of each connect attempt.
struct TRocClientTimeouts {
  TRCPTimeouts Roc;
  TVXMTimeouts VXM;
};

// How often the connection is checked (and, with auto connect, retried).
inline constexpr uint32_t RocConnectionCheckInterval = 2000;

// A refused update waits until its echo window has passed and is applied this
// much later, so that a coarse tick counter has surely moved past the window.
inline constexpr uint32_t RocDeferredUpdateDelay = 20;

class TRocControl : public TObject {
 public:
  // Settings are referenced, not owned, and must outlive the controller.
  // Construction runs the first connection check.
  explicit TRocControl(TGeneralSettings* Settings);
  // Disconnects first: no client, reader thread, connect thread or sender
  // thread outlives the controller.
  ~TRocControl() override;
  TRocControl(const TRocControl&) = delete;
  TRocControl& operator=(const TRocControl&) = delete;

  // Starts connecting; with Wait, returns only when the attempt is over,
  // running the main thread's queued work meanwhile. Nothing is started while
  // an attempt runs or while connected.
  void Connect(bool Wait);
  // Ends any connect attempt (waiting for it) and closes both connections.
  void Disconnect();
  // Requests the whole plan from Rocrail; the sender thread sends the
  // request, so this returns at once. Raises std::system_error when the
  // Rocrail link is known to be lost.
  void Resync();
  // Waits until the sender thread has sent what it was handed so far (plan
  // requests, held-back updates that fell due); false when Timeout passed
  // first. This waits on the peers: for tests and tools, never for the main
  // thread of the program.
  bool WaitForSender(std::chrono::milliseconds Timeout);

  TRocConnectionState ConnectionState() const { return FConnectionState; }
  // Which links the connection check found lost when it last disconnected;
  // both false after any other disconnect. Valid in OnConnectionStateChanged.
  struct TLinkLoss {
    bool Roc = false;
    bool VXM = false;
  };
  TLinkLoss LastLinkLoss() const { return FLastLinkLoss; }
  // Why the last connect attempt failed: the peer it could not reach (the
  // simulator is tried first) and the reason in the system's words, and for
  // a failed simulator, whether Rocrail could be reached. Peer
  // None after an attempt that connected and after Disconnect. Valid in
  // OnConnectionStateChanged.
  enum class TPeer { None, Roc, VXM };
  struct TConnectFailure {
    TPeer Peer = TPeer::None;
    std::string Reason;
    // When the simulator failed, Rocrail is tried all the same, so that the
    // user learns whether it is down as well: empty when it answered.
    std::string RocReason;
  };
  const TConnectFailure& LastConnectFailure() const { return FLastConnectFailure; }

  TNotifyEvent OnConnectionStateChanged() const { return FOnConnectionStateChanged; }
  void SetOnConnectionStateChanged(TNotifyEvent Value) { FOnConnectionStateChanged = Value; }
  // The traffic observers are called outside FLock and must neither block
  // for long nor call back into the controller. Once a setter returns, the
  // observer it replaced is no longer running and is not called again.
  TVXMEventFunc OnVXMEvent() const;
  void SetOnVXMEvent(TVXMEventFunc Value);
  TRocMessageFunc OnRocMessage() const;
  void SetOnRocMessage(TRocMessageFunc Value);

  // The layout as both sides see it, from any thread: what changed since a
  // version a reader got before, and counts for a one-line report.
  TRocLayoutChanges LayoutChanges(uint64_t Since) const { return FLayoutView.Changes(Since); }
  TRocLayoutSummary LayoutSummary(size_t IdLimit) const { return FLayoutView.Summary(IdLimit); }
  // Called on the main thread once a plan has been carried out.
  TNotifyEvent OnPlanLoaded() const { return FOnPlanLoaded; }
  void SetOnPlanLoaded(TNotifyEvent Value) { FOnPlanLoaded = Value; }

  // Time-outs for the clients of later connect attempts.
  const TRocClientTimeouts& ClientTimeouts() const { return FClientTimeouts; }
  void SetClientTimeouts(const TRocClientTimeouts& Value) { FClientTimeouts = Value; }

 private:
  // What a connect attempt works on, copied when it starts, so that settings
  // changed meanwhile do not affect it.
  struct TConnectValues {
    std::string RocHost;
    int32_t RocPort = 0;
    std::string VXMHost;
    int32_t VXMCommandPort = 0;
    int32_t VXMEventPort = 0;
    TRocClientTimeouts Timeouts;
  };

  // Ids are looked up straight from the attribute text, without a copy.
  struct TIdHash {
    using is_transparent = void;
    size_t operator()(std::string_view Id) const { return std::hash<std::string_view>{}(Id); }
  };
  using TRocObjects =
      std::unordered_map<std::string, std::unique_ptr<TRocObject>, TIdHash, std::equal_to<>>;
  using TIdSet = std::unordered_set<std::string, TIdHash, std::equal_to<>>;

  // Traffic (reader threads).
  void RocMessageReceived(TObject* Sender, IXMLNode XMLNode);
  void VXMEventReceived(TObject* Sender, const TVXMEvent& Event);
  void ProcessException(IXMLNode XMLNode);
  void ProcessPlan(IXMLNode XMLNode);
  void ProcessFunction(IXMLNode XMLNode);
  void ProcessObject(IXMLNode XMLNode, TRocObjectClass Kind);
  TRocObject* CreateObject(TRocObjectClass Kind, std::string_view Id);
  void ObjectChanged(TObject* Sender, int StateIndex);
  void StopAllLocos();
  void ProcessState(IXMLNode XMLNode);
  // Track power as Rocrail reports it: unknown on a new connection until
  // its first report.
  enum class TTrackPower { Unknown, Off, On };
  void SetTrackPower(TTrackPower Value);
  // Any thread but the main one; takes FLock.
  void SendPlanRequest();

  // Refused updates (reader threads and sender thread, under FLock).
  void WatchDeferredUpdate(TRocObject& Object);
  void ScheduleDeferredServe(uint32_t Due);
  void DropDeferredUpdates();
  // Main thread: has the sender serve them at tick count Due.
  void ArmDeferredTimer(uint32_t Due);
  // Sender thread: applies what is due and schedules the rest.
  void ServeDeferredUpdates();

  // The sender thread.
  void SenderExecute();
  void WakeSender(bool& Due);
  void StopSender() noexcept;

  // Lifecycle (main thread, except ConnectionThreadExecute).
  void CheckConnection();
  void ConnectionThreadExecute(TConnectValues Values, uint64_t Attempt);
  void ConnectionThreadTerminate(uint64_t Attempt, TConnectFailure Failure);
  void SettingsChanged(TObject* Sender);
  void UpdateRocSettings();
  void DisconnectFor(TLinkLoss Loss);
  void SetConnectionState(TRocConnectionState State);
  void ReleaseClients();
  void Teardown() noexcept;

  // Recursive, so that code holding it may make the plan request, which
  // takes it too.
  mutable std::recursive_mutex FLock;
  TGeneralSettings* FAppSettings;
  std::unique_ptr<TTimerEvent> FConnectionCheckEvent;
  // The running connect attempt; joined by its end handler on the main
  // thread. Touched on the main thread only.
  std::thread FConnectionThread;
  TRocConnectionState FConnectionState = TRocConnectionState::csDisconnected;
  TLinkLoss FLastLinkLoss;
  TConnectFailure FLastConnectFailure;
  std::unique_ptr<TVXMClient> FVXMClient;
  std::unique_ptr<TRCPClient> FRocClient;
  std::unique_ptr<TRocSettings> FRocSettings;
  TRocObjects FRocObjects;
  // Follows the registry: every object in it is in the view. Its own lock
  // comes after FLock.
  TRocLayoutView FLayoutView;
  TNotifyEvent FOnConnectionStateChanged;
  TNotifyEvent FOnPlanLoaded;
  TVXMEventFunc FOnVXMEvent;
  TRocMessageFunc FOnRocMessage;

  // Ids whose F1 was seen on and not yet seen off: one press of F1 is
  // reported more than once, and triggers once. Under FLock.
  TIdSet FFunctionOn;
  // Track power as Rocrail last reported it; unless it is on, every
  // locomotive stands still in the simulator. Under FLock.
  TTrackPower FTrackPower = TTrackPower::Unknown;
  // Locomotives that an emergency break stopped and that have neither had a
  // new speed nor seen the power reported on since. Rocrail keeps their
  // speeds, and so does the mirror. Under FLock.
  TIdSet FHaltedLocos;

  // Ids of objects that hold a refused update, and a scratch document for
  // the Rocrail ones (under FLock). The main-thread timer tells the sender
  // thread when they are due; the threads that refuse updates have it armed
  // through queued work, since only the main thread may touch it. Scheduled:
  // a serve at tick count FDeferredServeDue or earlier is on its way, so a
  // later one need not be asked for (under FLock).
  TIdSet FDeferredIds;
  TXMLDocument FDeferredDocument;
  bool FDeferredServeScheduled = false;
  uint32_t FDeferredServeDue = 0;
  // Main thread only: the timer runs while a serve is due at FDeferredTimerDue.
  std::unique_ptr<TWindowTimer> FDeferredUpdateTimer;
  uint32_t FDeferredTimerDue = 0;
  // Queued work holds it weakly: gone, the controller is gone too.
  std::shared_ptr<int> FLifeToken;

  // The sender thread and what it is asked to do. Requests of one kind merge
  // while they wait, so what is held stays bounded whatever the main thread
  // asks while a peer stalls. Under FSenderLock, which is never held while
  // waiting for anything else.
  std::mutex FSenderLock;
  std::condition_variable FSenderWake;
  std::condition_variable FSenderIdle;
  bool FServeDue = false;
  bool FResyncDue = false;
  bool FSenderBusy = false;
  bool FSenderStop = false;
  std::thread FSenderThread;

  // Each observer has its own lock, held while it is called, so that
  // replacing it waits for a call in progress.
  mutable std::mutex FVXMObserverLock;
  mutable std::mutex FRocObserverLock;
  TRocClientTimeouts FClientTimeouts;
  // The values of the running attempt or of the live connection (main
  // thread), compared with changed settings without asking the clients.
  TConnectValues FConnectedValues;
  // Attempts started and attempts whose end handler has run (main thread).
  uint64_t FAttemptsStarted = 0;
  uint64_t FAttemptsEnded = 0;
  // Nonzero while Disconnect waits: the check then starts nothing new.
  int FDisconnecting = 0;
};

} // namespace trellink
