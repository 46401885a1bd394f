// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The mirrored layout objects: one per switch, signal, feedback sensor and
// locomotive that Rocrail names. Each holds its element's state in the
// simulator's terms, translates between Rocrail's words and the simulator's
// values, refuses echoes of the bridge's own commands for a short window, and
// builds the command text for the other side when its state really changes.
//
// The objects have no locks: the controller calls them only under its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>

#include "foundation/Common.Classes.h"
#include "foundation/SharedTypes.h"
#include "foundation/Utils.Text.h"
#include "foundation/Utils.XML.h"

namespace trellink {

// Raised by an object for a request it cannot serve ("Unknown state index").
class ERocObjectError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TRocSwitchType { stDefault, stDoubleCrossing, stThreeWaySwitch };
enum class TRocVelocityType { vtAbsolute, vtRelative };

// Sender is the object that changed; StateIndex says which of its states.
using TRocObjectChangeEvent = TMethod<void(TObject* Sender, int StateIndex)>;

// Which state of an object a change concerns.
inline constexpr int RocStateIndexState = 0; // switch, signal, sensor state; locomotive speed
inline constexpr int RocStateIndexLights = 1;

// For this long after a change from one side, updates from the other side are
// refused, so that a peer's report of the bridge's own command does not echo.
inline constexpr uint32_t RocEchoWindowMs = 1000;

// An update refused inside the echo window is not always an echo: a real
// change may happen to fall inside it. So each object keeps the latest refused
// update of each side, and the controller applies it once the window has
// passed; an echo equals the object's state by then and sends nothing.
struct TRocDeferredUpdates {
  std::optional<std::string> Roc; // the element's markup
  std::optional<TVXMEvent> VXM;
};

// The simulator's command and event numbers that the bridge speaks.
inline constexpr int32_t VXMEventResync = 20;
inline constexpr int32_t VXMEventSwitch = 100;
inline constexpr int32_t VXMEventFeedbackOn = 150;
inline constexpr int32_t VXMEventFeedbackOff = 151;
inline constexpr int32_t VXMEventSignal = 200;
inline constexpr int32_t VXMCmdTrigger = 271;
inline constexpr int32_t VXMCmdSwitch = 305;
inline constexpr int32_t VXMCmdLocoSpeed = 371;
inline constexpr int32_t VXMCmdLocoLights = 381;
inline constexpr int32_t VXMCmdSignal = 402;

// Tuning values shared by all objects; the controller owns the one instance.
// The main thread changes them while the objects are used under the
// controller's lock, which the main thread does not take: it may be held
// through an exchange with a stalled peer.
class TRocSettings {
 public:
  float SpeedMultiplier() const { return FSpeedMultiplier.load(std::memory_order_relaxed); }
  void SetSpeedMultiplier(float Value) { FSpeedMultiplier.store(Value, std::memory_order_relaxed); }

 private:
  std::atomic<float> FSpeedMultiplier{1.0f};
};

class TRocObject;

// The four kinds of object, for those who look at the layout from outside.
enum class TRocObjectKind { okSwitch, okSignal, okFeedback, okLoco };

// What the controller remembers of an object for the layout view: both
// sides' last words about it, what the bridge last sent each side, and the
// order of these events. The sequence numbers come from one counter of the
// controller's, so they tell "reported since sent" apart where the tick
// count cannot; 0 means never. Kept under the controller's view lock.
struct TRocObjectRecord {
  TRocObjectKind Kind = TRocObjectKind::okSwitch;
  // The simulator's id when a link makes it differ from the Rocrail id.
  std::string VXMId;
  // Rocrail's report, in its words: "state" of a switch, signal or sensor,
  // "V" of a locomotive with its V_mode, direction and lights. Every text
  // here that a peer wrote is bounded as an unknown id is (see
  // RocUnknownIdText).
  std::string RocState;
  std::string RocMode;
  bool RocForward = true;
  bool RocLights = false;
  // The simulator's side: the position, aspect or speed last sent (and a
  // locomotive's lights), and the position, aspect or sensor state last
  // reported.
  std::string VXMSent;
  std::string VXMSentLights;
  std::string VXMReported;
  // A side's last report of the object and the last command sent it. While
  // commands wait for an answer (a report since), Await is the first of
  // them, as sequence number and tick count: only a report answers them,
  // however many more go out meanwhile.
  uint64_t RocReportSeq = 0;
  uint64_t RocSentSeq = 0;
  uint64_t RocAwaitSeq = 0;
  uint32_t RocAwaitTick = 0;
  // Rocrail said it dropped a command that waits for an answer: it takes
  // this client as read-only.
  bool RocReadOnly = false;
  uint64_t VXMReportSeq = 0;
  uint64_t VXMSentSeq = 0;
  uint64_t VXMAwaitSeq = 0;
  uint32_t VXMAwaitTick = 0;
  // The last change the bridge accepted: when (milliseconds since the epoch,
  // 0 for none) and from which side.
  int64_t ChangeTime = 0;
  TRocUpdateSource ChangeSource = TRocUpdateSource::rsRoc;
  // An update waits for the end of the echo window, due at this tick.
  bool HeldBack = false;
  uint32_t HeldBackDue = 0;
  // When the record last changed, on the same counter.
  uint64_t Version = 0;
};

// Links the objects in the order of their records' last change, with what
// else the layout view keeps of each for its counts.
struct TRocChangeLink {
  TRocObject* Newer = nullptr;
  TRocObject* Older = nullptr;
  bool Linked = false;
  // The key of the object among the commands awaiting an answer on time
  // (0: none), whether a side's answer is overdue, and under which status
  // the object is counted (a TRocObjectStatus, osInStep for none).
  uint64_t VXMWaitKey = 0;
  uint64_t RocWaitKey = 0;
  bool VXMOverdue = false;
  bool RocOverdue = false;
  uint8_t Counted = 0;
};

// A class reference with a virtual constructor: names one concrete kind of
// object and creates objects of it. An empty reference names no kind.
// IsClassOf compares the object's dynamic class exactly, so a descendant of
// the kind does not count.
class TRocObjectClass {
 public:
  constexpr TRocObjectClass() = default;

