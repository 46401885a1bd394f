// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Links between Rocrail ids and simulator ids: for layouts whose two halves
// name some objects differently (letter case, a space, a leading zero). A link
// makes the bridge send the simulator the simulator's id for a Rocrail object
// and take the simulator's reports of that id as reports of the object;
// Rocrail never sees the simulator's id.
//
// Which links hold: a link holds when Rocrail's plan holds its Rocrail id and
// does not hold its simulator id as an object of its own, and no earlier link
// that holds names either of its ids. So only links that hold take an id: one
// that cannot hold leaves its ids to the links after it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "foundation/Utils.Text.h"
#include "settings/AppSettings.h"

namespace trellink {

// Why a link does not hold.
enum class TRocLinkConflict {
  lcNone,
  // Rocrail's plan holds no object of that id.
  lcRocIdNotInPlan,
  // An earlier link, which holds, names the same Rocrail id.
  lcRocIdLinkedBefore,
  // An earlier link, which holds, names the same simulator id.
  lcVXMIdLinkedBefore,
  // Rocrail's plan holds the simulator id as an object of its own, which
  // keeps that id: two Rocrail objects must not drive one simulator object.
  lcVXMIdInPlan,
};

// The links in the order of the settings file, and those of them that hold.
// Immutable: the controller swaps in a new map.
class TRocIdMap {
 public:
  // Whether Rocrail's plan holds an object of an id.
  using TPlanHolds = std::function<bool(std::string_view Id)>;

  TRocIdMap() = default;
  // With the plan not known: every link may hold, so of two that name one id
  // the first holds.
  explicit TRocIdMap(std::vector<TIdLink> Links);
  // The links that hold against a plan.
  TRocIdMap(std::vector<TIdLink> Links, const TPlanHolds& PlanHolds);

  const std::vector<TIdLink>& Links() const { return FLinks; }
  // No link holds.
  bool Empty() const { return FRocToVXM.empty(); }
  // Whether a link names the id on either side, holding or not: an object of
  // that id that comes or goes may change which links hold.
  bool Names(std::string_view Id) const { return FNamed.contains(Id); }
  // The linked id of the other side by the link that holds, or null.
  const std::string* VXMIdOf(std::string_view RocId) const;
  const std::string* RocIdOf(std::string_view VXMId) const;

  // Each link's conflict against a plan, in the order of Links(): lcNone for
  // the links that hold.
  std::vector<TRocLinkConflict> Conflicts(const TPlanHolds& PlanHolds) const;

 private:
  using TIndex = TTextMap<size_t>;

  void Build(const TPlanHolds* PlanHolds);
  // Which links hold, by their ids on each side; each link's conflict into
  // Conflicts when it is given. Without PlanHolds every link may hold.
  void Resolve(const TPlanHolds* PlanHolds, TIndex& RocToVXM, TIndex& VXMToRoc,
               std::vector<TRocLinkConflict>* Conflicts) const;

  std::vector<TIdLink> FLinks;
  // Into FLinks, for the links that hold.
  TIndex FRocToVXM;
  TIndex FVXMToRoc;
  TTextSet FNamed;
};

} // namespace trellink
