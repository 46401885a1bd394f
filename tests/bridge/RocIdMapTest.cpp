// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Id links: which hold against each other and against the plan, the index
// that finds an object by the simulator id a link gives it, and what helps a
// user make them (near matches, suggestions, the bulk link).
#include "bridge/RocIdMap.h"

#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "bridge/RocIdMatch.h"
#include "bridge/RocVXMIndex.h"

namespace trellink {
namespace {

using Strings = std::vector<std::string>;
constexpr auto Switch = TRocObjectKind::okSwitch;
constexpr auto Signal = TRocObjectKind::okSignal;
constexpr auto Sensor = TRocObjectKind::okFeedback;

TEST(RocIdMapTest, TheFirstLinkOfAnIdHoldsAndConflictsAreNamed) {
  const TRocIdMap map({{"W3", "w3"},
                       {"W3", "w03"}, // Rocrail id linked before
                       {"S1", "w3"},  // simulator id linked before
                       {"gone", "g"}, // not in the plan
                       {"W4", "w4"},  // the plan holds w4 itself
                       {"W5", "w5"}});
  const std::set<std::string> plan{"W3", "S1", "W4", "w4", "W5"};
  EXPECT_EQ(map.Conflicts([&](std::string_view Id) { return plan.contains(std::string(Id)); }),
            (std::vector<TRocLinkConflict>{
                TRocLinkConflict::lcNone, TRocLinkConflict::lcRocIdLinkedBefore,
                TRocLinkConflict::lcVXMIdLinkedBefore, TRocLinkConflict::lcRocIdNotInPlan,
                TRocLinkConflict::lcVXMIdInPlan, TRocLinkConflict::lcNone}));
  EXPECT_EQ(*map.VXMIdOf("W3"), "w3");
  EXPECT_EQ(*map.RocIdOf("w3"), "W3");
  EXPECT_EQ(map.VXMIdOf("S1"), nullptr);
  EXPECT_EQ(map.RocIdOf("w03"), nullptr);
  EXPECT_EQ(map.VXMIdOf("w3"), nullptr);
  EXPECT_TRUE(TRocIdMap().Empty());
}

struct TNearCase {
  const char* A;
  const char* B;
  int Nearness;
};

class RocIdNearnessTest : public testing::TestWithParam<TNearCase> {};

TEST_P(RocIdNearnessTest, IgnoresCaseSpacesThenLeadingZeros) {
  EXPECT_EQ(RocIdNearness(GetParam().A, GetParam().B), GetParam().Nearness)
      << GetParam().A << " / " << GetParam().B;
}

INSTANTIATE_TEST_SUITE_P(Cases, RocIdNearnessTest,
                         testing::Values(TNearCase{"w3", "W3", 0}, TNearCase{" w3 ", "W3", 0},
                                         TNearCase{"w3", "w 3", 2}, TNearCase{"W03", "w3", 1},
                                         TNearCase{"w007x01", "W7X1", 1}, TNearCase{"w0", "w00", 1},
                                         TNearCase{"w0", "w", 2}, TNearCase{"w30", "w3", 2},
                                         TNearCase{"sw1", "sg1", 2},
                                         // Only ASCII letters fold.
                                         TNearCase{"Weiche\xc3\x84", "weiche\xc3\xa4", 2}));

TEST(RocLinkCandidatesTest, OffersObjectsTheEventConcernsNearMatchesFirst) {
  const std::vector<TRocLinkCandidate> objects{{"a1", Switch},
                                               {"W03", Switch},
                                               {"w3", Signal},
                                               {"W3 ", Switch},
                                               {"b2", Switch},
                                               {"fb3", Sensor},
                                               {"W3x", Switch, false, true /* linked */},
                                               {"c", Switch}};
  EXPECT_EQ(RocLinkCandidates("w3", 100, objects, 10), (Strings{"W3 ", "W03", "a1", "b2", "c"}));
  EXPECT_EQ(RocLinkCandidates("w3", 100, objects, 2), (Strings{"W3 ", "W03"}));
  EXPECT_EQ(RocLinkCandidates("W3", 200, objects, 10), (Strings{"w3"}));
  EXPECT_EQ(RocLinkCandidates("FB3", 151, objects, 10), (Strings{"fb3"}));
  EXPECT_TRUE(RocLinkCandidates("w3", 999, objects, 10).empty());
}

TEST(RocSuggestionsTest, NamesTheOnlyNotConfirmedObjectThatDiffersInCaseOrSpaces) {
  const TRocSuggestions suggestions({{"w3", Switch, true},
                                     {"s1", Signal, true},
                                     {"x1", Switch, true},
                                     {"X1 ", Switch, true},
                                     {"confirmed", Switch, false},
                                     {"linked", Switch, true, true}});
  EXPECT_EQ(suggestions.For("W3", 100), "w3");
  EXPECT_EQ(suggestions.For(" W3", 100), "w3");
  EXPECT_EQ(suggestions.For("W03", 100), std::nullopt); // a near match, not a suggestion
  EXPECT_EQ(suggestions.For("W3", 200), std::nullopt);  // a signal report of a switch
  EXPECT_EQ(suggestions.For("S1", 200), "s1");
  EXPECT_EQ(suggestions.For("x1", 100), std::nullopt); // two would be a guess
  EXPECT_EQ(suggestions.For("CONFIRMED", 100), std::nullopt);
  EXPECT_EQ(suggestions.For("LINKED", 100), std::nullopt);
}

TEST(RocCaseLinksTest, LinksOnlyPairsWithoutDoubt) {
  const std::vector<TRocLinkCandidate> objects{{"w1", Switch},
                                               {"W2", Switch},
                                               {"w2", Switch},
                                               {"w3", Switch},
                                               {"s4", Signal},
                                               {"w5", Switch},
                                               {"w6", Switch, false, true}};
  const std::vector<TRocUnknownReport> unknown{
      {"W1", 100},                // one match
      {"W2 ", 100},               // two Rocrail objects match
      {"W3", 100},  {"w3 ", 100}, // two unknown ids for one object
      {"S4", 200},                // a signal
      {"W5", 200},                // a signal report of a switch
      {"W6", 100},                // already linked
      {"w01", 100}};              // leading zeros are no case difference
  EXPECT_EQ(RocCaseLinks(unknown, objects), (std::vector<TIdLink>{{"s4", "S4"}, {"w1", "W1"}}));
}

// Only a link that holds against the plan takes its ids; one that cannot
// hold leaves them to the links after it, and is not said to hold.
struct THoldCase {
  const char* Name;
  std::vector<TIdLink> Links;
  std::set<std::string> Plan;
  std::vector<TRocLinkConflict> Conflicts;

