// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge controller: dispatch of both peers' traffic into the mirrored
// objects, and the connection lifecycle around the two clients.
#include "bridge/RocControl.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "foundation/MainThread.h"
#include "foundation/ScopeGuard.h"
#include "foundation/Utils.Platform.h"
#include "rocrail/RCPExceptions.h"
#include "settings/AppSettings.h"

namespace trellink {

namespace {

constexpr std::string_view PlanRequest = "<model cmd=\"plan\" />";
constexpr std::string_view EmergencyBreakText = "Emergency break";
constexpr std::string_view StateElement = "state";
constexpr std::string_view PowerAttribute = "power";

// Ports are carried as 16 bits on the wire; anything else must not be
// truncated into some other port.
bool PortInRange(int32_t Port) {
  return Port >= 0 && Port <= 65535;
}

// A connect failure in the system's words: for a socket error its message
// alone ("Connection refused"), the peer's address being named elsewhere.
std::string ConnectFailureReason(std::exception_ptr Error) {
  std::string reason;
  try {
    std::rethrow_exception(Error);
  } catch (const std::system_error& error) {
    reason = ErrorText(error.code());
  } catch (const std::exception& error) {
    reason = error.what();
  } catch (...) {
    reason = "Unknown error";
  }
  while (!reason.empty() && (reason.back() == '.' || reason.back() == ' ' ||
                             reason.back() == '\n' || reason.back() == '\r'))
    reason.pop_back();
  return reason;
}

// The simulator's line format cannot carry these.
bool FitsVXMLine(std::string_view Text) {
  return Text.find_first_of(";\r\n") == std::string_view::npos;
}

// The id of the simulator object an event names, or null.
const std::string* EventKey(const TVXMEvent& Event) {
  switch (Event.ID) {
  case VXMEventSwitch:
  case VXMEventSignal:
    return Event.Params.empty() ? nullptr : &Event.Params[0];
  case VXMEventFeedbackOn:
  case VXMEventFeedbackOff:
    return Event.Params.size() < 2 ? nullptr : &Event.Params[1];
  default:
    return nullptr;
  }
}

} // namespace

// --- Construction and destruction --------------------------------------------

TRocControl::TRocControl(TGeneralSettings* Settings) : FAppSettings(Settings) {
  if (FAppSettings)
    FAppSettings->OnChanged().Add(TNotifyEvent::Bind<&TRocControl::SettingsChanged>(this));
  try {
    FLifeToken = std::make_shared<int>(0);
    FSender = std::make_unique<TRocSender>(
        FLock, FLayoutView, [this](std::string_view Id) { return FindObject(Id); },
        std::vector<TRocSender::TJob>{[this] { SendPlanRequest(); }, [this] { ApplyIdLinks(); }});
    FConnectionCheckEvent = std::make_unique<TTimerEvent>(
        TProcEvent::Bind<&TRocControl::CheckConnection>(this), RocConnectionCheckInterval, false);
    FRocSettings = std::make_unique<TRocSettings>();
    UpdateRocSettings();
    // The first attempt starts now, not one interval later.
    CheckConnection();
  } catch (...) {
    Teardown();
    throw;
  }
}

TRocControl::~TRocControl() {
  Teardown();
}

void TRocControl::Teardown() noexcept {
  // No tick may start a new attempt while the last one is waited for.
  if (FConnectionCheckEvent)
    FConnectionCheckEvent->SetEnabled(false);
  try {
    Disconnect();
  } catch (...) {
    // Only an observer can throw here, after the clients are gone.
  }
  // No client is left for the sender to wait for.
  FSender.reset();
  if (FIdLinkSettings)
    FIdLinkSettings->OnChanged().Remove(TNotifyEvent::Bind<&TRocControl::IdLinksChanged>(this));
  FLifeToken.reset();
  FLayoutView.Clear();
  FVXMIndex.Clear();
  FRocObjects.clear();
  FRocSettings.reset();
  FConnectionCheckEvent.reset();
  if (FAppSettings)
    FAppSettings->OnChanged().Remove(TNotifyEvent::Bind<&TRocControl::SettingsChanged>(this));
}

// --- Observers ---------------------------------------------------------------

TVXMEventFunc TRocControl::OnVXMEvent() const {
  std::lock_guard guard(FVXMObserverLock);
  return FOnVXMEvent;
}

void TRocControl::SetOnVXMEvent(TVXMEventFunc Value) {
  std::lock_guard guard(FVXMObserverLock);
  FOnVXMEvent = Value;
}

TRocMessageFunc TRocControl::OnRocMessage() const {
  std::lock_guard guard(FRocObserverLock);
  return FOnRocMessage;
}

void TRocControl::SetOnRocMessage(TRocMessageFunc Value) {
  std::lock_guard guard(FRocObserverLock);
  FOnRocMessage = Value;
}

// --- Traffic -----------------------------------------------------------------

void TRocControl::RocMessageReceived(TObject*, IXMLNode XMLNode) {
  {
    std::lock_guard guard(FLock);
    const std::string_view name = XMLNode.NodeName();
    if (SameTextASCII(name, "exception"))
      ProcessException(XMLNode);
    else if (SameTextASCII(name, "plan"))
      ProcessPlan(XMLNode);
    else if (SameTextASCII(name, "fn"))
      ProcessFunction(XMLNode);
    else if (SameTextASCII(name, StateElement))
      ProcessState(XMLNode);
    else if (const TRocObjectClass kind = GetObjectClass(name))
      ProcessObject(XMLNode, kind);
  }
  std::lock_guard guard(FRocObserverLock);
  if (FOnRocMessage)
    FOnRocMessage(this, XMLNode);
}

void TRocControl::VXMEventReceived(TObject*, const TVXMEvent& Event) {
  if (Event.ID == VXMEventResync) {
    SendPlanRequest();
  } else if (const std::string* key = EventKey(Event)) {
    std::lock_guard guard(FLock);
    if (TRocObject* found = FindByVXMId(*key)) {
      TRocObject& object = *found;
      if (object.UpdateAllowed(TRocUpdateSource::rsVXM)) {
        object.DropDeferredUpdate(TRocUpdateSource::rsVXM);
        object.UpdateFromVXM(Event);
      } else {
        object.DeferUpdate(Event);
        FSender->Watch(object);
      }
      FLayoutView.VXMReported(object, Event);
    } else {
      FLayoutView.UnknownReported(*key, Event);
    }
  }
  std::lock_guard guard(FVXMObserverLock);
  if (FOnVXMEvent)
    FOnVXMEvent(this, Event);
}

void TRocControl::ProcessException(IXMLNode XMLNode) {
  const std::optional<std::string_view> text = XMLNode.Attribute("text");
  if (!text)
    return;
  std::string_view address, command;
  if (SameTextASCII(*text, EmergencyBreakText))
    StopAllLocos();
  else if (ParseRCPReadOnly(*text, address, command))
    ProcessReadOnly(address, command);
}

void TRocControl::ProcessReadOnly(std::string_view Address, std::string_view Command) {
  // Rocrail tells every client and names them by address alone: only a
  // command this connection sent counts, not one of another client on the
  // same machine (the user's own Rocrail window).
  if (!FRocClient || !SameRCPAddress(Address, FRocClient->LocalAddress()))
    return;
  // The id as the command was written: in Rocrail's form, with its quotes
  // turned into spaces, an id cannot always be told from what follows it.
  const std::optional<std::string> id = FRocClient->TakeRefusedCommand(Command);
  if (!id)
    return;
  if (const auto found = FRocObjects.find(*id); found != FRocObjects.end())
    FLayoutView.RocReadOnly(*found->second);
  if (FRocReadOnlySaid)
    return;
  FRocReadOnlySaid = true;
  MainThread::Queue([this, token = std::weak_ptr<int>(FLifeToken), session = FRocSession.load()] {
    if (token.expired() || session != FRocSession.load() ||
        FConnectionState == TRocConnectionState::csDisconnected || FRocReadOnly)
      return;
    FRocReadOnly = true;
    if (FOnRocReadOnly)
      FOnRocReadOnly(this);
  });
}

void TRocControl::StopAllLocos() {
  // Rocrail keeps every speed through an emergency break and reports no
  // change of power, so the mirror keeps them too: each locomotive stands in
  // the simulator until Rocrail sends it a new speed or the power is
  // switched off and on again.
  for (const auto& [id, object] : FRocObjects) {
    const auto* loco = dynamic_cast<const TRocLoco*>(object.get());
    if (!loco || !loco->Moving() || !FHaltedLocos.insert(id).second)
      continue;
    if (FTrackPower == TTrackPower::Off || !FVXMClient)
      continue;
    if (const std::string command = loco->GetVXMStandStillCommand(); !command.empty()) {
      FVXMClient->SendCommand(command);
      FLayoutView.VXMSent(*object, RocStateIndexState, true);
    }
  }
}

void TRocControl::ProcessPlan(IXMLNode XMLNode) {
  // The objects take their waiting updates with them.
  FLayoutView.Clear();
  FVXMIndex.Clear();
  FRocObjects.clear();
  FSender->Forget();
  // A new plan is a new start: an F1 still remembered as on would otherwise
  // swallow the next press.
  FFunctionOn.clear();
  // A server that has not reported the power by its plan never does: as
  // far as it is concerned, the power is on.
  if (FTrackPower == TTrackPower::Unknown) {
    FTrackPower = TTrackPower::On;
    FLayoutView.SetPower(TRocTrackPower::tpOn);
  }
  // Rocrail answers every plan request, the simulator's resync included,
  // with the speeds it kept through an emergency break: the locomotives it
  // halted stay halted and are pushed standing.
  FLoadingPlan = true;
  const TScopeGuard leave([this] { FLoadingPlan = false; });
  ResolveIdLinksForPlan(XMLNode);
  ForEachPlanObject(XMLNode, [this](TRocObjectClass Kind, std::string_view Id, IXMLNode Element) {
    TRocObject* object = CreateObject(Kind, Id);
    object->UpdateFromRoc(Element);
    FLayoutView.RocReported(*object, Element);
  });
  // Halts of locomotives the plan no longer holds, or holds standing, are over.
  std::erase_if(FHaltedLocos, [this](const std::string& Id) {
    const auto found = FRocObjects.find(Id);
    const auto* loco =
        found != FRocObjects.end() ? dynamic_cast<const TRocLoco*>(found->second.get()) : nullptr;
    return !loco || !loco->Moving();
  });
  FLayoutView.PlanLoaded([this](std::string_view Id) { return FindByVXMId(Id) != nullptr; }, true);
  MainThread::Queue([this, token = std::weak_ptr<int>(FLifeToken)] {
    if (!token.expired() && FOnPlanLoaded)
      FOnPlanLoaded(this);
  });
}

void TRocControl::ForEachPlanObject(
    IXMLNode Plan,
    const std::function<void(TRocObjectClass Kind, std::string_view Id, IXMLNode Element)>& Func) {
  for (IXMLNode child : Plan.ChildNodes()) {
    for (IXMLNode grandchild : child.ChildNodes()) {
      const TRocObjectClass kind = GetObjectClass(grandchild.NodeName());
      if (!kind)
        continue;
      const std::optional<std::string_view> id = grandchild.Attribute("id");
      if (!id || id->empty())
        continue;
      Func(kind, *id, grandchild);
    }
  }
}

void TRocControl::ProcessFunction(IXMLNode XMLNode) {
  const std::optional<std::string_view> id = XMLNode.Attribute("id");
  if (!id || id->empty() || !XMLNode.Attribute("f1"))
    return;
  if (!GetAttributeBoolean(XMLNode, "f1", false)) {
    // Normally the echo of the bridge's own reset: the next press counts.
    if (const auto found = FFunctionOn.find(*id); found != FFunctionOn.end())
      FFunctionOn.erase(found);
    return;
  }
  // The command station's report and the echo of the command both say "on"
  // for one press; only the first triggers.
  const TRocObject* object = FindObject(*id);
  const std::string_view vxmId = object ? object->VXMName() : LinkedVXMId(*id);
  if (!FitsVXMLine(vxmId) || FFunctionOn.contains(*id))
    return;
  if (FVXMClient)
    FVXMClient->SendCommand(VXMCmdTrigger, {std::string(vxmId)});
  if (FRocClient) {
    // fnchanged makes Rocrail switch F1 alone; without it the locomotive
    // would lose every other function, its lights included.
    std::string reset = "<fn id=\"";
    AppendXMLAttributeEscaped(reset, *id);
    reset += "\" f1=\"false\" fnchanged=\"1\" />";
    FRocClient->SendCommand(reset);
  }
  // Marked only once both went out: after a failed send, F1 stays on in
  // Rocrail and no reset echo would ever arm the next press.
  FFunctionOn.emplace(*id);
}

void TRocControl::ProcessObject(IXMLNode XMLNode, TRocObjectClass Kind) {
  const std::optional<std::string_view> id = XMLNode.Attribute("id");
  if (!id || id->empty())
    return;
  TRocObject* object = nullptr;
  if (const auto found = FRocObjects.find(*id); found != FRocObjects.end()) {
    if (Kind.IsClassOf(*found->second)) {
      object = found->second.get();
    } else {
      FLayoutView.Remove(*found->second);
      FVXMIndex.Remove(*found->second);
      FRocObjects.erase(found);
      object = CreateObject(Kind, *id);
    }
  } else {
    if (FIdLinks && FIdLinks->Names(*id))
      IdLinkedObjectComing(*id);
    object = CreateObject(Kind, *id);
  }
  if (object->UpdateAllowed(TRocUpdateSource::rsRoc)) {
    object->DropDeferredUpdate(TRocUpdateSource::rsRoc);
    object->UpdateFromRoc(XMLNode);
  } else {
    object->DeferUpdate(XMLNode);
    FSender->Watch(*object);
  }
  FLayoutView.RocReported(*object, XMLNode);
}

TRocObject* TRocControl::CreateObject(TRocObjectClass Kind, std::string_view Id) {
  std::unique_ptr<TRocObject> created = Kind.Create(Id, FRocSettings.get());
  created->SetOnChanged(TRocObjectChangeEvent::Bind<&TRocControl::ObjectChanged>(this));
  if (FIdMap)
    created->SetVXMName(LinkedVXMId(Id));
  TRocObject* object = created.get();
  // One lookup; an object already stored under the id is freed here.
  auto [slot, inserted] = FRocObjects.try_emplace(std::string(Id));
  if (!inserted) {
    FLayoutView.Remove(*slot->second);
    FVXMIndex.Remove(*slot->second);
  }
  slot->second = std::move(created);
  FLayoutView.Add(*object);
  FVXMIndex.Add(*object);
  return object;
}

void TRocControl::ObjectChanged(TObject* Sender, int StateIndex) {
  auto* object = dynamic_cast<TRocObject*>(Sender);
  if (!object)
    throw std::invalid_argument("The sender of a change is not a layout object.");
  FLayoutView.Changed(*object, object->LastUpdateSource());
  if (object->LastUpdateSource() == TRocUpdateSource::rsRoc) {
    const TRocLoco* standing = nullptr;
    if (StateIndex == RocStateIndexState &&
        (FTrackPower != TTrackPower::On || !FHaltedLocos.empty())) {
      if (const auto* loco = dynamic_cast<const TRocLoco*>(object)) {
        // A new speed ends an emergency break for this locomotive alone; a
        // plan only repeats the speed Rocrail kept through the break.
        const bool halted = FLoadingPlan ? FHaltedLocos.contains(loco->Name())
                                         : (FHaltedLocos.erase(loco->Name()), false);
        // Without track power, or before it is known, the mirrored speed
        // follows Rocrail while the simulator's locomotive stands still.
        if (FTrackPower != TTrackPower::On || halted)
          standing = loco;
      }
    }
    if (!FVXMClient)
      return;
    const std::string command =
        standing ? standing->GetVXMStandStillCommand() : object->GetVXMCommand(StateIndex);
    if (command.empty())
      return;
    FVXMClient->SendCommand(command);
    FLayoutView.VXMSent(*object, StateIndex, standing != nullptr);
  } else {
    if (!FRocClient)
      return;
    const std::string command = object->GetRocCommand(StateIndex);
    if (command.empty())
      return;
    FRocClient->SendCommand(command);
    FLayoutView.RocSent(*object);
  }
}

void TRocControl::ProcessState(IXMLNode XMLNode) {
  SetTrackPower(GetAttributeBoolean(XMLNode, PowerAttribute, true) ? TTrackPower::On
                                                                   : TTrackPower::Off);
}

void TRocControl::SetTrackPower(TTrackPower Value) {
  const TTrackPower old = FTrackPower;
  // A report that repeats the power as known changes nothing: command
  // stations repeat theirs about once a second, every plan answer carries
  // one, and a "go" while the power is on reports the same.
  if (Value == old)
    return;
  FTrackPower = Value;
  // Only the user switching the power on again ends an emergency break for
  // all: from off to on. From unknown (a new connection) it does not, since
  // the break outlives a reconnect.
  if (old == TTrackPower::Off && Value == TTrackPower::On)
    FHaltedLocos.clear();
  FLayoutView.SetPower(Value == TTrackPower::On    ? TRocTrackPower::tpOn
                       : Value == TTrackPower::Off ? TRocTrackPower::tpOff
                                                   : TRocTrackPower::tpUnknown);
  if (!FVXMClient)
    return;
  // Standing and halted locomotives neither stop nor start; each other
  // moving one is sent what the power now says unless the simulator already
  // has it. Unknown counts as neither: what the simulator does from before
  // is not known.
  for (const auto& [id, object] : FRocObjects) {
    const auto* loco = dynamic_cast<const TRocLoco*>(object.get());
    if (!loco || !loco->Moving() || FHaltedLocos.contains(id))
      continue;
    std::string command;
    if (Value == TTrackPower::On)
      command = loco->GetVXMCommand(RocStateIndexState);
    else if (old != TTrackPower::Off)
      command = loco->GetVXMStandStillCommand();
    if (command.empty())
      continue;
    FVXMClient->SendCommand(command);
    FLayoutView.VXMSent(*object, RocStateIndexState, Value != TTrackPower::On);
  }
}

// --- Work for the sender thread ---------------------------------------------

TRocObject* TRocControl::FindObject(std::string_view Id) const {
  const auto found = FRocObjects.find(Id);
  return found != FRocObjects.end() ? found->second.get() : nullptr;
}

bool TRocControl::WaitForSender(std::chrono::milliseconds Timeout) {
  return FSender->WaitIdle(Timeout);
}

void TRocControl::Resync() {
  // A link known to be lost is said at once; the connection check will drop
  // it. While connected no connect thread writes the reference.
  if (FConnectionState == TRocConnectionState::csConnected && FRocClient &&
      !FRocClient->Connected())
    throw std::system_error(std::make_error_code(std::errc::not_connected),
                            "Cannot ask Rocrail for the plan");
  FSender->Request(sjPlanRequest);
}

void TRocControl::SendPlanRequest() {
  std::lock_guard guard(FLock);
  if (FRocClient)
    FRocClient->SendCommand(std::string(PlanRequest));
}

// --- Connection lifecycle ----------------------------------------------------

void TRocControl::CheckConnection() {
  if (FDisconnecting > 0)
    return;
  if (FAppSettings && FAppSettings->AutoConnect() &&
      FConnectionState == TRocConnectionState::csDisconnected)
    StartAttempt(false);
  // No connect thread runs while connected, so the references are stable
  // here; the queries stay outside FLock, which a long plan may hold.
  if (FConnectionState == TRocConnectionState::csConnected) {
    const TLinkLoss loss{!FRocClient || !FRocClient->Connected(),
                         !FVXMClient || !FVXMClient->Connected()};
    if (loss.Roc || loss.VXM)
      DisconnectFor(loss);
  }
}

void TRocControl::Connect(bool Wait) {
  StartAttempt(true);
  if (Wait) {
    // The attempt started here or the one already running.
    const uint64_t awaited = FAttemptsStarted;
    MainThread::ProcessUntil([this, awaited] { return FAttemptsEnded >= awaited; });
  }
}

void TRocControl::StartAttempt(bool Asked) {
  if (!FConnectionThread.joinable() && FConnectionState != TRocConnectionState::csConnected &&
      FAppSettings) {
    TConnectValues values;
    values.RocHost = FAppSettings->RocHost();
    values.RocPort = FAppSettings->RocPort();
    values.VXMHost = FAppSettings->VXMHost();
    values.VXMCommandPort = FAppSettings->VXMCommandPort();
    values.VXMEventPort = FAppSettings->VXMEventPort();
    values.Timeouts = FClientTimeouts;
    values.CheckRoc = Asked || FRocCheckDue;
    const uint64_t attempt = FAttemptsStarted + 1;
    FConnectedValues = values;
    FConnectionThread =
        std::thread(&TRocControl::ConnectionThreadExecute, this, std::move(values), attempt);
    FAttemptsStarted = attempt;
    SetConnectionState(TRocConnectionState::csConnecting);
  }
}

void TRocControl::ConnectionThreadExecute(TConnectValues Values, uint64_t Attempt) {
  TConnectFailure failure;
  bool vxmReached = false;
  try {
    bool created = false;
    // Which peer the attempt is at, so that a failure names it.
    TPeer peer = TPeer::VXM;
    try {
      if (!PortInRange(Values.VXMCommandPort) || !PortInRange(Values.VXMEventPort))
        throw std::out_of_range("Port out of range");
      peer = TPeer::Roc;
      if (!PortInRange(Values.RocPort))
        throw std::out_of_range("Port out of range");
      peer = TPeer::VXM;
      auto vxm = std::make_unique<TVXMClient>(
          Values.VXMHost, static_cast<uint16_t>(Values.VXMCommandPort),
          static_cast<uint16_t>(Values.VXMEventPort),
          TVXMEventProc::Bind<&TRocControl::VXMEventReceived>(this), Values.Timeouts.VXM);
      {
        std::lock_guard guard(FLock);
        FVXMClient = std::move(vxm);
      }
      vxmReached = true;
      peer = TPeer::Roc;
      auto roc = std::make_unique<TRCPClient>(
          Values.RocHost, static_cast<uint16_t>(Values.RocPort),
          TRCPMessageEvent::Bind<&TRocControl::RocMessageReceived>(this), Values.Timeouts.Roc);
      {
        std::lock_guard guard(FLock);
        FRocClient = std::move(roc);
        // What Rocrail says of this client is said anew on each connection.
        FRocReadOnlySaid = false;
        ++FRocSession;
      }
      created = true;
    } catch (...) {
      failure.Peer = peer;
      failure.Reason = ConnectFailureReason(std::current_exception());
      ReleaseClients();
      // A port out of range is told without a connection.
      if (peer == TPeer::VXM && (Values.CheckRoc || !PortInRange(Values.RocPort))) {
        try {
          if (!PortInRange(Values.RocPort))
            throw std::out_of_range("Port out of range");
          failure.RocCheckedAt = std::chrono::system_clock::now();
          // Reached: the probe goes again at once.
          const TRCPClient probe(Values.RocHost, static_cast<uint16_t>(Values.RocPort), {},
                                 Values.Timeouts.Roc);
          failure.RocCheck = TRocCheck::Answered;
        } catch (...) {
          failure.RocCheck = TRocCheck::Failed;
          failure.RocReason = ConnectFailureReason(std::current_exception());
        }
      }
    }
    if (created)
      SendPlanRequest();
  } catch (...) {
    // The outcome shows in the connection state; a failed plan request is
    // found by the next check.
  }
  MainThread::Queue([this, Attempt, failure = std::move(failure), vxmReached] {
    ConnectionThreadTerminate(Attempt, failure, vxmReached);
  });
}

void TRocControl::ConnectionThreadTerminate(uint64_t Attempt, TConnectFailure Failure,
                                            bool VXMReached) {
  // The body has queued this as its last act, so the join is short.
  if (FConnectionThread.joinable())
    FConnectionThread.join();
  FAttemptsEnded = Attempt;
  // The connect thread, the only other writer of the references, is gone.
  const bool connected = FVXMClient && FRocClient;
  // The simulator's next failure is a first one again.
  if (VXMReached)
    FRocCheckDue = true;
  if (!connected && Failure.Peer == TPeer::VXM) {
    // The attempt's values: Rocrail's result holds for its address alone.
    const TConnectValues& values = FConnectedValues;
    if (Failure.RocCheckedAt != std::chrono::system_clock::time_point{}) {
      FRocCheck = {Failure.RocCheck, Failure.RocReason, Failure.RocCheckedAt, values.RocHost,
                   values.RocPort};
      FRocCheckDue = false;
    } else if (Failure.RocCheck == TRocCheck::NotTried && FRocCheck.Check != TRocCheck::NotTried &&
               FRocCheck.Host == values.RocHost && FRocCheck.Port == values.RocPort) {
      Failure.RocCheck = FRocCheck.Check;
      Failure.RocReason = FRocCheck.Reason;
      Failure.RocCheckedAt = FRocCheck.At;
    }
  }
  FLastConnectFailure = connected ? TConnectFailure{} : std::move(Failure);
  // The thread is gone before anyone hears of the outcome, so an observer
  // may connect or disconnect from inside the notification.
  SetConnectionState(connected ? TRocConnectionState::csConnected
                               : TRocConnectionState::csDisconnected);
}

void TRocControl::Disconnect() {
  DisconnectFor({});
}

void TRocControl::DisconnectFor(TLinkLoss Loss) {
  ++FDisconnecting;
  const TScopeGuard leave([this] { --FDisconnecting; });

  if (FConnectionThread.joinable())
    MainThread::ProcessUntil([this] { return !FConnectionThread.joinable(); });

  // A reader or the sender may be inside an exchange with a stalled peer,
  // holding FLock: ended connections let it go at once.
  if (FRocClient)
    FRocClient->Close();
  if (FVXMClient)
    FVXMClient->Close();
  ReleaseClients();
  FLastLinkLoss = Loss;
  FLastConnectFailure = {};
  SetConnectionState(TRocConnectionState::csDisconnected);
}

void TRocControl::ReleaseClients() {
  std::unique_ptr<TVXMClient> vxm;
  std::unique_ptr<TRCPClient> roc;
  {
    std::lock_guard guard(FLock);
    vxm = std::move(FVXMClient);
    roc = std::move(FRocClient);
    // What waited belongs to the old connection, and the next Rocrail
    // session reports its own track power.
    if (FSender)
      FSender->DropAll();
    // Halted locomotives stay halted: the break outlives the connection.
    FTrackPower = TTrackPower::Unknown;
    FLayoutView.SetPower(TRocTrackPower::tpUnknown);
  }
  // Outside FLock: each destructor waits for its reader thread, which may be
  // waiting for FLock; once the fields are cleared it sends nothing more.
  roc.reset();
  vxm.reset();
}

void TRocControl::SettingsChanged(TObject*) {
  CheckConnection();
  // The attempt's own copy, not the clients: they are reached under FLock,
  // and an attempt that runs on old values would end in a stale connection.
  const TConnectValues& live = FConnectedValues;
  if (FConnectionState != TRocConnectionState::csDisconnected &&
      (live.VXMHost != FAppSettings->VXMHost() ||
       live.VXMCommandPort != FAppSettings->VXMCommandPort() ||
       live.VXMEventPort != FAppSettings->VXMEventPort() ||
       live.RocHost != FAppSettings->RocHost() || live.RocPort != FAppSettings->RocPort()))
    Disconnect();
  UpdateRocSettings();
}

void TRocControl::UpdateRocSettings() {
  if (FAppSettings)
    FRocSettings->SetSpeedMultiplier(FAppSettings->RocSpeedMultiplier());
}

void TRocControl::SetConnectionState(TRocConnectionState State) {
  if (State == FConnectionState)
    return;
  FConnectionState = State;
  if (State == TRocConnectionState::csDisconnected)
    FRocReadOnly = false;
  if (FOnConnectionStateChanged)
    FOnConnectionStateChanged(this);
}

} // namespace trellink
