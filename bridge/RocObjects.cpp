// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "RocObjects.h"

#include "foundation/Utils.Platform.h"

namespace trellink {

namespace {

// Keeps each mirrored object's state as text and translates between the two sides. UpdateFromRoc
// and UpdateFromVXM turn a report into that text, and the setters pass only a real difference to
// DoChanged, which stamps time and side and raises OnChanged. The command methods build their text
// from the stored state. The update methods do not test the echo window themselves: the caller
// asks UpdateAllowed first and gives a refused update to DeferUpdate, for ApplyDeferredUpdates to
// replay later.
bool HoldsLineBreakOrSeparator(std::string_view Text) {
  return Text.find_first_of(";\r\n") != std::string_view::npos;
}

// Builds <Tag id="Id" Attr="Value" />, both values escaped, with one
// allocation for the usual short ids.
std::string RocCommand(std::string_view Tag, std::string_view Id, std::string_view Attr,
                       std::string_view Value) {
  std::string text;
  // The fixed characters come to 14, so 16 leaves two to spare. For sw, w3, cmd and turnout this
  // reserves 30 for a text of 28; escaped characters may still make it grow.
  text.reserve(Tag.size() + Id.size() + Attr.size() + Value.size() + 16);
  text += '<';
  text += Tag;
  text += " id=\"";
  AppendXMLAttributeEscaped(text, Id);
  text += "\" ";
  text += Attr;
  text += "=\"";
  AppendXMLAttributeEscaped(text, Value);
  text += "\" />";
  return text;
}

// Stores Value in Field when it differs (exact comparison); tells whether it did.
bool Assign(std::string& Field, std::string_view Value) {
  // State fields start out empty, so the first value that is not empty counts as a change.
  if (Field == Value)
    return false;
  Field.assign(Value.data(), Value.size());
  return true;
}

const std::string EmptyText;
const std::string DefaultSwitchState = "straight";
const std::string DefaultSignalState = "red";
const std::string DefaultTrue = "true";

// Rocrail's switch word to the simulator's position.
std::string_view SwitchRocToVXM(TRocSwitchType Type, bool SwapStraight, std::string_view Word) {
  // The numbering depends on the type: straight is "0" for a crossing or a three-way switch but
  // "1" for a plain one. A word not listed falls to the last position, "3" or "2", which the
  // reverse translation reads as "left".
  switch (Type) {
  case TRocSwitchType::stDoubleCrossing:
    if (SameTextASCII(Word, "straight"))
      return "0";
    if (SameTextASCII(Word, "turnout"))
      return "1";
    if (SameTextASCII(Word, "right"))
      return "2";
    return "3";
  case TRocSwitchType::stThreeWaySwitch:
    if (SameTextASCII(Word, "straight"))
      return "0";
    if (SameTextASCII(Word, "right"))
      return "1";
    return "2";
  case TRocSwitchType::stDefault:
    break;
  }
  // A plain switch's straight route is position "1", its diverging one "0";
  // swapping exchanges the two.
  const bool straight = SameTextASCII(Word, "straight");
  // Unswapped, "straight" gives "1" and "turnout" gives "0". Swapped, "straight" compares true
  // with true and gives "0".
  return (straight != SwapStraight) ? "1" : "0";
}

// The simulator's position to Rocrail's switch word.
std::string_view SwitchVXMToRoc(TRocSwitchType Type, bool SwapStraight, std::string_view State) {
  // Must stay the inverse of SwitchRocToVXM, or a position passed on to Rocrail would come back as
  // a different one and count as a change.
  switch (Type) {
  case TRocSwitchType::stDoubleCrossing:
    if (State == "0")
      return "straight";
    if (State == "1")
      return "turnout";
    if (State == "2")
      return "right";
    return "left";
  case TRocSwitchType::stThreeWaySwitch:
    if (State == "0")
      return "straight";
    if (State == "1")
      return "right";
    return "left";
  case TRocSwitchType::stDefault:
    break;
  }
  // Any position other than "0" counts as straight before swapping. With swapping, "0" gives
  // "straight", matching the other direction.
  const bool diverging = State == "0";
  return (diverging != SwapStraight) ? "turnout" : "straight";
}

} // namespace

// --- Helpers -----------------------------------------------------------------

void AppendXMLAttributeEscaped(std::string& Out, std::string_view Value) {
  // start marks the first character not yet copied, so plain runs are copied in one piece. For
  // a&b, the ampersand at 1 copies "a", adds the entity and sets start to 2; the last append
  // copies "b".
  size_t start = 0;
  for (size_t i = 0; i < Value.size(); ++i) {
    std::string_view entity;
    switch (Value[i]) {
    case '&':
      entity = "&amp;";
      break;
    case '<':
      entity = "&lt;";
      break;
    case '>':
      entity = "&gt;";
      break;
    case '"':
      entity = "&quot;";
      break;
    default:
      // Continues the loop, not just the switch, so a plain character skips the copying below and
      // stays part of the current run.
      continue;
    }
    Out.append(Value.data() + start, i - start);
    Out += entity;
    start = i + 1;
  }
  Out.append(Value.data() + start, Value.size() - start);
}

std::string XMLAttributeEscape(std::string_view Value) {
  std::string result;
  result.reserve(Value.size());
  AppendXMLAttributeEscaped(result, Value);
  return result;
}

TRocObjectClass GetObjectClass(std::string_view ElementName) {
  // Also guards the two index reads below against shorter names.
  if (ElementName.size() != 2)
    return {};
  const char first = LowerASCII(ElementName[0]);
  const char second = LowerASCII(ElementName[1]);
  if (first == 's' && second == 'w')
    return TRocObjectClass::Of<TRocSwitch>();
  if (first == 's' && second == 'g')
    return TRocObjectClass::Of<TRocSignal>();
  if (first == 'l' && second == 'c')
    return TRocObjectClass::Of<TRocLoco>();
  if (first == 'f' && second == 'b')
    return TRocObjectClass::Of<TRocFeedback>();
  return {};
}

// --- TRocObjectClass ---------------------------------------------------------

std::unique_ptr<TRocObject> TRocObjectClass::Create(std::string_view Name,
                                                    TRocSettings* Settings) const {
  if (!FInfo)
    throw ERocObjectError("No object class");
  return FInfo->Factory(Name, Settings);
}

bool TRocObjectClass::IsClassOf(const TRocObject& Object) const {
  return FInfo && typeid(Object) == *FInfo->Type;
}

// --- TRocObject --------------------------------------------------------------

TRocObject::TRocObject(std::string Name, TRocSettings* Settings)
    : FName(std::move(Name)), FSettings(Settings), FNameFitsVXM(!HoldsLineBreakOrSeparator(FName)) {
}

// Both the object's own id and an empty value leave FVXMName empty, so VXMName falls back to the
// Rocrail id. The flag is worked out last because it must judge the id now in force.
void TRocObject::SetVXMName(std::string_view Value) {
  if (Value == FName)
    FVXMName.clear();
  else
    FVXMName.assign(Value.data(), Value.size());
  FNameFitsVXM = !HoldsLineBreakOrSeparator(VXMName());
}

// TRocLoco keeps this version, so simulator events never change a locomotive.
void TRocObject::UpdateFromVXM(const TVXMEvent&) {}

void TRocObject::UpdateFromRoc(IXMLNode) {}

// TRocFeedback keeps this version, so a sensor's state is never sent to the simulator.
std::string TRocObject::GetVXMCommand(int) const {
  return {};
}

std::string TRocObject::GetRocCommand(int) const {
  return {};
}

// An update from the other side is still refused at exactly 1000 ms and taken from 1001 on. Across
// the wrap, a stamp of 4294967000 and a count of 200 give 496 ms elapsed.
bool TRocObject::UpdateAllowed(TRocUpdateSource Source) const {
  if (Source == FLastUpdateSource)
    return true;
  // Unsigned subtraction stays right across the counter's wrap.
  const uint32_t elapsed = GetTickCount32() - FLastUpdate;
  return elapsed > RocEchoWindowMs;
}

uint32_t TRocObject::EchoWindowLeft() const {
  const uint32_t elapsed = GetTickCount32() - FLastUpdate;
  // The added 1 matches the strict comparison in UpdateAllowed: after 400 ms this gives 601, and
  // waiting that long reaches 1001, the first moment at which the update is taken.
  return elapsed > RocEchoWindowMs ? 0 : RocEchoWindowMs - elapsed + 1;
}

void TRocObject::DeferUpdate(IXMLNode XMLNode) {
  if (!FDeferred)
    FDeferred = std::make_unique<TRocDeferredUpdates>();
  // Keeps the markup as text instead of the node, so the waiting update does not depend on the
  // document the node came from.
  FDeferred->Roc = XMLNode.XML();
}

void TRocObject::DeferUpdate(const TVXMEvent& Event) {
  if (!FDeferred)
    FDeferred = std::make_unique<TRocDeferredUpdates>();
  FDeferred->VXM = Event;
}

void TRocObject::DropDeferredUpdate(TRocUpdateSource Source) {
  if (!FDeferred)
    return;
  if (Source == TRocUpdateSource::rsRoc)
    FDeferred->Roc.reset();
  else
    FDeferred->VXM.reset();
  // HasDeferredUpdate looks only at the pointer, so the holder must go once neither side has
  // anything waiting.
  if (!FDeferred->Roc && !FDeferred->VXM)
    FDeferred.reset();
}

void TRocObject::ApplyDeferredUpdates(TXMLDocument& Scratch) {
  if (FDeferred && FDeferred->Roc && UpdateAllowed(TRocUpdateSource::rsRoc)) {
    // The text is moved to a local first because the drop that follows may free the holder it
    // lived in.
    const std::string markup = std::move(*FDeferred->Roc);
    DropDeferredUpdate(TRocUpdateSource::rsRoc);
    Scratch.LoadFromXML(markup);
    UpdateFromRoc(Scratch.DocumentElement());
  }
  // The holder is tested again because the block above may have freed it, and so is the window: if
  // Rocrail's update changed the state, the new stamp starts a fresh window and the simulator's
  // update goes on waiting.
  if (FDeferred && FDeferred->VXM && UpdateAllowed(TRocUpdateSource::rsVXM)) {
    const TVXMEvent event = std::move(*FDeferred->VXM);
    DropDeferredUpdate(TRocUpdateSource::rsVXM);
    UpdateFromVXM(event);
  }
}

void TRocObject::DoChanged(TRocUpdateSource Source, int StateIndex) {
  // Stamped before the callback, so code that it runs already sees this change's time and side in
  // UpdateAllowed.
  FLastUpdate = GetTickCount32();
  FLastUpdateSource = Source;
  if (FOnChanged)
    FOnChanged(this, StateIndex);
}

// --- TRocSwitch --------------------------------------------------------------

TRocSwitch::TRocSwitch(std::string Name, TRocSettings* Settings)
    : TRocObject(std::move(Name), Settings), FSwapStraight(false) {}

void TRocSwitch::SetState(std::string_view Value, TRocUpdateSource Source) {
  if (Assign(FState, Value))
    DoChanged(Source, RocStateIndexState);
}

void TRocSwitch::UpdateFromVXM(const TVXMEvent& Event) {
  // The first parameter is the id by which the controller found us.
  if (Event.ID == VXMEventSwitch && Event.Params.size() >= 2)
    SetState(Event.Params[1], TRocUpdateSource::rsVXM);
}

void TRocSwitch::UpdateFromRoc(IXMLNode XMLNode) {
  // Type and swapping are taken over before the state, because the translation below depends on
  // both. An element without a type keeps the one known so far.
  const std::string type = GetAttributeString(XMLNode, "type", EmptyText);
  if (!type.empty()) {
    if (SameTextASCII(type, "dcrossing"))
      FType = TRocSwitchType::stDoubleCrossing;
    else if (SameTextASCII(type, "threeway"))
      FType = TRocSwitchType::stThreeWaySwitch;
    else
      FType = TRocSwitchType::stDefault;
  }
  // Tests for the attribute first, since reading it with a default of false would undo a swap
  // learnt from an earlier element.
  if (!GetAttributeString(XMLNode, "swapstraight", EmptyText).empty())
    FSwapStraight = GetAttributeBoolean(XMLNode, "swapstraight", false);

  // An element without a state is read as straight: "1" for a plain switch, "0" when swapped.
  const std::string state = GetAttributeString(XMLNode, "state", DefaultSwitchState);
  SetState(SwitchRocToVXM(FType, FSwapStraight, state), TRocUpdateSource::rsRoc);
}

std::string TRocSwitch::GetVXMCommand(int) const {
  if (!NameFitsVXM())
    return {};
  // Commands to the simulator carry VXMName, those to Rocrail carry Name; the two differ once a
  // link is set.
  return FormatCommand(VXMCmdSwitch, {VXMName(), FState});
}

std::string TRocSwitch::GetRocCommand(int) const {
  return RocCommand("sw", Name(), "cmd", SwitchVXMToRoc(FType, FSwapStraight, FState));
}

// --- TRocSignal --------------------------------------------------------------

void TRocSignal::SetState(std::string_view Value, TRocUpdateSource Source) {
  if (Assign(FState, Value))
    DoChanged(Source, RocStateIndexState);
}

void TRocSignal::UpdateFromVXM(const TVXMEvent& Event) {
  // The length test keeps the read of the second parameter in range; a shorter event is ignored.
  if (Event.ID == VXMEventSignal && Event.Params.size() >= 2)
    SetState(Event.Params[1], TRocUpdateSource::rsVXM);
}

void TRocSignal::UpdateFromRoc(IXMLNode XMLNode) {
  const std::string state = GetAttributeString(XMLNode, "state", DefaultSignalState);
  // Only two values are kept, so yellow becomes "1" just as green does. Going from one to the
  // other is no change, and GetRocCommand words both as "green".
  SetState(SameTextASCII(state, "red") ? "0" : "1", TRocUpdateSource::rsRoc);
}

std::string TRocSignal::GetVXMCommand(int) const {
  if (!NameFitsVXM())
    return {};
  return FormatCommand(VXMCmdSignal, {VXMName(), FState});
}

std::string TRocSignal::GetRocCommand(int) const {
  return RocCommand("sg", Name(), "cmd", FState == "0" ? "red" : "green");
}

// --- TRocFeedback ------------------------------------------------------------

void TRocFeedback::SetState(std::string_view Value, TRocUpdateSource Source) {
  if (Assign(FState, Value))
    DoChanged(Source, RocStateIndexState);
}

void TRocFeedback::UpdateFromVXM(const TVXMEvent& Event) {
  // The controller found us by the second parameter; none is read here.
  if (Event.ID == VXMEventFeedbackOn)
    SetState("true", TRocUpdateSource::rsVXM);
  else if (Event.ID == VXMEventFeedbackOff)
    SetState("false", TRocUpdateSource::rsVXM);
}

std::string TRocFeedback::GetRocCommand(int) const {
  // The stored text is already Rocrail's own word, so unlike a switch or signal it needs no
  // translation.
  return RocCommand("fb", Name(), "state", FState);
}

// --- TRocLoco ----------------------------------------------------------------

void TRocLoco::SetSpeed(std::string_view Value, TRocUpdateSource Source) {
  if (Assign(FSpeed, Value))
    DoChanged(Source, RocStateIndexState);
}

// Text that cannot be read falls back to 1 and so counts as moving. Empty text, as before the
// first speed is set, counts as standing.
bool TRocLoco::Moving(std::string_view Speed) {
  // Only a speed that reads as zero stands: an emergency break or a power
  // off must stop anything else, a text that is no plain number (INF for a
  // speed too large for the simulator's number) included.
  return !Speed.empty() && XMLStrToFloatDef(Speed, 1) != 0;
}

void TRocLoco::SetLights(std::string_view Value, TRocUpdateSource Source) {
  if (Assign(FLights, Value))
    DoChanged(Source, RocStateIndexLights);
}

void TRocLoco::Stop() {
  // Goes through the setter, so a locomotive already at "0" raises no change.
  SetSpeed("0", TRocUpdateSource::rsRoc);
}

std::string TRocLoco::GetVXMStandStillCommand() const {
  if (!NameFitsVXM())
    return {};
  // Same layout as the normal speed command, with zero in place of FSpeed. As FSpeed is left
  // alone, GetVXMCommand can later give the earlier speed again.
  return FormatCommand(VXMCmdLocoSpeed, {VXMName(), "0", "0"});
}

void TRocLoco::UpdateFromRoc(IXMLNode XMLNode) {
  // The mode is remembered, so an element without V_mode is scaled by the last one given. Any mode
  // other than kmh counts as relative.
  const std::string mode = GetAttributeString(XMLNode, "V_mode", EmptyText);
  if (!mode.empty())
    FVelocityType =
        SameTextASCII(mode, "kmh") ? TRocVelocityType::vtAbsolute : TRocVelocityType::vtRelative;

  // Running backwards and being placed backwards cancel out.
  float sign = 1.0f;
  if (SameTextASCII(GetAttributeString(XMLNode, "dir", DefaultTrue), "false"))
    sign = -sign;
  if (SameTextASCII(GetAttributeString(XMLNode, "placing", DefaultTrue), "false"))
    sign = -sign;

  // Each intermediate is narrowed to single precision, so the same Rocrail
  // value gives the same speed text on every platform and compiler.
  const float v = GetAttributeFloat(XMLNode, "V", 0.0f);
  // An absolute V of 80 gives 8; a relative V of 50 gives 50 * 0.01 * 75 = 37.5.
  const float magnitude = FVelocityType == TRocVelocityType::vtAbsolute
                              ? static_cast<float>(static_cast<double>(v) * 0.1)
                              : static_cast<float>(static_cast<double>(v) * 0.01 * 75);
  // Read anew for each element, so a changed multiplier reaches a locomotive only with its next
  // update. With 1.5 and one of the two signs reversed, the 8 above becomes -12.
  const float multiplier = Settings() ? Settings()->SpeedMultiplier() : 1.0f;
  const float speed = static_cast<float>(
      static_cast<double>(sign) * static_cast<double>(magnitude) * static_cast<double>(multiplier));
  SetSpeed(XMLFloatToStr(speed), TRocUpdateSource::rsRoc);

  // The speed goes first, so the simulator gets it before the lights.
  SetLights(XMLBoolToStr(GetAttributeBoolean(XMLNode, "fn", false)), TRocUpdateSource::rsRoc);
}

std::string TRocLoco::GetVXMCommand(int StateIndex) const {
  // Tested before the name, so a wrong index raises an error even for a locomotive whose id cannot
  // be sent.
  if (StateIndex != RocStateIndexState && StateIndex != RocStateIndexLights)
    throw ERocObjectError("Unknown state index");
  if (!NameFitsVXM())
    return {};
  if (StateIndex == RocStateIndexState)
    return FormatCommand(VXMCmdLocoSpeed, {VXMName(), "0", FSpeed});
  return FormatCommand(VXMCmdLocoLights, {VXMName(), FLights});
}

} // namespace trellink
