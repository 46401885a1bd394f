// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// What helps a user make links between Rocrail ids and simulator ids: which
// Rocrail objects an unknown simulator id may stand for, near matches first,
// the one it most likely stands for, and the links a bulk link would make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/RocObjects.h"
#include "settings/AppSettings.h"

namespace trellink {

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
