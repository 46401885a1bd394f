// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bridge/RocLinkEditor.h"

#include <algorithm>
#include <set>
#include <utility>

#include "foundation/Utils.XML.h"

namespace trellink {

// Edits the settings' list of id links and explains why a link in it does not hold. TRocIdMap
// finds the conflicts, and States adds the earlier link that is in the way. Check uses those
// states to allow or refuse a new link but stores nothing. LinkAll is the one path that adds links
// and does no checking itself, so Link and CaseLinks put their links through Check first. Each
// edit builds a new list and hands it whole to SetLinks.
std::string RocIdLinkMarkup(const TIdLink& Link) {
  TXMLDocument document;
  IXMLNode element = document.CreateDocumentElement("id_link");
  SetAttributeString(element, "rocrail", Link.Rocrail);
  SetAttributeString(element, "simulator", Link.Simulator);
  return element.XML();
}

TRocLinkEditor::TRocLinkEditor(TIdLinkSettings* Links, TPlanHolds PlanHolds)
    : FLinks(Links), FPlanHolds(std::move(PlanHolds)) {}

std::vector<TRocLinkState> TRocLinkEditor::States() const {
  return FLinks ? States(FLinks->Links(), FPlanHolds) : std::vector<TRocLinkState>();
}

std::vector<TRocLinkState> TRocLinkEditor::States(const std::vector<TIdLink>& Links,
                                                  const TPlanHolds& PlanHolds) {
  // Entry i of the conflicts belongs to link i; the lookups below rely on the two lists running in
  // step.
  const std::vector<TRocLinkConflict> conflicts = TRocIdMap(Links).Conflicts(PlanHolds);
  std::vector<TRocLinkState> result;
  result.reserve(Links.size());
  for (size_t i = 0; i < Links.size(); ++i) {
    TRocLinkState state{Links[i], conflicts[i], std::nullopt};
    const auto earlier = [&](auto Same) {
      const auto end = Links.begin() + static_cast<std::ptrdiff_t>(i);
      // The one that holds, else the first that names the id.
      auto found = std::find_if(Links.begin(), end, [&](const TIdLink& Link) {
        // The position is worked out from the element's address, so this lambda must take the link
        // by reference; a copy would give a meaningless index.
        return Same(Link) &&
               conflicts[static_cast<size_t>(&Link - Links.data())] == TRocLinkConflict::lcNone;
      });
      if (found == end)
        found = std::find_if(Links.begin(), end, Same);
      if (found != end)
        state.Other = *found;
    };
    // Only these two conflicts are about another link, so with any other one Other stays empty.
    // With w1 to A holding and w2 to A after it, the second state gets the first link as Other.
    if (state.Conflict == TRocLinkConflict::lcRocIdLinkedBefore)
      earlier([&](const TIdLink& Link) { return Link.Rocrail == Links[i].Rocrail; });
    else if (state.Conflict == TRocLinkConflict::lcVXMIdLinkedBefore)
      earlier([&](const TIdLink& Link) { return Link.Simulator == Links[i].Simulator; });
    result.push_back(std::move(state));
  }
  return result;
}

// The first test that fails is the one reported. Without settings the check can still pass, so
// Link looks at FLinks again before it writes.
TRocLinkCheck TRocLinkEditor::Check(const std::string& RocId, const std::string& VXMId) const {
  if (RocId.empty() || VXMId.empty())
    return {TRocLinkProblem::lpEmptyId, {}};
  if (VXMId.find_first_of(";\r\n") != std::string::npos)
    return {TRocLinkProblem::lpBadCharacter, {}};
  if (!FPlanHolds(RocId))
    return {TRocLinkProblem::lpRocIdNotInPlan, {}};
  // This must come before the next test: RocId is known to be in the plan by now, so an equal
  // simulator id would otherwise be reported as lpVXMIdInPlan.
  if (VXMId == RocId)
    return {TRocLinkProblem::lpSameId, {}};
  if (FPlanHolds(VXMId))
    return {TRocLinkProblem::lpVXMIdInPlan, {}};
  if (!FLinks)
    return {};
  // The very link with no other of its Rocrail id: making it changes
  // nothing. With others, it takes their place.
  bool exists = false;
  bool others = false;
  for (const TRocLinkState& state : States()) {
    const TIdLink& link = state.Link;
    if (link.Rocrail == RocId) {
      (link.Simulator == VXMId ? exists : others) = true;
      continue;
    }
    // Only a link that holds keeps its simulator id; one that cannot hold
    // (a Rocrail id the plan lacks, say) gives way to the new one.
    if (link.Simulator == VXMId && state.Conflict == TRocLinkConflict::lcNone)
      return {TRocLinkProblem::lpVXMIdLinked, link.Rocrail};
  }
  // With w3 linked to W3 alone, asking for w3 to W3 gives lpExists. If w3 is also linked to W9,
  // the same request passes, and LinkAll then leaves only the new link.
  if (exists && !others)
    return {TRocLinkProblem::lpExists, {}};
  return {};
}

TRocLinkCheck TRocLinkEditor::Link(const std::string& RocId, const std::string& VXMId) {
  TRocLinkCheck check = Check(RocId, VXMId);
  if (check && FLinks)
    LinkAll({{RocId, VXMId}});
  return check;
}

void TRocLinkEditor::RemoveLinksOf(const std::string& RocId) {
  if (!FLinks)
    return;
  std::vector<TIdLink> links = FLinks->Links();
  std::erase_if(links, [&](const TIdLink& Link) { return Link.Rocrail == RocId; });
  FLinks->SetLinks(links);
}

// An index past the end is ignored. The links behind the removed one move down by one, so indexes
// taken earlier no longer fit.
void TRocLinkEditor::RemoveAt(size_t Index) {
  if (!FLinks || Index >= FLinks->Links().size())
    return;
  std::vector<TIdLink> links = FLinks->Links();
  links.erase(links.begin() + static_cast<std::ptrdiff_t>(Index));
  FLinks->SetLinks(links);
}

bool TRocLinkEditor::HasLinks(const std::string& RocId) const {
  if (!FLinks)
    return false;
  const std::vector<TIdLink>& links = FLinks->Links();
  return std::any_of(links.begin(), links.end(),
                     [&](const TIdLink& Link) { return Link.Rocrail == RocId; });
}

std::vector<std::string>
TRocLinkEditor::RocCandidates(const std::string& VXMId, int32_t Event,
                              const std::vector<TRocLinkCandidate>& Objects, size_t Limit) const {
  // Asks for all candidates and cuts to Limit only after the check, since refused ids would
  // otherwise use up places that allowed ones further down could fill.
  std::vector<std::string> result = RocLinkCandidates(VXMId, Event, Objects, SIZE_MAX);
  std::erase_if(result, [&](const std::string& RocId) { return !Check(RocId, VXMId); });
  if (result.size() > Limit)
    result.resize(Limit);
  return result;
}

std::vector<std::string>
TRocLinkEditor::VXMCandidates(const std::string& RocId, TRocObjectKind Kind,
                              const std::vector<TRocUnknownReport>& Unknown, size_t Limit) const {
  std::vector<std::pair<int, const std::string*>> ranked;
  std::set<std::string_view> seen;
  for (const TRocUnknownReport& report : Unknown) {
    // The order of the tests matters: an id counts as seen only once an event of it concerns this
    // kind, so an earlier report with an unrelated event does not hide a later fitting one. Check
    // comes last and runs once for each id.
    if (!RocEventConcerns(report.Event, Kind) || !seen.insert(report.Id).second ||
        !Check(RocId, report.Id))
      continue;
    ranked.emplace_back(RocIdNearness(RocId, report.Id), &report.Id);
  }
  // A smaller nearness goes first. Ties are ordered as plain text, so W10 comes before W9.
  std::sort(ranked.begin(), ranked.end(), [](const auto& A, const auto& B) {
    return A.first != B.first ? A.first < B.first : *A.second < *B.second;
  });
  std::vector<std::string> result;
  for (size_t i = 0; i < ranked.size() && i < Limit; ++i)
    result.push_back(*ranked[i].second);
  return result;
}

std::vector<TIdLink>
TRocLinkEditor::CaseLinks(const std::vector<TRocUnknownReport>& Unknown,
                          const std::vector<TRocLinkCandidate>& Objects) const {
  std::vector<TIdLink> result = RocCaseLinks(Unknown, Objects);
  std::erase_if(result, [&](const TIdLink& Link) { return !Check(Link.Rocrail, Link.Simulator); });
  return result;
}

// Takes the links as already checked and returns how many it was given, repeats included.
size_t TRocLinkEditor::LinkAll(const std::vector<TIdLink>& Value) {
  if (!FLinks || Value.empty())
    return 0;
  // Each replaces the links its Rocrail id had, so that it holds where they
  // stood in the way, and the links of its simulator id that do not hold:
  // left in place, one would take the id back the day it holds.
  std::set<std::string_view> replaced;
  std::set<std::string_view> simulatorIds;
  for (const TIdLink& link : Value) {
    replaced.insert(link.Rocrail);
    simulatorIds.insert(link.Simulator);
  }
  std::vector<TIdLink> links;
  // States is worked out from the old list, before anything is stored. If the list holds old to
  // W3, which does not hold, and w3 to W9, then adding w3 to W3 drops both.
  for (const TRocLinkState& state : States())
    if (!replaced.contains(state.Link.Rocrail) && !(simulatorIds.contains(state.Link.Simulator) &&
                                                    state.Conflict != TRocLinkConflict::lcNone))
      links.push_back(state.Link);
  // New links go to the end, where an earlier link of the same id would win over them; that is why
  // the old ones had to be left out first.
  links.insert(links.end(), Value.begin(), Value.end());
  FLinks->SetLinks(links);
  return Value.size();
}

} // namespace trellink
