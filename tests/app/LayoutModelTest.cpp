// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The layout window's models: rows from the controller's changes, statuses
// that move with time, filter, sort, the count line and copying as text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/LayoutModel.h"

namespace trellink {
namespace {

TRocObjectView View(TRocObjectKind Kind, const std::string& Id, const std::string& RocState,
                    uint64_t Version) {
  TRocObjectView view;
  view.Id = Id;
  view.Record.Kind = Kind;
  view.Record.RocState = RocState;
  view.Record.RocReportSeq = Version;
  view.Record.Version = Version;
  return view;
}

TRocLayoutFacts At(uint32_t Tick) {
  TRocLayoutFacts facts;
  facts.NowTick = Tick;
  facts.VXMReportSeq = 100;
  return facts;
}

// Changes as the controller hands them out: newest first.
TRocLayoutChanges Changes(std::vector<TRocObjectView> Objects, bool Reset, uint32_t Tick = 0) {
  TRocLayoutChanges changes;
  changes.Reset = Reset;
  changes.UnknownReset = Reset;
  changes.Objects.assign(Objects.rbegin(), Objects.rend());
  changes.Facts = At(Tick);
  return changes;
}

QStringList Column(const QAbstractItemModel& Model, int Column) {
  QStringList result;
  for (int row = 0; row < Model.rowCount(); ++row)
    result << Model.index(row, Column).data().toString();
  return result;
}

class LayoutModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FModel.Apply(Changes({View(TRocObjectKind::okSwitch, "w1", "straight", 1),
                          View(TRocObjectKind::okSwitch, "W3", "turnout", 2),
                          View(TRocObjectKind::okSignal, "sg1", "red", 3),
                          View(TRocObjectKind::okLoco, "V200", "50", 4),
                          View(TRocObjectKind::okFeedback, "fb1", "true", 5)},
                         true));
    FFilter.setSourceModel(&FModel);
  }

  TLayoutModel FModel;
  TLayoutFilterModel FFilter{{TLayoutModel::lcKind, TLayoutModel::lcId}};
};

TEST_F(LayoutModelTest, RowsShowBothSidesInTheirWords) {
  EXPECT_EQ(Column(FModel, TLayoutModel::lcId), (QStringList{"w1", "W3", "sg1", "V200", "fb1"}));
  EXPECT_EQ(Column(FModel, TLayoutModel::lcKind),
            (QStringList{"switch", "switch", "signal", "locomotive", "feedback sensor"}));
  EXPECT_EQ(
      Column(FModel, TLayoutModel::lcRocrail),
      (QStringList{"straight", "turnout", "red", "50 km/h, forwards, lights off", "occupied"}));
  EXPECT_EQ(Column(FModel, TLayoutModel::lcStatus), (QStringList(5, QStringLiteral("in step"))));
}

TEST_F(LayoutModelTest, ChangesUpdateTheirRowsAndStatusesMoveWithTime) {
  TRocObjectView sent = View(TRocObjectKind::okSwitch, "W3", "turnout", 6);
  sent.Record.VXMSent = "0";
  sent.Record.VXMSentSeq = 6;
  sent.Record.VXMAwaitSeq = 6;
  sent.Record.VXMAwaitTick = 1000;
  FModel.Apply(Changes({sent, View(TRocObjectKind::okSwitch, "w9", "straight", 7)}, false, 1000));
  ASSERT_EQ(FModel.rowCount(), 6);
  EXPECT_EQ(FModel.RowOf("w9"), 5);
  const QModelIndex status = FModel.index(FModel.RowOf("W3"), TLayoutModel::lcStatus);
  EXPECT_EQ(status.data().toString(), "in step");
  EXPECT_EQ(FModel.index(1, TLayoutModel::lcSentToVXM).data().toString(), "0");

  // Nothing changed, but two seconds passed without the simulator's answer.
  FModel.Apply(Changes({}, false, 3001));
  EXPECT_EQ(status.data().toString(), "not confirmed by the simulator");
  EXPECT_EQ(FModel.NotConfirmed(), 1u);

  sent.Record.VXMReportSeq = 8;
  sent.Record.Version = 8;
  FModel.Apply(Changes({sent}, false, 3002));
  EXPECT_EQ(status.data().toString(), "in step");
  EXPECT_EQ(FModel.NotConfirmed(), 0u);
}

