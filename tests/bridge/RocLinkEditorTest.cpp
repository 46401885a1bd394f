// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Links made as a user makes them: the checks that keep a link that could
// not hold from being made, a link that replaces the Rocrail id's links so
// far, the candidates offered from either side, what keeps a link from
// holding, and the markup a user may paste into the settings file.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "bridge/RocLinkEditor.h"
#include "foundation/Utils.XML.h"

namespace trellink {
namespace {

class RocLinkEditorTest : public testing::Test {
 protected:
  // w3 and sw1 are switches of the plan, sg2 a signal.
  std::set<std::string, std::less<>> FPlan{"w3", "sw1", "sg2"};
  TIdLinkSettings FLinks;
  TRocLinkEditor FEditor{&FLinks, [this](std::string_view Id) { return FPlan.contains(Id); }};
};

TEST_F(RocLinkEditorTest, ChecksEveryLinkAskedFor) {
  FLinks.SetLinks({{"sw1", "SW1"}});
  struct TCase {
    const char* Roc;
    const char* VXM;
    TRocLinkProblem Problem;
    const char* Other = "";
  };
  for (const TCase& c : {
           TCase{"sg2", "SG2", TRocLinkProblem::lpNone},
           TCase{"sg2", "", TRocLinkProblem::lpEmptyId},
           TCase{"", "SG2", TRocLinkProblem::lpEmptyId},
           TCase{"sg2", "SG;2", TRocLinkProblem::lpBadCharacter},
           TCase{"sg2", "SG2\n", TRocLinkProblem::lpBadCharacter},
           TCase{"sg2", "S\rG2", TRocLinkProblem::lpBadCharacter},
           TCase{"sg2", "sg2", TRocLinkProblem::lpSameId},
           TCase{"sg9", "SG9", TRocLinkProblem::lpRocIdNotInPlan},
           // Another Rocrail switch of the plan keeps its own id.
           TCase{"w3", "sw1", TRocLinkProblem::lpVXMIdInPlan},
           TCase{"w3", "SW1", TRocLinkProblem::lpVXMIdLinked, "sw1"},
           TCase{"sw1", "SW1", TRocLinkProblem::lpExists},
       }) {
    SCOPED_TRACE(std::string(c.Roc) + " to " + c.VXM);
    const TRocLinkCheck check = FEditor.Check(c.Roc, c.VXM);
    EXPECT_EQ(check.Problem, c.Problem);
    EXPECT_EQ(check.Other, c.Other);
    // Nothing that fails the check is made.
    const std::vector<TIdLink> before = FLinks.Links();
    FEditor.Link(c.Roc, c.VXM);
    if (c.Problem != TRocLinkProblem::lpNone) {
      EXPECT_EQ(FLinks.Links(), before);
    }
    FLinks.SetLinks(before);
  }
}

TEST_F(RocLinkEditorTest, ALinkMadeReplacesTheLinksOfItsRocrailIdSoThatItHolds) {
  // w3 linked to another switch of the plan: the link cannot hold, and one
  // added after it might not either. And two links for sg2.
  FLinks.SetLinks({{"w3", "sw1"}, {"sg2", "SG2"}, {"sg2", "SG 2"}});
  std::vector<TRocLinkState> states = FEditor.States();
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0].Conflict, TRocLinkConflict::lcVXMIdInPlan);
  EXPECT_EQ(states[1].Conflict, TRocLinkConflict::lcNone);
  EXPECT_EQ(states[2].Conflict, TRocLinkConflict::lcRocIdLinkedBefore);
  ASSERT_TRUE(states[2].Other);
  EXPECT_EQ(*states[2].Other, (TIdLink{"sg2", "SG2"}));

  EXPECT_TRUE(FEditor.Link("w3", "W3"));
  EXPECT_EQ(FLinks.Links(), (std::vector<TIdLink>{{"sg2", "SG2"}, {"sg2", "SG 2"}, {"w3", "W3"}}));
  // The one that did not hold is made the only one of sg2.
  EXPECT_TRUE(FEditor.Link("sg2", "SG 2"));
  EXPECT_EQ(FLinks.Links(), (std::vector<TIdLink>{{"w3", "W3"}, {"sg2", "SG 2"}}));
  for (const TRocLinkState& state : FEditor.States())
    EXPECT_EQ(state.Conflict, TRocLinkConflict::lcNone) << state.Link.Rocrail;

