// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Links between Rocrail ids and simulator ids: for layouts whose two halves
// name some objects differently (letter case, a space, a leading zero). A link
// makes the bridge send the simulator the simulator's id for a Rocrail object
// and take the simulator's reports of that id as reports of the object;
// Rocrail never sees the simulator's id.
//
// Also what helps a user make links: which Rocrail objects an unknown id may
// stand for, near matches first, and the one it most likely stands for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/RocObjects.h"
#include "settings/AppSettings.h"

namespace trellink {

// Why a link does not hold.
enum class TRocLinkConflict {
  lcNone,
  // Rocrail's plan holds no object of that id.
  lcRocIdNotInPlan,
  // An earlier link names the same Rocrail id.
  lcRocIdLinkedBefore,
  // An earlier link names the same simulator id.
  lcVXMIdLinkedBefore,
  // Rocrail's plan holds the simulator id as an object of its own, which
  // keeps that id: two Rocrail objects must not drive one simulator object.
  lcVXMIdInPlan,
};

// The links in the order of the settings file; of two that name the same id
// on one side, the first holds. Immutable: the controller swaps in a new map.
class TRocIdMap {
 public:
  TRocIdMap() = default;
  explicit TRocIdMap(std::vector<TIdLink> Links);

  const std::vector<TIdLink>& Links() const { return FLinks; }
  bool Empty() const { return FRocToVXM.empty(); }
  // The linked id of the other side, or null. A link whose simulator id the
  // plan holds is found here too; the controller leaves it unused.
  const std::string* VXMIdOf(std::string_view RocId) const;
  const std::string* RocIdOf(std::string_view VXMId) const;

  // Each link's conflict, in the order of Links(); PlanHolds says whether
  // Rocrail's plan holds an object of an id.
  std::vector<TRocLinkConflict>
  Conflicts(const std::function<bool(std::string_view Id)>& PlanHolds) const;

 private:
  struct THash {
    using is_transparent = void;
    size_t operator()(std::string_view Id) const { return std::hash<std::string_view>{}(Id); }
  };
  using TIndex = std::unordered_map<std::string, size_t, THash, std::equal_to<>>;

  std::vector<TIdLink> FLinks;
  // Into FLinks, for the links that hold against each other.
  TIndex FRocToVXM;
  TIndex FVXMToRoc;
};

// The objects whose simulator id differs from their Rocrail id, by the
// simulator id: with links, a simulator report finds its object with one
// lookup, as without. Holds no object; the owner removes each before it goes.
class TRocVXMIndex {
 public:
  bool Empty() const { return FObjects.empty(); }
  TRocObject* Find(std::string_view VXMId) const {
    const auto found = FObjects.find(VXMId);
    return found != FObjects.end() ? found->second : nullptr;
  }
  void Add(TRocObject& Object) {
    if (Object.VXMName() != Object.Name())
      FObjects[Object.VXMName()] = &Object;
  }
  void Remove(TRocObject& Object) {
    if (const auto found = FObjects.find(Object.VXMName());
        found != FObjects.end() && found->second == &Object)
      FObjects.erase(found);
  }
  void Clear() { FObjects.clear(); }

 private:
  // The keys are the objects' own texts.
  std::unordered_map<std::string_view, TRocObject*> FObjects;
};

// Whether a simulator event can concern an object of that kind (a switch
// report a switch, a sensor report a sensor).
bool RocEventConcerns(int32_t Event, TRocObjectKind Kind);

// How near two ids are: 0 the same but for letter case and surrounding
// spaces, 1 also but for leading zeros of numbers ("W03" and "w3"), 2 not near.
int RocIdNearness(std::string_view A, std::string_view B);
// The id with ASCII letters in lower case and surrounding spaces removed.
std::string RocFoldId(std::string_view Id);

// A Rocrail object as a link candidate.
struct TRocLinkCandidate {
  std::string Id;
  TRocObjectKind Kind = TRocObjectKind::okSwitch;
  // The simulator has not confirmed what the bridge set there.
  bool NotConfirmedByVXM = false;
  // The object is linked already.
  bool Linked = false;
};

// The Rocrail objects an unknown simulator id reported with Event may stand
// for: of a kind the event concerns and not linked yet, near matches first
// (then in id order), at most Limit.
std::vector<std::string> RocLinkCandidates(std::string_view VXMId, int32_t Event,
                                           const std::vector<TRocLinkCandidate>& Objects,
                                           size_t Limit);

// The Rocrail object an unknown id most likely stands for: the only
// not-confirmed object of a kind the event concerns that equals the id but
// for letter case and surrounding spaces.
class TRocSuggestions {
 public:
  explicit TRocSuggestions(const std::vector<TRocLinkCandidate>& Objects);
  std::optional<std::string> For(std::string_view VXMId, int32_t Event) const;

 private:
  struct TEntry {
    std::string Id;
    TRocObjectKind Kind;
  };
  std::unordered_multimap<std::string, TEntry> FByFolded;
};

// The pairs the bulk link would make: every unknown id for which exactly one
// Rocrail object of a kind its event concerns, not linked yet, equals it but
// for letter case and surrounding spaces. As (Rocrail id, simulator id).
struct TRocUnknownReport {
  std::string Id;
  int32_t Event = 0;
};
std::vector<TIdLink> RocCaseLinks(const std::vector<TRocUnknownReport>& Unknown,
                                  const std::vector<TRocLinkCandidate>& Objects);

} // namespace trellink
