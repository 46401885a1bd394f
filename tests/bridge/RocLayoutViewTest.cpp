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
  record.VXMAwaitSeq = 5;
  record.VXMAwaitTick = 1000;
  return record;
}

TRocObjectRecord SentToRoc() {
  TRocObjectRecord record = Record(TRocObjectKind::okFeedback);
  record.RocSentSeq = 5;
  record.RocAwaitSeq = 5;
  record.RocAwaitTick = 1000;
  return record;
}

TRocObjectRecord With(TRocObjectRecord Record, void (*Change)(TRocObjectRecord&)) {
  Change(Record);
  return Record;
}

TRocLayoutFacts At(uint32_t Tick, uint64_t VXMReportSeq = 9,
                   TRocTrackPower Power = TRocTrackPower::tpOn) {
  TRocLayoutFacts facts;
  facts.NowTick = Tick;
  facts.VXMReportSeq = VXMReportSeq;
  facts.Power = Power;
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
                    With(SentToVXM(), [](TRocObjectRecord& R) { R.VXMAwaitTick = 0xFFFFFF00u; }),
                    At(0x800), S::osNotConfirmedByVXM},
        TStatusCase{"HeldBackComesFirst",
                    With(SentToVXM(), [](TRocObjectRecord& R) { R.HeldBack = true; }), At(9000),
                    S::osHeldBack},
        TStatusCase{"RocrailSilent", SentToRoc(), At(3001, 0), S::osNotConfirmedByRoc},
        TStatusCase{"RocrailAnswered",
                    With(SentToRoc(), [](TRocObjectRecord& R) { R.RocReportSeq = 7; }), At(9000),
                    S::osInStep},
        // Rocrail said it dropped the command: no waiting for the time-out.
        TStatusCase{"RocrailReadOnly",
                    With(SentToRoc(), [](TRocObjectRecord& R) { R.RocReadOnly = true; }),
                    At(1001, 0), S::osNotConfirmedByRoc},
        TStatusCase{"MovingWithoutPower", Loco("12.5"), At(0, 0, TRocTrackPower::tpOff),
                    S::osPowerOff},
        TStatusCase{"StandingWithoutPower", Loco("0.0"), At(0, 0, TRocTrackPower::tpOff),
                    S::osInStep},
        TStatusCase{"MovingWithPower", Loco("12.5"), At(0), S::osInStep},
        // Not connected, or not reported yet: no power status at all.
        TStatusCase{"MovingWhilePowerUnknown", Loco("12.5"), At(0, 0, TRocTrackPower::tpUnknown),
                    S::osInStep}),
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

  // u0 heard again moves to the front, so u1 is the one pushed out. The
  // summary's digest follows the set, not the count: an id heard again
  // leaves it, a new one in the place of another changes it.
  const uint64_t digest = view.Summary(0).UnknownDigest;
  view.UnknownReported("u0", event);
  EXPECT_EQ(view.Summary(0).UnknownDigest, digest);
  view.UnknownReported("new", event);
  EXPECT_NE(view.Summary(0).UnknownDigest, digest);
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

// A simulator that sends megabyte ids must not make the list hold gigabytes,
// nor every reader's copy of it.
TEST(RocLayoutViewTest, UnknownIdsAreBoundedInBytes) {
  TRocLayoutView view;
  TVXMEvent event;
  event.ID = VXMEventSwitch;
  constexpr size_t Long = 4096;
  for (size_t i = 0; i < RocMaxUnknownIds; ++i)
    view.UnknownReported(std::to_string(i) + "-" + std::string(Long, 'x'), event);
  const TRocLayoutChanges changes = view.Changes(0);
  ASSERT_EQ(changes.UnknownIds.size(), RocMaxUnknownIds);
  size_t bytes = 0;
  for (const TRocUnknownId& item : changes.UnknownIds)
    bytes += item.Id.size();
  EXPECT_LE(bytes, RocMaxUnknownIds * (RocMaxUnknownIdBytes + 3 + RocCutIdMark.size()));

  // The cut keeps the beginning, marked; the same long id again is the same
  // row, and an id up to the bound stays whole.
  const std::string first = "0-" + std::string(Long, 'x');
  const std::string& cut = changes.UnknownIds.back().Id;
  EXPECT_EQ(cut, first.substr(0, RocMaxUnknownIdBytes) + std::string(RocCutIdMark));
  view.UnknownReported(first, event);
  const std::string whole(RocMaxUnknownIdBytes, 'w');
  view.UnknownReported(whole, event);
  const TRocLayoutChanges since = view.Changes(changes.Version);
  ASSERT_EQ(since.UnknownIds.size(), 2u);
  EXPECT_EQ(since.UnknownIds[0].Id, whole);
  EXPECT_EQ(since.UnknownIds[1].Id, cut);
  EXPECT_EQ(since.UnknownIds[1].Count, 2u);
}

TEST(RocLayoutViewTest, ACutIdEndsAtTheEndOfACharacter) {
  // "ä" is two bytes: the bound falls inside the one after the padding.
  const std::string padding(RocMaxUnknownIdBytes - 1, 'p');
  const std::string id = padding + "\xC3\xA4" + "tail";
  EXPECT_EQ(RocUnknownIdText(id), padding + "\xC3\xA4" + std::string(RocCutIdMark));
  EXPECT_EQ(RocUnknownIdText("w1"), "w1");
}

} // namespace
} // namespace trellink