  friend void PrintTo(const THoldCase& Case, std::ostream* Out) { *Out << Case.Name; }
};

class RocIdMapHoldTest : public testing::TestWithParam<THoldCase> {};

TEST_P(RocIdMapHoldTest, OnlyLinksThatHoldTakeAnId) {
  const THoldCase& c = GetParam();
  const TRocIdMap::TPlanHolds holds = [&](std::string_view Id) {
    return c.Plan.contains(std::string(Id));
  };
  EXPECT_EQ(TRocIdMap(c.Links).Conflicts(holds), c.Conflicts);
  const TRocIdMap map(c.Links, holds);
  for (size_t i = 0; i < c.Links.size(); ++i) {
    const TIdLink& link = c.Links[i];
    const std::string* vxm = map.VXMIdOf(link.Rocrail);
    const std::string* roc = map.RocIdOf(link.Simulator);
    if (c.Conflicts[i] == TRocLinkConflict::lcNone) {
      ASSERT_TRUE(vxm && roc) << i;
      EXPECT_EQ(*vxm, link.Simulator) << i;
      EXPECT_EQ(*roc, link.Rocrail) << i;
    } else {
      // Either id may be another link's that holds, never this link's pair.
      EXPECT_FALSE(vxm && *vxm == link.Simulator) << i;
    }
  }
}

using C = TRocLinkConflict;
INSTANTIATE_TEST_SUITE_P(Cases, RocIdMapHoldTest,
                         testing::Values(THoldCase{"AnEarlierLinkWhoseRocrailIdThePlanLacks",
                                                   {{"W3", "w3"}, {"W3b", "w3"}},
                                                   {"W3b"},
                                                   {C::lcRocIdNotInPlan, C::lcNone}},
                                         THoldCase{"AnEarlierLinkWhoseSimulatorIdThePlanHolds",
                                                   {{"W5", "w5"}, {"W5", "five"}},
                                                   {"W5", "w5"},
                                                   {C::lcVXMIdInPlan, C::lcNone}},
                                         THoldCase{
                                             "TwoLinksOfAnIdThePlanLacks",
                                             {{"gone", "g"}, {"gone", "h"}, {"x", "g"}},
                                             {"x"},
                                             {C::lcRocIdNotInPlan, C::lcRocIdNotInPlan, C::lcNone}},
                                         THoldCase{"AHoldingLinkDefeatsTheLaterOnes",
                                                   {{"A", "a"}, {"B", "a"}, {"A", "b"}, {"B", "B"}},
                                                   {"A", "B"},
                                                   {C::lcNone, C::lcVXMIdLinkedBefore,
                                                    C::lcRocIdLinkedBefore, C::lcNone}}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The index keeps its own copy of each id: while one link change hands an id
// from one object to another, the object that takes it may be relinked
// before the one that gives it up, whose text then changes or is freed.
TEST(RocVXMIndexTest, AnIdHandedOnLeadsToTheObjectThatTookIt) {
  TRocSwitch x("X", nullptr), y("Y", nullptr);
  // Long enough to live outside the strings, so that a longer one frees them.
  const std::string handed(40, 'h'), longer(200, 'l');
  TRocVXMIndex index;
  const auto relink = [&index](TRocObject& Object, std::string_view VXMId) {
    index.Remove(Object);
    Object.SetVXMName(VXMId);
    index.Add(Object);
  };
  relink(x, handed);
  relink(y, handed);
  relink(x, longer);
  EXPECT_EQ(index.Find(handed), &y);
  EXPECT_EQ(index.Find(longer), &x);
  // Back under its own id, an object has no entry.
  relink(y, "Y");
  EXPECT_EQ(index.Find(handed), nullptr);
  EXPECT_EQ(index.Find("Y"), nullptr);
  EXPECT_EQ(index.Find(longer), &x);
}

} // namespace
} // namespace trellink