// A value reported before the last command is no answer to it, and the row
// must not show it as one (a "not confirmed" row with sent 0, reported 0).
TEST_F(LayoutModelTest, AReportOlderThanTheLastCommandSaysSo) {
  TRocObjectView view = View(TRocObjectKind::okSwitch, "W3", "straight", 6);
  view.Record.VXMReported = "0";
  view.Record.VXMReportSeq = 3;
  view.Record.VXMSent = "0";
  view.Record.VXMSentSeq = view.Record.VXMAwaitSeq = 6;
  view.Record.RocSentSeq = view.Record.RocAwaitSeq = 7;
  FModel.Apply(Changes({view}, false, 1000));
  const int row = FModel.RowOf("W3");
  const auto text = [&](int Column) { return FModel.index(row, Column).data().toString(); };
  EXPECT_EQ(text(TLayoutModel::lcReportedByVXM), "0 (reported before the last command)");
  EXPECT_EQ(text(TLayoutModel::lcRocrail), "straight (reported before the last command)");
  EXPECT_EQ(text(TLayoutModel::lcSentToVXM), "0");

  // Both sides answered.
  view.Record.VXMReportSeq = 8;
  view.Record.RocReportSeq = view.Record.Version = 9;
  FModel.Apply(Changes({view}, false, 1001));
  EXPECT_EQ(text(TLayoutModel::lcReportedByVXM), "0");
  EXPECT_EQ(text(TLayoutModel::lcRocrail), "straight");
}

TEST_F(LayoutModelTest, FilterTakesIdOrKindIgnoringCase) {
  struct TCase {
    const char* Filter;
    QStringList Ids;
  };
  for (const TCase& c : {TCase{"w", {"w1", "W3"}}, TCase{"SIGNAL", {"sg1"}},
                         TCase{"loco", {"V200"}}, TCase{" sensor ", {"fb1"}},
                         TCase{"", {"w1", "W3", "sg1", "V200", "fb1"}}, TCase{"x", {}}}) {
    SCOPED_TRACE(c.Filter);
    FFilter.SetFilterText(QString::fromUtf8(c.Filter));
    EXPECT_EQ(Column(FFilter, TLayoutModel::lcId), c.Ids);
  }
}

TEST_F(LayoutModelTest, ColumnsSortByTextTimeAndStatus) {
  FFilter.sort(TLayoutModel::lcId, Qt::AscendingOrder);
  EXPECT_EQ(Column(FFilter, TLayoutModel::lcId), (QStringList{"fb1", "sg1", "V200", "w1", "W3"}));

  // Times sort as times, not as their text; statuses in their own order.
  TRocObjectView early = View(TRocObjectKind::okSwitch, "w1", "straight", 6);
  early.Record.ChangeTime = 9'000'000;
  TRocObjectView late = View(TRocObjectKind::okSignal, "sg1", "red", 7);
  late.Record.ChangeTime = 90'000'000;
  late.Record.HeldBack = true;
  FModel.Apply(Changes({early, late}, false));
  FFilter.sort(TLayoutModel::lcChanged, Qt::DescendingOrder);
  EXPECT_EQ(Column(FFilter, TLayoutModel::lcId).mid(0, 2), (QStringList{"sg1", "w1"}));
  FFilter.sort(TLayoutModel::lcStatus, Qt::DescendingOrder);
  EXPECT_EQ(Column(FFilter, TLayoutModel::lcId).first(), "sg1");
}