  // Removing by index and by Rocrail id.
  FEditor.RemoveAt(1);
  EXPECT_EQ(FLinks.Links(), (std::vector<TIdLink>{{"w3", "W3"}}));
  EXPECT_TRUE(FEditor.HasLinks("w3"));
  FEditor.RemoveLinksOf("w3");
  EXPECT_TRUE(FLinks.Links().empty());
}

// A link that cannot hold (its Rocrail object is gone from the plan) keeps
// no simulator id from another object: the new link takes its place, so
// that it does not take the id back the day its object returns. One that
// holds keeps its id.
TEST_F(RocLinkEditorTest, OnlyALinkThatHoldsKeepsItsSimulatorId) {
  FLinks.SetLinks({{"ghost", "W3"}, {"sg2", "SG2"}});
  EXPECT_TRUE(FEditor.Check("w3", "W3"));
  const std::vector<TRocUnknownReport> unknown{{"W3", VXMEventSwitch}};
  const std::vector<TRocLinkCandidate> objects{{"w3", TRocObjectKind::okSwitch, true, false}};
  EXPECT_EQ(FEditor.RocCandidates("W3", VXMEventSwitch, objects, 5),
            std::vector<std::string>{"w3"});
  EXPECT_EQ(FEditor.CaseLinks(unknown, objects), (std::vector<TIdLink>{{"w3", "W3"}}));
  EXPECT_TRUE(FEditor.Link("w3", "W3"));
  EXPECT_EQ(FLinks.Links(), (std::vector<TIdLink>{{"sg2", "SG2"}, {"w3", "W3"}}));

  const TRocLinkCheck held = FEditor.Check("sw1", "SG2");
  EXPECT_EQ(held.Problem, TRocLinkProblem::lpVXMIdLinked);
  EXPECT_EQ(held.Other, "sg2");
}

TEST_F(RocLinkEditorTest, OffersTheSimulatorsIdsForARocrailObjectNearMatchesFirst) {
  FLinks.SetLinks({{"sw1", "Q7"}});
  const std::vector<TRocUnknownReport> unknown = {{"zz", VXMEventSwitch}, {"W03", VXMEventSwitch},
                                                  {"W3", VXMEventSwitch}, {"SG2", VXMEventSignal},
                                                  {"Q7", VXMEventSwitch}, {"W3", VXMEventSwitch},
                                                  {"w3", VXMEventSwitch}};
  // No signal's id for a switch, none linked already, none of the plan's.
  EXPECT_EQ(FEditor.VXMCandidates("w3", TRocObjectKind::okSwitch, unknown, 12),
            (std::vector<std::string>{"W3", "W03", "zz"}));
  EXPECT_EQ(FEditor.VXMCandidates("w3", TRocObjectKind::okSwitch, unknown, 1),
            (std::vector<std::string>{"W3"}));
  EXPECT_EQ(FEditor.VXMCandidates("sg2", TRocObjectKind::okSignal, unknown, 12),
            (std::vector<std::string>{"SG2"}));

  // And the other way, with the same checks.
  const std::vector<TRocLinkCandidate> objects = {{"w3", TRocObjectKind::okSwitch, true, false},
                                                  {"sw1", TRocObjectKind::okSwitch, false, false}};
  // Q7 is sw1's already.
  EXPECT_TRUE(FEditor.RocCandidates("Q7", VXMEventSwitch, objects, 12).empty());
  EXPECT_EQ(FEditor.RocCandidates("W3", VXMEventSwitch, objects, 12),
            (std::vector<std::string>{"w3", "sw1"}));
}

TEST(RocIdLinkMarkup, EscapesTheIdsSoThatThePastedMarkupReadsBack) {
  const TIdLink link{"s\"1", "a<&>'b"};
  const std::string markup = RocIdLinkMarkup(link);
  EXPECT_EQ(markup.find("rocrail=\"s\"1\""), std::string::npos) << markup;
  EXPECT_NE(markup.find("s&quot;1"), std::string::npos) << markup;
  TXMLDocument document;
  document.LoadFromXML(markup);
  EXPECT_EQ(GetAttributeString(document.DocumentElement(), "rocrail", ""), link.Rocrail);
  EXPECT_EQ(GetAttributeString(document.DocumentElement(), "simulator", ""), link.Simulator);
  EXPECT_EQ(RocIdLinkMarkup({"w3", "W3"}), "<id_link rocrail=\"w3\" simulator=\"W3\"/>");
}

} // namespace
} // namespace trellink
