// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bridge/RocIdMatch.h"

#include <algorithm>
#include <map>
#include <utility>

namespace trellink {

namespace {

// Compares ids loosely and uses that to propose links between ids the simulator reports and
// Rocrail's objects. RocFoldId evens out outer blanks and letter case, and FoldNumbers leading
// zeros as well. RocLinkCandidates ranks the fitting objects for a choice, while TRocSuggestions
// and RocCaseLinks go by RocFoldId alone and give a result only when it is unambiguous. All three
// pass over linked objects and those whose kind does not fit the event.
bool DigitASCII(char C) {
  return C >= '0' && C <= '9';
}

std::string_view TrimSpaces(std::string_view Id) {
  const auto space = [](char C) { return C == ' ' || C == '\t'; };
  // The emptiness test must come first, since front() on an empty view is undefined. An id of
  // blanks alone ends up empty; blanks inside an id stay.
  while (!Id.empty() && space(Id.front()))
    Id.remove_prefix(1);
  while (!Id.empty() && space(Id.back()))
    Id.remove_suffix(1);
  return Id;
}

// RocFoldId with the leading zeros of every number dropped ("w007" is "w7",
// "w0" stays "w0").
std::string FoldNumbers(std::string_view Id) {
  const std::string folded = RocFoldId(Id);
  std::string result;
  result.reserve(folded.size());
  for (size_t i = 0; i < folded.size(); ++i) {
    // Only a digit with no digit before it starts a number, so the zeros in "w100" are kept.
    const bool numberStart = DigitASCII(folded[i]) && (i == 0 || !DigitASCII(folded[i - 1]));
    if (numberStart && folded[i] == '0') {
      size_t end = i;
      // Stops at the last digit at the latest, so one digit always remains: "w007" moves from
      // index 1 to 3 and appends "7", "w000" ends as "w0".
      while (end + 1 < folded.size() && folded[end] == '0' && DigitASCII(folded[end + 1]))
        ++end;
      i = end;
    }
    result += folded[i];
  }
  return result;
}

} // namespace

// An event not listed concerns no kind, so it yields neither candidates nor suggestions.
bool RocEventConcerns(int32_t Event, TRocObjectKind Kind) {
  switch (Event) {
  case VXMEventSwitch:
    return Kind == TRocObjectKind::okSwitch;
  case VXMEventSignal:
    return Kind == TRocObjectKind::okSignal;
  case VXMEventFeedbackOn:
  case VXMEventFeedbackOff:
    return Kind == TRocObjectKind::okFeedback;
  default:
    return false;
  }
}

std::string RocFoldId(std::string_view Id) {
  Id = TrimSpaces(Id);
  std::string result(Id);
  std::transform(result.begin(), result.end(), result.begin(), LowerASCII);
  return result;
}

// Lower is nearer: "W7" and "w7 " give 0, "w07" and "w7" give 1, "w7" and "w8" give 2.
// RocLinkCandidates grades by the same steps with its own id folded once beforehand, so the two
// must be changed together.
int RocIdNearness(std::string_view A, std::string_view B) {
  if (RocFoldId(A) == RocFoldId(B))
    return 0;
  if (FoldNumbers(A) == FoldNumbers(B))
    return 1;
  return 2;
}

std::vector<std::string> RocLinkCandidates(std::string_view VXMId, int32_t Event,
                                           const std::vector<TRocLinkCandidate>& Objects,
                                           size_t Limit) {
  const std::string folded = RocFoldId(VXMId);
  const std::string numbers = FoldNumbers(VXMId);
  // Points into Objects instead of copying; only the ids that make the list are copied at the end.
  std::vector<std::pair<int, const std::string*>> ranked;
  for (const TRocLinkCandidate& object : Objects) {
    if (object.Linked || !RocEventConcerns(Event, object.Kind))
      continue;
    const int nearness = RocFoldId(object.Id) == folded      ? 0
                         : FoldNumbers(object.Id) == numbers ? 1
                                                             : 2;
    // Objects of grade 2 are listed too, after the nearer ones.
    ranked.emplace_back(nearness, &object.Id);
  }
  // Equal grades are ordered by plain text comparison, which makes the result repeatable but puts
  // "w10" before "w2".
  const auto less = [](const auto& A, const auto& B) {
    return A.first != B.first ? A.first < B.first : *A.second < *B.second;
  };
  // Keeps the middle iterator of partial_sort within the range when Limit exceeds the number of
  // objects.
  const size_t count = std::min(Limit, ranked.size());
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(count),
                    ranked.end(), less);
  std::vector<std::string> result;
  for (size_t i = 0; i < count; ++i)
    result.push_back(*ranked[i].second);
  return result;
}

// --- Suggestions -------------------------------------------------------------

TRocSuggestions::TRocSuggestions(const std::vector<TRocLinkCandidate>& Objects) {
  // The entries copy id and kind, so Objects need not outlive the constructor.
  for (const TRocLinkCandidate& object : Objects)
    if (object.NotConfirmedByVXM && !object.Linked)
      FByFolded.emplace(RocFoldId(object.Id), TEntry{object.Id, object.Kind});
}

std::optional<std::string> TRocSuggestions::For(std::string_view VXMId, int32_t Event) const {
  if (FByFolded.empty())
    return std::nullopt;
  const std::string* match = nullptr;
  const auto [first, last] = FByFolded.equal_range(RocFoldId(VXMId));
  for (auto it = first; it != last; ++it) {
    if (!RocEventConcerns(Event, it->second.Kind))
      continue;
    // A second fitting object makes the answer a guess, so there is none: switches "w7" and "W7"
    // rule each other out, but a signal "W7" was skipped above and does not count.
    if (match)
      return std::nullopt;
    match = &it->second.Id;
  }
  if (!match)
    return std::nullopt;
  return *match;
}

std::vector<TIdLink> RocCaseLinks(const std::vector<TRocUnknownReport>& Unknown,
                                  const std::vector<TRocLinkCandidate>& Objects) {
  // Holds pointers into Objects, which stay good because the vector is not changed here. Unlike
  // TRocSuggestions, this takes in every object not linked, whatever NotConfirmedByVXM says.
  std::unordered_multimap<std::string, const TRocLinkCandidate*> byFolded;
  for (const TRocLinkCandidate& object : Objects)
    if (!object.Linked)
      byFolded.emplace(RocFoldId(object.Id), &object);
  // Rocrail id to the simulator ids that would link to it: two would be a
  // guess, so neither is made.
  std::map<std::string, std::vector<std::string>> wanted;
  for (const TRocUnknownReport& unknown : Unknown) {
    const TRocLinkCandidate* match = nullptr;
    bool ambiguous = false;
    const auto [first, last] = byFolded.equal_range(RocFoldId(unknown.Id));
    for (auto it = first; it != last; ++it) {
      if (!RocEventConcerns(unknown.Event, it->second->Kind))
        continue;
      // Turns true at the second fitting object and stays so for later ones, as match is never
      // reset within the loop.
      ambiguous = match != nullptr;
      match = it->second;
    }
    if (match && !ambiguous)
      wanted[match->Id].push_back(unknown.Id);
  }
  std::vector<TIdLink> result;
  // The map yields the links sorted by Rocrail id. Reports "W7" and "w7 " both want switch "w7",
  // so its list has two entries and no link is made.
  for (auto& [roc, vxm] : wanted)
    if (vxm.size() == 1)
      result.push_back({roc, std::move(vxm.front())});
  return result;
}

} // namespace trellink