TEST_F(LayoutModelTest, SelectedRowsCopyAsTabSeparatedText) {
  TRocObjectView odd = View(TRocObjectKind::okSwitch, "a\tb", "straight", 6);
  FModel.Apply(Changes({odd}, false));
  FFilter.SetFilterText("switch");
  const QString text = RowsAsText(FFilter, {0, 2});
  const QStringList lines = text.split('\n');
  ASSERT_EQ(lines.size(), 4); // titles, two rows, and the final line end
  EXPECT_EQ(lines[0], "Kind\tId\tRocrail\tSimulator (sent)\tSimulator (reported)\tChanged\tFrom\t"
                      "Status");
  EXPECT_EQ(lines[1], "switch\tw1\tstraight\t\t\t\t\tin step");
  EXPECT_EQ(lines[2], "switch\ta b\tstraight\t\t\t\t\tin step");
  EXPECT_TRUE(lines[3].isEmpty());
}

// In German the states read in German; the cell's tooltip and Copy keep the
// peer's own word, and every cell's tooltip holds its whole text.
TEST_F(LayoutModelTest, StatesShowInTheUsersLanguageWithThePeersWordKept) {
  TRocObjectView loco = View(TRocObjectKind::okLoco, "V200", "50", 6);
  loco.Record.VXMSent = "50";
  loco.Record.VXMSentLights = "1";
  loco.Record.VXMSentSeq = 6;
  TRocObjectView sensor = View(TRocObjectKind::okFeedback, "fb1", "true", 7);
  sensor.Record.VXMReported = "false";
  sensor.Record.VXMReportSeq = 7;
  FModel.Apply(Changes({loco, sensor, View(TRocObjectKind::okSwitch, "w1", "left", 8),
                        View(TRocObjectKind::okSignal, "sg1", "Yellow", 9)},
                       false));
  const test::TLanguageScope german("de_DE", test::GermanLocale());
  EXPECT_EQ(
      Column(FModel, TLayoutModel::lcRocrail),
      (QStringList{"links", "abzweigend", "gelb", "50 km/h, vorwärts, Licht aus", "besetzt"}));
  const QModelIndex w1 = FModel.index(FModel.RowOf("w1"), TLayoutModel::lcRocrail);
  EXPECT_EQ(w1.data(Qt::ToolTipRole).toString(), "links\nBei Rocrail: left");
  const QModelIndex sent = FModel.index(FModel.RowOf("V200"), TLayoutModel::lcSentToVXM);
  EXPECT_EQ(sent.data().toString(), "Geschw. 50, Licht an");
  const QModelIndex reported = FModel.index(FModel.RowOf("fb1"), TLayoutModel::lcReportedByVXM);
  EXPECT_EQ(reported.data().toString(), "frei");
  EXPECT_EQ(reported.data(Qt::ToolTipRole).toString(), "frei\nBeim Simulator: false");
  // A word Trellink does not know stays Rocrail's; the id's tooltip is its text.
  FModel.Apply(Changes({View(TRocObjectKind::okSignal, "sg2", "flashing", 10)}, false));
  EXPECT_EQ(FModel.index(FModel.RowOf("sg2"), TLayoutModel::lcRocrail).data().toString(),
            "flashing");
  EXPECT_EQ(FModel.index(FModel.RowOf("sg2"), TLayoutModel::lcId).data(Qt::ToolTipRole), "sg2");

  const QStringList lines =
      RowsAsText(FModel, {FModel.RowOf("w1"), FModel.RowOf("V200"), FModel.RowOf("fb1")})
          .split('\n');
  ASSERT_EQ(lines.size(), 5);
  EXPECT_EQ(lines[1].split('\t').mid(0, 3).join('|'), "Weiche|w1|left");
  EXPECT_EQ(lines[2].split('\t')[TLayoutModel::lcSentToVXM], "Geschw. 50, Licht 1");
  EXPECT_EQ(lines[3].split('\t').mid(2, 3).join('|'), "true||false");
}

// Every column title has a tooltip, for a title too narrow for its column.
TEST(LayoutHeaderTest, EveryColumnTitleHasATooltip) {
  const TLayoutModel objects;
  const TUnknownIdsModel unknown;
  for (const QAbstractItemModel* model : {static_cast<const QAbstractItemModel*>(&objects),
                                          static_cast<const QAbstractItemModel*>(&unknown)})
    for (int column = 0; column < model->columnCount(); ++column)
      EXPECT_FALSE(model->headerData(column, Qt::Horizontal, Qt::ToolTipRole).toString().isEmpty())
          << model->headerData(column, Qt::Horizontal).toString().toStdString();
}

