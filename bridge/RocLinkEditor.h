// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Making and removing id links as a user does it, from either side: from an
// id the simulator reported to a Rocrail object, or from a Rocrail object to
// a simulator id. Every link made passes the same checks, so that none is
// made that could not hold; one made for a Rocrail id replaces the links that
// named it before, so that it takes effect wherever those stood. It also says
// for every link in the settings whether it holds and, when not, which link or
// object keeps it from holding.
//
// Works on the link settings and on what a reader knows of the plan (a layout
// window's or a web page's copy of the view); no UI framework. Used from the
// thread that owns the link settings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/RocIdMap.h"
#include "bridge/RocIdMatch.h"
#include "settings/AppSettings.h"

namespace trellink {

// A link of the settings and whether it holds.
struct TRocLinkState {
  TIdLink Link;
  TRocLinkConflict Conflict = TRocLinkConflict::lcNone;
  // What keeps it from holding, when that is another link: the earlier link
  // naming the same id.
  std::optional<TIdLink> Other;
};

// Why a link asked for is not made.
enum class TRocLinkProblem {
  lpNone,
  // The simulator id or the Rocrail id is empty.
  lpEmptyId,
  // The simulator id holds a ';' or a line break, which the simulator's
  // lines cannot carry.
  lpBadCharacter,
  // The simulator id is the object's own: no link is needed.
  lpSameId,
  // Rocrail's plan holds no object of the Rocrail id.
  lpRocIdNotInPlan,
  // Another Rocrail object is linked to the simulator id (Other names it).
  lpVXMIdLinked,
  // Rocrail's plan holds the simulator id as an object of its own.
  lpVXMIdInPlan,
  // The settings hold this very link already, as the only one of its
  // Rocrail id.
  lpExists,
};

struct TRocLinkCheck {
  TRocLinkProblem Problem = TRocLinkProblem::lpNone;
  // For lpVXMIdLinked: the Rocrail id linked to the simulator id.
  std::string Other;
  explicit operator bool() const { return Problem == TRocLinkProblem::lpNone; }
};

// The markup of a link as the settings file holds it, the ids escaped:
// <id_link rocrail="w3" simulator="W3"/>.
std::string RocIdLinkMarkup(const TIdLink& Link);

class TRocLinkEditor {
 public:
  using TPlanHolds = std::function<bool(std::string_view Id)>;

  // Neither is owned; Links may be null (nothing is then made or removed).
  TRocLinkEditor(TIdLinkSettings* Links, TPlanHolds PlanHolds);

  TIdLinkSettings* Links() const { return FLinks; }
  void SetLinks(TIdLinkSettings* Value) { FLinks = Value; }

  // Every link of the settings, in their order, with whether it holds.
  std::vector<TRocLinkState> States() const;
  static std::vector<TRocLinkState> States(const std::vector<TIdLink>& Links,
                                           const TPlanHolds& PlanHolds);

  // Whether the link may be made.
  TRocLinkCheck Check(const std::string& RocId, const std::string& VXMId) const;
  // Makes the link when Check allows it, in place of the Rocrail id's links
  // so far (saved at once through the settings' change event).
  TRocLinkCheck Link(const std::string& RocId, const std::string& VXMId);
  // Removes every link of a Rocrail object; the link at an index of the
  // settings' list.
  void RemoveLinksOf(const std::string& RocId);
  void RemoveAt(size_t Index);
  // Whether a link names the Rocrail id.
  bool HasLinks(const std::string& RocId) const;

  // The Rocrail objects an unknown simulator id reported with Event may be
  // linked to, near matches first, at most Limit.
  std::vector<std::string> RocCandidates(const std::string& VXMId, int32_t Event,
                                         const std::vector<TRocLinkCandidate>& Objects,
                                         size_t Limit) const;
  // The simulator ids a Rocrail object of Kind may be linked to: the unknown
  // ids whose event concerns an object of that kind and that the check
  // allows, near matches first (then in id order), at most Limit.
  std::vector<std::string> VXMCandidates(const std::string& RocId, TRocObjectKind Kind,
                                         const std::vector<TRocUnknownReport>& Unknown,
                                         size_t Limit) const;
  // The links that differ only in letter case or spaces and that the check
  // allows; LinkAll makes them and returns how many it made.
  std::vector<TIdLink> CaseLinks(const std::vector<TRocUnknownReport>& Unknown,
                                 const std::vector<TRocLinkCandidate>& Objects) const;
  size_t LinkAll(const std::vector<TIdLink>& Value);

 private:
  TIdLinkSettings* FLinks;
  TPlanHolds FPlanHolds;
};

} // namespace trellink
