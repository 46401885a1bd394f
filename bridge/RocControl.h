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

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bridge/RocIdMap.h"
#include "bridge/RocLayoutView.h"
#include "bridge/RocObjects.h"
#include "bridge/RocSender.h"
#include "bridge/RocVXMIndex.h"
#include "foundation/Common.Classes.h"
#include "foundation/SharedTypes.h"
#include "foundation/Utils.Text.h"
#include "foundation/Utils.XML.h"
#include "rocrail/RCPClient.h"
#include "simulator/VXMClient.h"

namespace trellink {

class TGeneralSettings;
class TIdLinkSettings;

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

  // Starts connecting, as asked (not an automatic retry: Rocrail is tried
  // when the simulator fails); with Wait, returns only when the attempt is
  // over, running the main thread's queued work meanwhile. Nothing is started
  // while an attempt runs or while connected.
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
  // a failed simulator, what is known of Rocrail. Peer None after an attempt
  // that connected and after Disconnect. Valid in OnConnectionStateChanged.
  enum class TPeer { None, Roc, VXM };
  enum class TRocCheck { NotTried, Answered, Failed };
  struct TConnectFailure {
    TPeer Peer = TPeer::None;
    std::string Reason;
    // When the simulator failed, Rocrail is tried all the same, so that the
    // user learns whether it is down as well, but only when the simulator
    // first fails (at the start, or once it had been reached) and on each
    // Connect call, never on the automatic retries in between: each
    // connection counts as a client of Rocrail for a moment, and one that
    // makes later clients read-only would do so to the user's own Rocrail
    // window. The retries report that check's result for as long as
    // Rocrail's address stays the same, and NotTried after a change.
    TRocCheck RocCheck = TRocCheck::NotTried;
    // Failed: why.
    std::string RocReason;
    // When it was tried; the epoch when the settings alone told (a port out
    // of range).
    std::chrono::system_clock::time_point RocCheckedAt{};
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
  // Whether Rocrail has said on this connection that it takes Trellink for a
  // read-only client and drops its commands (main thread; false again once
  // disconnected). OnRocReadOnly is called on the main thread when it turns
  // true, so once per connection.
  bool RocReadOnly() const { return FRocReadOnly; }
  TNotifyEvent OnRocReadOnly() const { return FOnRocReadOnly; }
  void SetOnRocReadOnly(TNotifyEvent Value) { FOnRocReadOnly = Value; }

  // The links between Rocrail ids and simulator ids, followed through their
  // change event: a change takes effect without a reconnect, and each object
  // it relinks is set in the simulator under its new id. Referenced, not
  // owned; null for none. Returns at once: the sender thread applies them.
  void SetIdLinkSettings(TIdLinkSettings* Value);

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
    // Rocrail is tried when the simulator fails.
    bool CheckRoc = false;
  };

  // Ids are looked up straight from the attribute text, without a copy.
  using TRocObjects = TTextMap<std::unique_ptr<TRocObject>>;
  using TIdSet = TTextSet;

  // Traffic (reader threads).
  void RocMessageReceived(TObject* Sender, IXMLNode XMLNode);
  void VXMEventReceived(TObject* Sender, const TVXMEvent& Event);
  void ProcessException(IXMLNode XMLNode);
  void ProcessReadOnly(std::string_view Address, std::string_view Command);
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
  // What the main thread hands the sender thread.
  enum SenderJob : size_t { sjPlanRequest, sjApplyIdLinks };

  // Under FLock: the object of the registry with this id, or null.
  TRocObject* FindObject(std::string_view Id) const;
  // Each object element of a plan with an id, in plan order.
  static void ForEachPlanObject(
      IXMLNode Plan,
      const std::function<void(TRocObjectClass Kind, std::string_view Id, IXMLNode Element)>& Func);

  // Id links (RocControl.Links.cpp; under FLock, ApplyIdLinks on the sender
  // thread).
  TRocObject* FindByVXMId(std::string_view VXMId) const;
  // The simulator id by the link that holds, else the Rocrail id.
  std::string_view LinkedVXMId(std::string_view RocId) const;
  // Which links hold, against the plan as PlanHolds tells it.
  void ResolveIdLinks(const TRocIdMap::TPlanHolds& PlanHolds);
  // A plan's objects are set in the simulator as they are read, so its
  // links are resolved against the whole of it first.
  void ResolveIdLinksForPlan(IXMLNode Plan);
  // An object of a new id that a link names comes into the registry: the
  // links are resolved again, and each other object whose simulator id that
  // changes is set in the simulator under its new one.
  void IdLinkedObjectComing(std::string_view Id);
  // Gives each object of the registry the simulator id the links say, lets
  // the ids the simulator reported that now name an object go from the
  // unknown ones, and sets each object whose id changed in the simulator.
  void RelinkAll();
  void Relink(TRocObject& Object, std::string_view VXMId);
  void IdLinksChanged(TObject* Sender);
  void ApplyIdLinks();
  // Sets the object's simulator side as the bridge last set it, under its
  // simulator id.
  void PushToVXM(TRocObject& Object);

  // Lifecycle (main thread, except ConnectionThreadExecute).
  void CheckConnection();
  // Asked: a Connect call, not an automatic retry.
  void StartAttempt(bool Asked);
  void ConnectionThreadExecute(TConnectValues Values, uint64_t Attempt);
  void ConnectionThreadTerminate(uint64_t Attempt, TConnectFailure Failure, bool VXMReached);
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
  // What the last check of Rocrail found while the simulator failed, and
  // for which address; whether the next automatic attempt checks it again
  // (at the start, and once the simulator has been reached). Main thread.
  struct TRocCheckResult {
    TRocCheck Check = TRocCheck::NotTried;
    std::string Reason;
    std::chrono::system_clock::time_point At{};
    std::string Host;
    int32_t Port = 0;
  };
  TRocCheckResult FRocCheck;
  bool FRocCheckDue = true;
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
  // new speed nor seen the power switched off and on since. Rocrail keeps
  // their speeds, and so does the mirror; plans and reconnects keep them
  // halted. Under FLock, as is FLoadingPlan: a plan is being carried out.
  TIdSet FHaltedLocos;
  bool FLoadingPlan = false;

  // Rocrail's word that it dropped a command as from a read-only client:
  // said once per Rocrail connection (FRocReadOnlySaid, under FLock, for the
  // connection counted by FRocSession), and shown on the main thread
  // (FRocReadOnly) unless that connection is gone by then.
  bool FRocReadOnlySaid = false;
  std::atomic<uint64_t> FRocSession{0};
  bool FRocReadOnly = false;
  TNotifyEvent FOnRocReadOnly;

  // The links in force (under FLock), those of them that hold against the
  // registry (under FLock, null without links), and the ones the main thread
  // handed the sender thread last (under FIdLinksLock).
  std::shared_ptr<const TRocIdMap> FIdLinks;
  std::shared_ptr<const TRocIdMap> FIdMap;
  // The registry's objects that a link gives another simulator id (under FLock).
  TRocVXMIndex FVXMIndex;
  std::mutex FIdLinksLock;
  std::shared_ptr<const TRocIdMap> FNewIdMap;
  TIdLinkSettings* FIdLinkSettings = nullptr;

  // The sender thread and the updates held back in the echo window; its
  // jobs are the SenderJob values.
  std::unique_ptr<TRocSender> FSender;
  // Queued work holds it weakly: gone, the controller is gone too.
  std::shared_ptr<int> FLifeToken;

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