  template <typename T> static TRocObjectClass Of() { return TRocObjectClass(&InfoOf<T>); }

  explicit operator bool() const { return FInfo != nullptr; }
  bool Assigned() const { return FInfo != nullptr; }

  // Requires an assigned reference. Settings are referenced, not owned.
  std::unique_ptr<TRocObject> Create(std::string_view Name, TRocSettings* Settings) const;
  bool IsClassOf(const TRocObject& Object) const;

  bool operator==(const TRocObjectClass& Other) const {
    if (FInfo == Other.FInfo)
      return true;
    return FInfo && Other.FInfo && *FInfo->Type == *Other.FInfo->Type;
  }

 private:
  using TFactory = std::unique_ptr<TRocObject> (*)(std::string_view Name, TRocSettings* Settings);
  struct TInfo {
    const std::type_info* Type;
    TFactory Factory;
  };

  template <typename T>
  static std::unique_ptr<TRocObject> CreateOf(std::string_view Name, TRocSettings* Settings) {
    return std::make_unique<T>(std::string(Name), Settings);
  }
  template <typename T> static inline const TInfo InfoOf{&typeid(T), &CreateOf<T>};

  explicit TRocObjectClass(const TInfo* Info) : FInfo(Info) {}

  const TInfo* FInfo = nullptr;
};

class TRocObject : public TObject {
 public:
  TRocObject(std::string Name, TRocSettings* Settings);
  TRocObject(const TRocObject&) = delete;
  TRocObject& operator=(const TRocObject&) = delete;

  // Applies a simulator event; the base ignores it.
  virtual void UpdateFromVXM(const TVXMEvent& Event);
  // Applies a Rocrail element; the base ignores it.
  virtual void UpdateFromRoc(IXMLNode XMLNode);
  // The simulator command line for a state, or empty when nothing is sent.
  virtual std::string GetVXMCommand(int StateIndex) const;
  // The Rocrail command text for a state, or empty when nothing is sent.
  virtual std::string GetRocCommand(int StateIndex) const;

  // May an update from this side be taken now? Always for the side of the
  // last change; for the other side only once the echo window has passed.
  bool UpdateAllowed(TRocUpdateSource Source) const;
  // Milliseconds until an update from the other side than the last change's
  // is taken again; 0 when it is taken now.
  uint32_t EchoWindowLeft() const;

  // Remembers an update that UpdateAllowed refused, replacing an earlier one
  // from the same side.
  void DeferUpdate(IXMLNode XMLNode);
  void DeferUpdate(const TVXMEvent& Event);
  bool HasDeferredUpdate() const { return FDeferred != nullptr; }
  // Forgets what waits from one side (a newer update from it was taken), or
  // from both.
  void DropDeferredUpdate(TRocUpdateSource Source);
  void DropDeferredUpdates() { FDeferred.reset(); }
  // Applies each waiting update whose side UpdateAllowed now takes, as if it
  // had just arrived; Scratch holds a Rocrail element while it is applied.
  // An update is forgotten before it is applied, so one that fails is not
  // tried again.
  void ApplyDeferredUpdates(TXMLDocument& Scratch);

  // The Rocrail id.
  const std::string& Name() const { return FName; }
  // The id the simulator knows the object by: the Rocrail id unless the user
  // linked it to another one. Every simulator command carries it.
  const std::string& VXMName() const { return FVXMName.empty() ? FName : FVXMName; }
  void SetVXMName(std::string_view Value);
  TRocSettings* Settings() const { return FSettings; }
  uint32_t LastUpdate() const { return FLastUpdate; }
  TRocUpdateSource LastUpdateSource() const { return FLastUpdateSource; }
  TRocObjectChangeEvent OnChanged() const { return FOnChanged; }
  void SetOnChanged(TRocObjectChangeEvent Value) { FOnChanged = Value; }

