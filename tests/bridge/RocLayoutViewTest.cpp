// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The layout view on its own: the status rules and the bounded list of ids
// the plan does not hold.
#include "bridge/RocLayoutView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace trellink {
namespace {

struct TStatusCase {
  const char* Name;
  TRocObjectRecord Record;
  TRocLayoutFacts Facts;
  TRocObjectStatus Expected;
};

void PrintTo(const TStatusCase& Case, std::ostream* Out) {
  *Out << Case.Name;
}

TRocObjectRecord Record(TRocObjectKind Kind) {
  TRocObjectRecord record;
  record.Kind = Kind;
  return record;
}

// A switch set in the simulator at tick 1000 (sequence 5), never reported.
TRocObjectRecord SentToVXM(TRocObjectKind Kind = TRocObjectKind::okSwitch) {
  TRocObjectRecord record = Record(Kind);
  record.VXMSentSeq = 5;
  record.VXMSentTick = 1000;
  return record;
}

TRocObjectRecord SentToRoc() {
  TRocObjectRecord record = Record(TRocObjectKind::okFeedback);
  record.RocSentSeq = 5;
  record.RocSentTick = 1000;
  return record;
}

TRocObjectRecord With(TRocObjectRecord Record, void (*Change)(TRocObjectRecord&)) {
  Change(Record);
  return Record;
}

TRocLayoutFacts At(uint32_t Tick, uint64_t VXMReportSeq = 9, bool PowerOn = true) {
  TRocLayoutFacts facts;
  facts.NowTick = Tick;
  facts.VXMReportSeq = VXMReportSeq;
  facts.PowerOn = PowerOn;
  return facts;
}

TRocObjectRecord Loco(const char* Speed) {
  TRocObjectRecord record = Record(TRocObjectKind::okLoco);
  record.RocState = Speed;
  return record;
}

using S = TRocObjectStatus;

class RocObjectStatusTest : public testing::TestWithParam<TStatusCase> {};

TEST_P(RocObjectStatusTest, FollowsTheRecord) {
  EXPECT_EQ(RocObjectStatus(GetParam().Record, GetParam().Facts), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RocObjectStatusTest,
    testing::Values(
        TStatusCase{"TwoSecondsAreStillInStep", SentToVXM(), At(3000), S::osInStep},
        TStatusCase{"MoreAreNotConfirmed", SentToVXM(), At(3001), S::osNotConfirmedByVXM},
        TStatusCase{"SignalsLikeSwitches", SentToVXM(TRocObjectKind::okSignal), At(3001),
                    S::osNotConfirmedByVXM},
        TStatusCase{"NoReportOfOthersSince", SentToVXM(), At(9000, 5), S::osInStep},
        TStatusCase{"ReportedSince",
                    With(SentToVXM(), [](TRocObjectRecord& R) { R.VXMReportSeq = 6; }), At(9000),
                    S::osInStep},
        TStatusCase{"AcrossTheTickWrap",
                    With(SentToVXM(), [](TRocObjectRecord& R) { R.VXMSentTick = 0xFFFFFF00u; }),
                    At(0x800), S::osNotConfirmedByVXM},
        TStatusCase{"HeldBackComesFirst",
                    With(SentToVXM(), [](TRocObjectRecord& R) { R.HeldBack = true; }), At(9000),
                    S::osHeldBack},
        TStatusCase{"RocrailSilent", SentToRoc(), At(3001, 0), S::osNotConfirmedByRoc},
        TStatusCase{"RocrailAnswered",
                    With(SentToRoc(), [](TRocObjectRecord& R) { R.RocReportSeq = 7; }), At(9000),
                    S::osInStep},
        TStatusCase{"MovingWithoutPower", Loco("12.5"), At(0, 0, false), S::osPowerOff},
        TStatusCase{"StandingWithoutPower", Loco("0.0"), At(0, 0, false), S::osInStep},
        TStatusCase{"MovingWithPower", Loco("12.5"), At(0), S::osInStep}),
    [](const testing::TestParamInfo<TStatusCase>& Info) { return std::string(Info.param.Name); });

TEST(RocLayoutViewTest, UnknownIdsKeepTheMostRecentlyHeard) {
  TRocLayoutView view;
  TVXMEvent event;
  event.ID = VXMEventSwitch;
  for (size_t i = 0; i < RocMaxUnknownIds; ++i)
    view.UnknownReported("u" + std::to_string(i), event);
  const TRocLayoutChanges full = view.Changes(0);
  ASSERT_EQ(full.UnknownIds.size(), RocMaxUnknownIds);
  EXPECT_TRUE(full.UnknownReset);

  // u0 heard again moves to the front, so u1 is the one pushed out.
  view.UnknownReported("u0", event);
  view.UnknownReported("new", event);
  const TRocLayoutChanges since = view.Changes(full.Version);
  EXPECT_FALSE(since.UnknownReset);
  ASSERT_EQ(since.UnknownIds.size(), 2u);
  EXPECT_EQ(since.UnknownIds[0].Id, "new");
  EXPECT_EQ(since.UnknownIds[1].Id, "u0");
  EXPECT_EQ(since.UnknownIds[1].Count, 2u);
  // A reader drops the rows older than the oldest kept: u1 alone.
  const auto version = [&](const std::string& Id) {
    return std::find_if(full.UnknownIds.begin(), full.UnknownIds.end(),
                        [&](const TRocUnknownId& Item) { return Item.Id == Id; })
        ->Version;
  };
  EXPECT_LT(version("u1"), since.UnknownOldest);
  EXPECT_EQ(version("u2"), since.UnknownOldest);
  EXPECT_EQ(view.Summary(0).UnknownIds, RocMaxUnknownIds);
}

} // namespace
} // namespace trellink