TEST(LayoutCountLineTest, CountsInBothLanguages) {
  EXPECT_EQ(LayoutCountLine(214, 3, 2),
            "214 objects, 3 not confirmed, 2 unknown ids from the simulator");
  EXPECT_EQ(LayoutCountLine(1, 0, 1), "1 object, 0 not confirmed, 1 unknown id from the simulator");
  const test::TLanguageScope german("de_DE", test::GermanLocale());
  EXPECT_EQ(LayoutCountLine(214, 3, 2),
            "214 Objekte, 3 nicht bestätigt, 2 unbekannte Ids vom Simulator");
}

// What keeps a link from holding names the other link and says what to do,
// in both languages.
TEST(LinkConflictTextTest, NamesTheOtherLinkAndWhatToDo) {
  const TIdLink link{"w3", "sw1"};
  struct TCase {
    TRocLinkConflict Conflict;
    std::optional<TIdLink> Other;
    const char* Text;
  };
  for (const TCase& c : {
           TCase{TRocLinkConflict::lcNone, std::nullopt, ""},
           TCase{TRocLinkConflict::lcRocIdNotInPlan, std::nullopt,
                 "Rocrail's plan holds no object w3: correct the Rocrail id or remove this link"},
           TCase{TRocLinkConflict::lcRocIdLinkedBefore, TIdLink{"w3", "W3"},
                 "an earlier link names w3 as well (with the simulator's W3): remove one of the "
                 "two links"},
           TCase{TRocLinkConflict::lcVXMIdLinkedBefore, TIdLink{"w9", "sw1"},
                 "an earlier link names the simulator's sw1 as well (with Rocrail's w9): remove "
                 "one of the two links"},
           TCase{TRocLinkConflict::lcVXMIdInPlan, std::nullopt,
                 "Rocrail's plan holds sw1 as an object of its own, which keeps that id: link w3 "
                 "to another simulator id or remove this link"},
       }) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(LinkConflictText({link, c.Conflict, c.Other}).toStdString(), c.Text);
  }
  const test::TLanguageScope german("de_DE", test::GermanLocale());
  EXPECT_EQ(LinkConflictText({link, TRocLinkConflict::lcVXMIdInPlan, std::nullopt}).toStdString(),
            "Rocrails Plan enthält sw1 als eigenes Objekt, das diese Id behält: w3 mit einer "
            "anderen Simulator-Id verknüpfen oder diese Verknüpfung entfernen");
  EXPECT_EQ(LinkProblemText({TRocLinkProblem::lpVXMIdLinked, "w9"}, "w3", "W3").toStdString(),
            "W3 des Simulators ist schon mit w9 von Rocrail verknüpft: zuerst diese Verknüpfung "
            "entfernen.");
}

TEST(UnknownIdsModelTest, FollowsTheBoundedListOfTheController) {
  TUnknownIdsModel model;
  TRocLayoutChanges changes;
  changes.UnknownReset = true;
  changes.UnknownIds = {{"b", 100, 2, 0, 2}, {"a", 150, 1, 0, 1}};
  model.Apply(changes);
  EXPECT_EQ(Column(model, TUnknownIdsModel::ucId), (QStringList{"a", "b"}));
  EXPECT_EQ(Column(model, TUnknownIdsModel::ucCount), (QStringList{"1", "2"}));

  // "a" was pushed out by "c"; "b" was heard again.
  changes.UnknownReset = false;
  changes.UnknownIds = {{"b", 200, 3, 0, 4}, {"c", 100, 1, 0, 3}};
  changes.UnknownOldest = 2;
  model.Apply(changes);
  EXPECT_EQ(Column(model, TUnknownIdsModel::ucId), (QStringList{"b", "c"}));
  EXPECT_EQ(Column(model, TUnknownIdsModel::ucEvent), (QStringList{"200", "100"}));
}

} // namespace
} // namespace trellink
