// The bridge controller: owns both peer clients, mirrors the layout objects,
// routes every real change to the other side, and connects, checks and
// disconnects the peers.
//
// Threads: every public operation runs on the main thread (the thread that
// serves the MainThread layer). Rocrail messages and simulator events arrive
// on the clients' reader threads and are handled there under FLock; a short
// connect thread creates the clients. Connection-state notifications always
// come on the main thread.
#pragma once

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
  // Disconnects first: no client, reader thread or connect thread outlives
  // the controller.
  ~TRocControl() override;
  TRocControl(const TRocControl&) = delete;
  TRocControl& operator=(const TRocControl&) = delete;

  // Starts connecting; with Wait, returns only when the attempt is over,
  // running the main thread's queued work meanwhile. Nothing is started while
  // an attempt runs or while connected.
  void Connect(bool Wait);
  // Ends any connect attempt (waiting for it) and closes both connections.
  void Disconnect();
  // Requests the whole plan from Rocrail.
  void Resync();

  TRocConnectionState ConnectionState() const { return FConnectionState; }
  // Which links the connection check found lost when it last disconnected;
  // both false after any other disconnect. Valid in OnConnectionStateChanged.
  struct TLinkLoss {
    bool Roc = false;
    bool VXM = false;
  };
  TLinkLoss LastLinkLoss() const { return FLastLinkLoss; }
  // Why the last connect attempt failed: the peer it could not reach (the
  // simulator is tried first) and the reason in the system's words. Peer
  // None after an attempt that connected and after Disconnect. Valid in
  // OnConnectionStateChanged.
  enum class TPeer { None, Roc, VXM };
  struct TConnectFailure {
    TPeer Peer = TPeer::None;
    std::string Reason;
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
  void SetPowerOn(bool Value);

  // Refused updates (reader threads and main thread, under FLock).
  void WatchDeferredUpdate(TRocObject& Object);
  void DropDeferredUpdates();
  // Main thread: applies what is due and arms the timer for the rest.
  void ServeDeferredUpdates();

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

  // Recursive: Resync, which takes it, also runs inside the handling of
  // simulator event 20, which holds it.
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
  // Track power as Rocrail last reported it; while it is off, every
  // locomotive stands still in the simulator. Under FLock.
  bool FPowerOn = true;

  // Ids of objects that hold a refused update, the main-thread timer that
  // applies them once their window has passed, and a scratch document for
  // the Rocrail ones. The timer runs only while updates wait; the reader
  // threads have it armed through queued work, since only the main thread
  // may touch it. The fields are under FLock; the timer is used on the main
  // thread only.
  TIdSet FDeferredIds;
  std::unique_ptr<TWindowTimer> FDeferredUpdateTimer;
  TXMLDocument FDeferredDocument;
  // Armed: the timer runs and falls due at FDeferredWake (tick count).
  bool FDeferredTimerArmed = false;
  uint32_t FDeferredWake = 0;
  // Work that arms the timer is queued and has not run yet.
  bool FDeferredServeQueued = false;
  // Queued work holds it weakly: gone, the controller is gone too.
  std::shared_ptr<int> FLifeToken;

  // Each observer has its own lock, held while it is called, so that
  // replacing it waits for a call in progress.
  mutable std::mutex FVXMObserverLock;
  mutable std::mutex FRocObserverLock;
  TRocClientTimeouts FClientTimeouts;
  // Attempts started and attempts whose end handler has run (main thread).
  uint64_t FAttemptsStarted = 0;
  uint64_t FAttemptsEnded = 0;
  // Nonzero while Disconnect waits: the check then starts nothing new.
  int FDisconnecting = 0;
};

} // namespace trellink
