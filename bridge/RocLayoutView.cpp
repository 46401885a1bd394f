// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bridge/RocLayoutView.h"

#include <algorithm>
#include <chrono>
#include <iterator>

#include "foundation/Utils.Platform.h"

namespace trellink {

namespace {

int64_t NowTime() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

TRocObjectKind KindOf(const TRocObject& Object) {
  if (dynamic_cast<const TRocSignal*>(&Object))
    return TRocObjectKind::okSignal;
  if (dynamic_cast<const TRocFeedback*>(&Object))
    return TRocObjectKind::okFeedback;
  if (dynamic_cast<const TRocLoco*>(&Object))
    return TRocObjectKind::okLoco;
  return TRocObjectKind::okSwitch;
}

bool SetsPosition(TRocObjectKind Kind) {
  return Kind == TRocObjectKind::okSwitch || Kind == TRocObjectKind::okSignal;
}

// Empty while the simulator knows the object by its Rocrail id.
void AssignVXMId(TRocObject& Object) {
  std::string& field = Object.Record().VXMId;
  if (Object.VXMName() == Object.Name())
    field.clear();
  else
    field = Object.VXMName();
}

bool AwaitsVXM(const TRocObjectRecord& Record) {
  return SetsPosition(Record.Kind) && Record.VXMSentSeq > Record.VXMReportSeq;
}

bool AwaitsRoc(const TRocObjectRecord& Record) {
  return Record.RocSentSeq > Record.RocReportSeq;
}

// Bounded as an unknown id: an event line or a Rocrail message may be
// megabytes long, and every reader copies the record.
void AssignBounded(std::string& Field, std::string_view Text) {
  if (Text.size() <= RocMaxUnknownIdBytes)
    Field.assign(Text.data(), Text.size());
  else
    Field = RocUnknownIdText(Text);
}

void Assign(std::string& Field, std::optional<std::string_view> Value, std::string_view Default) {
  AssignBounded(Field, Value ? *Value : Default);
}

// The first Limit ids of a set ordered by them, copied.
template <typename TSet> std::vector<std::string> FirstIds(const TSet& Objects, size_t Limit) {
  std::vector<std::string> ids;
  ids.reserve(std::min(Limit, Objects.size()));
  for (auto it = Objects.begin(); it != Objects.end() && ids.size() < Limit; ++it)
    ids.push_back((*it)->Name());
  return ids;
}

// What an object adds to the digest of the objects not confirmed.
uint64_t DigestOf(const TRocObject& Object, TRocObjectStatus Status) {
  return std::hash<std::string_view>()(Object.Name()) * 2 +
         (Status == TRocObjectStatus::osNotConfirmedByVXM ? 1 : 0);
}

uint64_t UnknownDigestOf(std::string_view Id) {
  return std::hash<std::string_view>()(Id);
}

// The first Limit texts in order, copied.
std::vector<std::string> FirstInOrder(std::vector<std::string_view>& Texts, size_t Limit) {
  const size_t count = std::min(Limit, Texts.size());
  std::partial_sort(Texts.begin(), Texts.begin() + static_cast<std::ptrdiff_t>(count), Texts.end());
  return {Texts.begin(), Texts.begin() + static_cast<std::ptrdiff_t>(count)};
}

} // namespace

std::string RocUnknownIdText(std::string_view Id) {
  if (Id.size() <= RocMaxUnknownIdBytes)
    return std::string(Id);
  // On to the end of the character: continuation bytes are 10xxxxxx.
  size_t end = RocMaxUnknownIdBytes;
  while (end < Id.size() && (static_cast<unsigned char>(Id[end]) & 0xC0) == 0x80)
    ++end;
  std::string cut;
  cut.reserve(end + RocCutIdMark.size());
  cut.append(Id.substr(0, end));
  cut.append(RocCutIdMark);
  return cut;
}

TRocObjectStatus RocObjectStatus(const TRocObjectRecord& Record, const TRocLayoutFacts& Facts) {
  if (Record.HeldBack)
    return TRocObjectStatus::osHeldBack;
  // A simulator that reports nothing at all is no evidence against an id;
  // one that has reported others since is.
  // Counted from the first command still unanswered, so that a later one
  // does not make an object that never answered look in step again.
  if (AwaitsVXM(Record) && Facts.VXMReportSeq > Record.VXMAwaitSeq &&
      Facts.NowTick - Record.VXMAwaitTick > RocConfirmTimeout)
    return TRocObjectStatus::osNotConfirmedByVXM;
  // Rocrail that says it dropped the command needs no waiting for.
  if (AwaitsRoc(Record) &&
      (Record.RocReadOnly || Facts.NowTick - Record.RocAwaitTick > RocConfirmTimeout))
    return TRocObjectStatus::osNotConfirmedByRoc;
  // Unknown power (not connected, or not reported yet) says nothing.
  if (Record.Kind == TRocObjectKind::okLoco && Facts.Power == TRocTrackPower::tpOff &&
      TRocLoco::Moving(Record.RocState))
    return TRocObjectStatus::osPowerOff;
  return TRocObjectStatus::osInStep;
}

bool RocObjectStatusMayChange(const TRocObjectRecord& Record) {
  return Record.HeldBack || AwaitsVXM(Record) || AwaitsRoc(Record);
}

TRocLayoutView::TRocLayoutView() = default;

// --- Readers -----------------------------------------------------------------

TRocLayoutFacts TRocLayoutView::FactsNow() const {
  TRocLayoutFacts facts;
  facts.Power = FPower;
  facts.VXMReportSeq = FVXMReportSeq;
  facts.PlanKnown = FPlanKnown;
  facts.NowTick = GetTickCount32();
  facts.NowTime = NowTime();
  return facts;
}

TRocLayoutChanges TRocLayoutView::Changes(uint64_t Since) const {
  TRocLayoutChanges changes;
  std::lock_guard guard(FLock);
  changes.Version = FVersion;
  changes.Facts = FactsNow();
  changes.Reset = Since < FResetVersion;
  for (TRocObject* object = FNewest; object; object = object->ChangeLink().Older) {
    if (!changes.Reset && object->Record().Version <= Since)
      break;
    changes.Objects.push_back({object->Name(), object->Record()});
  }
  changes.UnknownReset = Since < FUnknownResetVersion;
  for (const TRocUnknownId& unknown : FUnknown) {
    if (!changes.UnknownReset && unknown.Version <= Since)
      break;
    changes.UnknownIds.push_back(unknown);
  }
  changes.UnknownOldest = FUnknown.empty() ? 0 : FUnknown.back().Version;
  return changes;
}

TRocLayoutSummary TRocLayoutView::Summary(size_t IdLimit) const {
  TRocLayoutSummary summary;
  std::vector<std::string_view> unknown;
  std::lock_guard guard(FLock);
  Expire(GetTickCount32());
  summary.Objects = FCount;
  summary.NotConfirmedByVXM = FByVXM.size();
  summary.NotConfirmedByRoc = FByRoc.size();
  summary.NotConfirmedDigest = FDigest;
  summary.UnknownDigest = FUnknownDigest;
  summary.UnknownIds = FUnknown.size();
  if (IdLimit > 0) {
    for (const TRocUnknownId& item : FUnknown)
      unknown.push_back(item.Id);
    summary.NotConfirmedByVXMIds = FirstIds(FByVXM, IdLimit);
    summary.NotConfirmedByRocIds = FirstIds(FByRoc, IdLimit);
    summary.UnknownIdList = FirstInOrder(unknown, IdLimit);
    if (!FByVXM.empty() && !FUnknown.empty()) {
      // A linked object is known to the simulator by another id already: a
      // link suggested for it would change nothing.
      std::vector<TRocLinkCandidate> unconfirmed;
      unconfirmed.reserve(FByVXM.size());
      for (const TRocObject* object : FByVXM)
        unconfirmed.push_back(
            {object->Name(), object->Record().Kind, true, !object->Record().VXMId.empty()});
      const TRocSuggestions suggestions(unconfirmed);
      for (const TRocUnknownId& item : FUnknown)
        if (std::optional<std::string> roc = suggestions.For(item.Id, item.Event))
          summary.Suggestions.push_back({std::move(*roc), item.Id});
      const size_t count = std::min(IdLimit, summary.Suggestions.size());
      std::partial_sort(summary.Suggestions.begin(),
                        summary.Suggestions.begin() + static_cast<std::ptrdiff_t>(count),
                        summary.Suggestions.end(), [](const TIdLink& A, const TIdLink& B) {
                          return A.Simulator < B.Simulator;
                        });
      summary.Suggestions.resize(count);
    }
  }
  return summary;
}

// --- The controller's side ---------------------------------------------------

uint64_t TRocLayoutView::Touch(TRocObject& Object) {
  Object.Record().Version = ++FVersion;
  if (FNewest == &Object)
    return FVersion;
  Unlink(Object);
  TRocChangeLink& link = Object.ChangeLink();
  link.Older = FNewest;
  if (FNewest)
    FNewest->ChangeLink().Newer = &Object;
  FNewest = &Object;
  if (!FOldest)
    FOldest = &Object;
  link.Linked = true;
  return FVersion;
}

void TRocLayoutView::Unlink(TRocObject& Object) {
  TRocChangeLink& link = Object.ChangeLink();
  if (!link.Linked)
    return;
  (link.Newer ? link.Newer->ChangeLink().Older : FNewest) = link.Older;
  (link.Older ? link.Older->ChangeLink().Newer : FOldest) = link.Newer;
  link.Newer = link.Older = nullptr;
  link.Linked = false;
}

void TRocLayoutView::Reclassify(TRocObject& Object) const {
  const TRocObjectRecord& record = Object.Record();
  TRocChangeLink& link = Object.ChangeLink();
  const auto place = [](TWaiting& Waiting, uint64_t& Key, uint64_t NewKey, TRocObject& Object) {
    if (NewKey == Key)
      return;
    if (Key != 0)
      Waiting.erase(Key);
    if (NewKey != 0)
      Waiting.emplace(NewKey, &Object);
    Key = NewKey;
  };
  // Only a report ends an overdue answer.
  const bool awaitsVXM = AwaitsVXM(record);
  if (!awaitsVXM)
    link.VXMOverdue = false;
  place(FVXMWaiting, link.VXMWaitKey, awaitsVXM && !link.VXMOverdue ? record.VXMAwaitSeq : 0,
        Object);
  const bool awaitsRoc = AwaitsRoc(record);
  if (!awaitsRoc)
    link.RocOverdue = false;
  else if (record.RocReadOnly)
    link.RocOverdue = true;
  place(FRocWaiting, link.RocWaitKey, awaitsRoc && !link.RocOverdue ? record.RocAwaitSeq : 0,
        Object);
  Count(Object);
}

void TRocLayoutView::Count(TRocObject& Object) const {
  TRocChangeLink& link = Object.ChangeLink();
  // As RocObjectStatus ranks them: a held-back update comes first, and an
  // object awaiting both sides counts once.
  const TRocObjectStatus status = Object.Record().HeldBack ? TRocObjectStatus::osInStep
                                  : link.VXMOverdue        ? TRocObjectStatus::osNotConfirmedByVXM
                                  : link.RocOverdue        ? TRocObjectStatus::osNotConfirmedByRoc
                                                           : TRocObjectStatus::osInStep;
  const auto counted = static_cast<TRocObjectStatus>(link.Counted);
  if (status == counted)
    return;
  if (counted == TRocObjectStatus::osNotConfirmedByVXM)
    FByVXM.erase(&Object);
  else if (counted == TRocObjectStatus::osNotConfirmedByRoc)
    FByRoc.erase(&Object);
  if (counted != TRocObjectStatus::osInStep)
    FDigest -= DigestOf(Object, counted);
  if (status == TRocObjectStatus::osNotConfirmedByVXM)
    FByVXM.insert(&Object);
  else if (status == TRocObjectStatus::osNotConfirmedByRoc)
    FByRoc.insert(&Object);
  if (status != TRocObjectStatus::osInStep)
    FDigest += DigestOf(Object, status);
  link.Counted = static_cast<uint8_t>(status);
}

void TRocLayoutView::Forget(TRocObject& Object) const {
  TRocChangeLink& link = Object.ChangeLink();
  if (link.VXMWaitKey != 0)
    FVXMWaiting.erase(link.VXMWaitKey);
  if (link.RocWaitKey != 0)
    FRocWaiting.erase(link.RocWaitKey);
  link.VXMWaitKey = link.RocWaitKey = 0;
  link.VXMOverdue = link.RocOverdue = false;
  Count(Object);
}

void TRocLayoutView::Expire(uint32_t Tick) const {
  const auto overdue = [Tick](uint32_t Sent) { return Tick - Sent > RocConfirmTimeout; };
  // A simulator that reports nothing at all is no evidence against an id;
  // one that has reported others since is.
  while (!FVXMWaiting.empty()) {
    const auto first = FVXMWaiting.begin();
    TRocObject& object = *first->second;
    if (first->first >= FVXMReportSeq || !overdue(object.Record().VXMAwaitTick))
      break;
    FVXMWaiting.erase(first);
    object.ChangeLink().VXMWaitKey = 0;
    object.ChangeLink().VXMOverdue = true;
    Count(object);
  }
  while (!FRocWaiting.empty()) {
    const auto first = FRocWaiting.begin();
    TRocObject& object = *first->second;
    if (!overdue(object.Record().RocAwaitTick))
      break;
    FRocWaiting.erase(first);
    object.ChangeLink().RocWaitKey = 0;
    object.ChangeLink().RocOverdue = true;
    Count(object);
  }
}

void TRocLayoutView::Add(TRocObject& Object) {
  std::lock_guard guard(FLock);
  Object.Record().Kind = KindOf(Object);
  AssignVXMId(Object);
  Touch(Object);
  ++FCount;
  ForgetUnknown(Object.VXMName());
}

void TRocLayoutView::Remove(TRocObject& Object) {
  std::lock_guard guard(FLock);
  if (!Object.ChangeLink().Linked)
    return;
  Unlink(Object);
  --FCount;
  Forget(Object);
}

void TRocLayoutView::Clear() {
  std::lock_guard guard(FLock);
  for (TRocObject* object = FNewest; object;) {
    TRocObject* older = object->ChangeLink().Older;
    object->ChangeLink() = {};
    object = older;
  }
  FNewest = FOldest = nullptr;
  FCount = 0;
  FVXMWaiting.clear();
  FRocWaiting.clear();
  FByVXM.clear();
  FByRoc.clear();
  FDigest = 0;
  FResetVersion = ++FVersion;
}

TRocLayoutView::TUnknownList::iterator TRocLayoutView::EraseUnknown(TUnknownList::iterator Item) {
  FUnknownDigest -= UnknownDigestOf(Item->Id);
  FUnknownIndex.erase(Item->Id);
  return FUnknown.erase(Item);
}

void TRocLayoutView::ForgetUnknown(std::string_view Id) {
  const auto found = FUnknownIndex.find(Id);
  if (found == FUnknownIndex.end())
    return;
  EraseUnknown(found->second);
  // A row leaves from the middle, which readers cannot tell from a version.
  FUnknownResetVersion = ++FVersion;
}

void TRocLayoutView::PlanLoaded(const std::function<bool(std::string_view Id)>& Holds, bool Plan) {
  std::lock_guard guard(FLock);
  if (Plan && !FPlanKnown) {
    FPlanKnown = true;
    ++FVersion;
  }
  bool removed = false;
  for (auto it = FUnknown.begin(); it != FUnknown.end();) {
    if (!Holds(it->Id)) {
      ++it;
      continue;
    }
    it = EraseUnknown(it);
    removed = true;
  }
  if (removed)
    FUnknownResetVersion = ++FVersion;
}

void TRocLayoutView::RocReported(TRocObject& Object, IXMLNode XMLNode) {
  std::lock_guard guard(FLock);
  TRocObjectRecord& record = Object.Record();
  if (record.Kind == TRocObjectKind::okLoco) {
    Assign(record.RocState, XMLNode.Attribute("V"), "0");
    const std::optional<std::string_view> mode = XMLNode.Attribute("V_mode");
    if (mode && !mode->empty())
      Assign(record.RocMode, mode, {});
    const std::optional<std::string_view> dir = XMLNode.Attribute("dir");
    record.RocForward = !dir || !SameTextASCII(*dir, "false");
    record.RocLights = GetAttributeBoolean(XMLNode, "fn", false);
  } else {
    const std::string_view fallback = record.Kind == TRocObjectKind::okSwitch   ? "straight"
                                      : record.Kind == TRocObjectKind::okSignal ? "red"
                                                                                : "false";
    Assign(record.RocState, XMLNode.Attribute("state"), fallback);
  }
  record.RocReportSeq = Touch(Object);
  record.RocReadOnly = false;
  record.HeldBack = Object.HasDeferredUpdate();
  if (record.HeldBack)
    record.HeldBackDue = GetTickCount32() + Object.EchoWindowLeft();
  Reclassify(Object);
}

void TRocLayoutView::VXMReported(TRocObject& Object, const TVXMEvent& Event) {
  std::lock_guard guard(FLock);
  TRocObjectRecord& record = Object.Record();
  const bool position = (record.Kind == TRocObjectKind::okSwitch && Event.ID == VXMEventSwitch) ||
                        (record.Kind == TRocObjectKind::okSignal && Event.ID == VXMEventSignal);
  const bool sensor = record.Kind == TRocObjectKind::okFeedback &&
                      (Event.ID == VXMEventFeedbackOn || Event.ID == VXMEventFeedbackOff);
  if (position && Event.Params.size() >= 2)
    AssignBounded(record.VXMReported, Event.Params[1]);
  else if (sensor)
    record.VXMReported = Event.ID == VXMEventFeedbackOn ? "true" : "false";
  else if (!position)
    return;
  record.VXMReportSeq = Touch(Object);
  if (position)
    FVXMReportSeq = record.VXMReportSeq;
  record.HeldBack = Object.HasDeferredUpdate();
  if (record.HeldBack)
    record.HeldBackDue = GetTickCount32() + Object.EchoWindowLeft();
  Reclassify(Object);
}

void TRocLayoutView::UnknownReported(const std::string& Id, const TVXMEvent& Event) {
  // Cut outside the lock; only a rare long id makes a copy here.
  std::string cut;
  if (Id.size() > RocMaxUnknownIdBytes)
    cut = RocUnknownIdText(Id);
  const std::string& text = cut.empty() ? Id : cut;
  std::lock_guard guard(FLock);
  const uint64_t version = ++FVersion;
  if (Event.ID == VXMEventSwitch || Event.ID == VXMEventSignal)
    FVXMReportSeq = version;
  TUnknownList::iterator item;
  if (const auto found = FUnknownIndex.find(text); found != FUnknownIndex.end()) {
    item = found->second;
    FUnknown.splice(FUnknown.begin(), FUnknown, item);
  } else {
    if (FUnknown.size() >= RocMaxUnknownIds)
      EraseUnknown(std::prev(FUnknown.end()));
    item = FUnknown.insert(FUnknown.begin(), TRocUnknownId{text});
    FUnknownIndex.emplace(item->Id, item);
    FUnknownDigest += UnknownDigestOf(item->Id);
  }
  item->Event = Event.ID;
  ++item->Count;
  item->LastTime = NowTime();
  item->Version = version;
}

void TRocLayoutView::Changed(TRocObject& Object, TRocUpdateSource Source) {
  std::lock_guard guard(FLock);
  TRocObjectRecord& record = Object.Record();
  record.ChangeTime = NowTime();
  record.ChangeSource = Source;
  Touch(Object);
}

void TRocLayoutView::VXMSent(TRocObject& Object, int StateIndex, bool StandStill) {
  std::lock_guard guard(FLock);
  TRocObjectRecord& record = Object.Record();
  switch (record.Kind) {
  case TRocObjectKind::okSwitch:
    AssignBounded(record.VXMSent, static_cast<const TRocSwitch&>(Object).State());
    break;
  case TRocObjectKind::okSignal:
    AssignBounded(record.VXMSent, static_cast<const TRocSignal&>(Object).State());
    break;
  case TRocObjectKind::okLoco: {
    const auto& loco = static_cast<const TRocLoco&>(Object);
    if (StateIndex == RocStateIndexLights)
      AssignBounded(record.VXMSentLights, loco.Lights());
    else
      AssignBounded(record.VXMSent,
                    StandStill ? std::string_view("0") : std::string_view(loco.Speed()));
    break;
  }
  case TRocObjectKind::okFeedback:
    return;
  }
  const bool awaited = AwaitsVXM(record);
  const uint64_t seq = Touch(Object);
  if (SetsPosition(record.Kind)) {
    record.VXMSentSeq = seq;
    if (!awaited) {
      record.VXMAwaitSeq = seq;
      record.VXMAwaitTick = GetTickCount32();
    }
    Reclassify(Object);
  }
}

void TRocLayoutView::RocSent(TRocObject& Object) {
  std::lock_guard guard(FLock);
  TRocObjectRecord& record = Object.Record();
  const bool awaited = AwaitsRoc(record);
  record.RocSentSeq = Touch(Object);
  if (!awaited) {
    record.RocAwaitSeq = record.RocSentSeq;
    record.RocAwaitTick = GetTickCount32();
  }
  Reclassify(Object);
}

void TRocLayoutView::RocReadOnly(TRocObject& Object) {
  std::lock_guard guard(FLock);
  TRocObjectRecord& record = Object.Record();
  // Only a command still awaited: a report since has answered it.
  if (!AwaitsRoc(record) || record.RocReadOnly)
    return;
  record.RocReadOnly = true;
  Touch(Object);
  Reclassify(Object);
}

void TRocLayoutView::Relinked(TRocObject& Object) {
  std::lock_guard guard(FLock);
  AssignVXMId(Object);
  // What was sent and reported under the old id says nothing of the object
  // under its new one: that side starts afresh, awaiting nothing until the
  // state goes out under the new id.
  TRocObjectRecord& record = Object.Record();
  record.VXMSent.clear();
  record.VXMSentLights.clear();
  record.VXMReported.clear();
  record.VXMReportSeq = record.VXMSentSeq = record.VXMAwaitSeq = 0;
  record.VXMAwaitTick = 0;
  Touch(Object);
  Reclassify(Object);
}

void TRocLayoutView::DeferredChanged(TRocObject& Object) {
  std::lock_guard guard(FLock);
  TRocObjectRecord& record = Object.Record();
  const bool heldBack = Object.HasDeferredUpdate();
  const uint32_t due = heldBack ? GetTickCount32() + Object.EchoWindowLeft() : 0;
  if (heldBack == record.HeldBack && due == record.HeldBackDue)
    return;
  record.HeldBack = heldBack;
  record.HeldBackDue = due;
  Touch(Object);
  Count(Object);
}

void TRocLayoutView::SetPower(TRocTrackPower Value) {
  std::lock_guard guard(FLock);
  FPower = Value;
}

} // namespace trellink
