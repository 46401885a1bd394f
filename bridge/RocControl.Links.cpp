// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge controller's id links: which links hold against the registry,
// the simulator ids they give its objects, and a change of links applied
// while connected.
#include "bridge/RocControl.h"

#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "settings/AppSettings.h"

namespace trellink {

// A Rocrail id that is linked to another simulator id is not one the
// simulator is heard by.
TRocObject* TRocControl::FindByVXMId(std::string_view VXMId) const {
  if (!FVXMIndex.Empty())
    if (TRocObject* object = FVXMIndex.Find(VXMId))
      return object;
  TRocObject* object = FindObject(VXMId);
  return object && object->VXMName() == VXMId ? object : nullptr;
}

std::string_view TRocControl::LinkedVXMId(std::string_view RocId) const {
  const std::string* linked = FIdMap ? FIdMap->VXMIdOf(RocId) : nullptr;
  return linked ? std::string_view(*linked) : RocId;
}

void TRocControl::ResolveIdLinks(const TRocIdMap::TPlanHolds& PlanHolds) {
  FIdMap = FIdLinks ? std::make_shared<const TRocIdMap>(FIdLinks->Links(), PlanHolds) : nullptr;
}

void TRocControl::ResolveIdLinksForPlan(IXMLNode Plan) {
  if (!FIdLinks) {
    FIdMap.reset();
    return;
  }
  // Only the ids that a link names count; the views stay valid while the
  // plan is carried out.
  std::unordered_set<std::string_view> named;
  ForEachPlanObject(Plan, [&](TRocObjectClass, std::string_view Id, IXMLNode) {
    if (FIdLinks->Names(Id))
      named.insert(Id);
  });
  ResolveIdLinks([&named](std::string_view Id) { return named.contains(Id); });
}

void TRocControl::IdLinkedObjectComing(std::string_view Id) {
  ResolveIdLinks([this, Id](std::string_view Other) { return Other == Id || FindObject(Other); });
  RelinkAll();
}

void TRocControl::RelinkAll() {
  // Every object is relinked before any is sent: a send that fails leaves
  // the rest for the next plan, but never an object under a stale id.
  std::vector<TRocObject*> relinked;
  for (const auto& [id, object] : FRocObjects) {
    const std::string_view vxmId = LinkedVXMId(id);
    if (vxmId == object->VXMName())
      continue;
    Relink(*object, vxmId);
    relinked.push_back(object.get());
  }
  if (relinked.empty())
    return;
  // Ids the simulator reported before their link now name an object.
  FLayoutView.PlanLoaded([this](std::string_view Id) { return FindByVXMId(Id) != nullptr; });
  for (TRocObject* object : relinked)
    PushToVXM(*object);
}

void TRocControl::Relink(TRocObject& Object, std::string_view VXMId) {
  FVXMIndex.Relink(Object, VXMId);
  FLayoutView.Relinked(Object);
}

void TRocControl::SetIdLinkSettings(TIdLinkSettings* Value) {
  if (FIdLinkSettings)
    FIdLinkSettings->OnChanged().Remove(TNotifyEvent::Bind<&TRocControl::IdLinksChanged>(this));
  FIdLinkSettings = Value;
  if (FIdLinkSettings)
    FIdLinkSettings->OnChanged().Add(TNotifyEvent::Bind<&TRocControl::IdLinksChanged>(this));
  IdLinksChanged(nullptr);
}

void TRocControl::IdLinksChanged(TObject*) {
  auto map = FIdLinkSettings && !FIdLinkSettings->Links().empty()
                 ? std::make_shared<const TRocIdMap>(FIdLinkSettings->Links())
                 : nullptr;
  {
    std::lock_guard guard(FIdLinksLock);
    FNewIdMap = std::move(map);
  }
  FSender->Request(sjApplyIdLinks);
}

void TRocControl::ApplyIdLinks() {
  std::shared_ptr<const TRocIdMap> map;
  {
    std::lock_guard guard(FIdLinksLock);
    map = FNewIdMap;
  }
  std::lock_guard guard(FLock);
  FIdLinks = std::move(map);
  ResolveIdLinks([this](std::string_view Id) { return FindObject(Id) != nullptr; });
  RelinkAll();
}

void TRocControl::PushToVXM(TRocObject& Object) {
  if (!FVXMClient)
    return;
  const auto* loco = dynamic_cast<const TRocLoco*>(&Object);
  const bool standing =
      loco && (FTrackPower != TTrackPower::On || FHaltedLocos.contains(Object.Name()));
  for (const int index : {RocStateIndexState, RocStateIndexLights}) {
    if (index == RocStateIndexLights && !loco)
      break;
    const std::string command = standing && index == RocStateIndexState
                                    ? loco->GetVXMStandStillCommand()
                                    : Object.GetVXMCommand(index);
    if (command.empty())
      continue;
    FVXMClient->SendCommand(command);
    FLayoutView.VXMSent(Object, index, standing && index == RocStateIndexState);
  }
}

} // namespace trellink