  // The controller's bookkeeping for the layout view; the object itself
  // never reads it.
  TRocObjectRecord& Record() { return FRecord; }
  const TRocObjectRecord& Record() const { return FRecord; }
  TRocChangeLink& ChangeLink() { return FChangeLink; }

 protected:
  // Stamps the change and raises OnChanged; the kinds' setters call it only
  // when a value really changed. An error from the callback passes through,
  // leaving the new state and the stamp in place.
  void DoChanged(TRocUpdateSource Source, int StateIndex);

  // The simulator's line format cannot carry ";", CR or LF, so an object
  // whose simulator id holds one sends nothing to the simulator.
  bool NameFitsVXM() const { return FNameFitsVXM; }

 private:
  std::string FName;
  // Empty while it is the Rocrail id.
  std::string FVXMName;
  TRocSettings* FSettings;
  uint32_t FLastUpdate = 0;
  TRocUpdateSource FLastUpdateSource = TRocUpdateSource::rsRoc;
  TRocObjectChangeEvent FOnChanged;
  bool FNameFitsVXM;
  // Only while an update waits: most objects never have one.
  std::unique_ptr<TRocDeferredUpdates> FDeferred;
  TRocObjectRecord FRecord;
  TRocChangeLink FChangeLink;
};

class TRocSwitch : public TRocObject {
 public:
  TRocSwitch(std::string Name, TRocSettings* Settings);

  void UpdateFromVXM(const TVXMEvent& Event) override;
  void UpdateFromRoc(IXMLNode XMLNode) override;
  std::string GetVXMCommand(int StateIndex) const override;
  std::string GetRocCommand(int StateIndex) const override;

  // The simulator's position: "0" to "3" from Rocrail, or as reported.
  const std::string& State() const { return FState; }
  void SetState(std::string_view Value, TRocUpdateSource Source);
  TRocSwitchType Type() const { return FType; }
  bool SwapStraight() const { return FSwapStraight; }

 private:
  std::string FState;
  TRocSwitchType FType = TRocSwitchType::stDefault;
  bool FSwapStraight = false;
};

class TRocSignal : public TRocObject {
 public:
  using TRocObject::TRocObject;

  void UpdateFromVXM(const TVXMEvent& Event) override;
  void UpdateFromRoc(IXMLNode XMLNode) override;
  std::string GetVXMCommand(int StateIndex) const override;
  std::string GetRocCommand(int StateIndex) const override;

  // "0" for red, "1" for any other aspect from Rocrail, or as reported.
  const std::string& State() const { return FState; }
  void SetState(std::string_view Value, TRocUpdateSource Source);

 private:
  std::string FState;
};

// A Rocrail "fb" element only registers the sensor: its state comes from the
// simulator alone and goes to Rocrail alone.
class TRocFeedback : public TRocObject {
 public:
  using TRocObject::TRocObject;

  void UpdateFromVXM(const TVXMEvent& Event) override;
  std::string GetRocCommand(int StateIndex) const override;

  // "true" or "false".
  const std::string& State() const { return FState; }
  void SetState(std::string_view Value, TRocUpdateSource Source);

 private:
  std::string FState;
};

// Locomotives are driven from Rocrail alone.
class TRocLoco : public TRocObject {
 public:
  using TRocObject::TRocObject;

  void UpdateFromRoc(IXMLNode XMLNode) override;
  std::string GetVXMCommand(int StateIndex) const override;

  // The signed speed for the simulator, as decimal text.
  const std::string& Speed() const { return FSpeed; }
  void SetSpeed(std::string_view Value, TRocUpdateSource Source);
  // Whether a speed text names a speed other than zero: Rocrail's "V" ("0"
  // and "0.0" stand) or the simulator's speed made of it. A text that is no
  // number stands, as the locomotive made of it does.
  static bool Moving(std::string_view Speed);
  bool Moving() const { return Moving(FSpeed); }
  // "1" (on) or "0" (off).
  const std::string& Lights() const { return FLights; }
  void SetLights(std::string_view Value, TRocUpdateSource Source);
  TRocVelocityType VelocityType() const { return FVelocityType; }

  // Emergency stop: speed "0" as if Rocrail had commanded it.
  void Stop();
  // The speed command that holds the locomotive still in the simulator
  // without touching the mirrored speed (track power off); empty when the
  // name cannot be sent.
  std::string GetVXMStandStillCommand() const;

 private:
  std::string FSpeed;
  std::string FLights;
  TRocVelocityType FVelocityType = TRocVelocityType::vtAbsolute;
};

// The kind of object for a Rocrail element name ("sw", "sg", "lc", "fb", in
// any letter case); no kind for any other name.
TRocObjectClass GetObjectClass(std::string_view ElementName);

// Text written as an XML attribute value between double quotes: &, <, > and
// the double quote become character entities.
std::string XMLAttributeEscape(std::string_view Value);
void AppendXMLAttributeEscaped(std::string& Out, std::string_view Value);

} // namespace trellink
