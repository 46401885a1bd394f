// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bridge/RocIdMap.h"

#include <utility>

namespace trellink {

TRocIdMap::TRocIdMap(std::vector<TIdLink> Links) : FLinks(std::move(Links)) {
  Build(nullptr);
}

TRocIdMap::TRocIdMap(std::vector<TIdLink> Links, const TPlanHolds& PlanHolds)
    : FLinks(std::move(Links)) {
  Build(&PlanHolds);
}

void TRocIdMap::Build(const TPlanHolds* PlanHolds) {
  for (const TIdLink& link : FLinks) {
    FNamed.emplace(link.Rocrail);
    FNamed.emplace(link.Simulator);
  }
  Resolve(PlanHolds, FRocToVXM, FVXMToRoc, nullptr);
}

void TRocIdMap::Resolve(const TPlanHolds* PlanHolds, TIndex& RocToVXM, TIndex& VXMToRoc,
                        std::vector<TRocLinkConflict>* Conflicts) const {
  for (size_t i = 0; i < FLinks.size(); ++i) {
    const TIdLink& link = FLinks[i];
    // What keeps a link from holding even alone comes first; an earlier link
    // counts only when it holds.
    TRocLinkConflict conflict = TRocLinkConflict::lcNone;
    if (PlanHolds && !(*PlanHolds)(link.Rocrail))
      conflict = TRocLinkConflict::lcRocIdNotInPlan;
    else if (PlanHolds && link.Simulator != link.Rocrail && (*PlanHolds)(link.Simulator))
      conflict = TRocLinkConflict::lcVXMIdInPlan;
    else if (RocToVXM.contains(link.Rocrail))
      conflict = TRocLinkConflict::lcRocIdLinkedBefore;
    else if (VXMToRoc.contains(link.Simulator))
      conflict = TRocLinkConflict::lcVXMIdLinkedBefore;
    if (conflict == TRocLinkConflict::lcNone) {
      RocToVXM.emplace(link.Rocrail, i);
      VXMToRoc.emplace(link.Simulator, i);
    }
    if (Conflicts)
      Conflicts->push_back(conflict);
  }
}

const std::string* TRocIdMap::VXMIdOf(std::string_view RocId) const {
  const auto found = FRocToVXM.find(RocId);
  return found != FRocToVXM.end() ? &FLinks[found->second].Simulator : nullptr;
}

const std::string* TRocIdMap::RocIdOf(std::string_view VXMId) const {
  const auto found = FVXMToRoc.find(VXMId);
  return found != FVXMToRoc.end() ? &FLinks[found->second].Rocrail : nullptr;
}

std::vector<TRocLinkConflict> TRocIdMap::Conflicts(const TPlanHolds& PlanHolds) const {
  std::vector<TRocLinkConflict> result;
  result.reserve(FLinks.size());
  TIndex rocToVXM, vxmToRoc;
  Resolve(&PlanHolds, rocToVXM, vxmToRoc, &result);
  return result;
}

} // namespace trellink
