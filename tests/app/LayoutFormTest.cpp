// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The layout window against a connected controller and the fake peers: it
// does nothing while hidden, catches up when shown, and keeps up with a flood
// on both reader threads while it refreshes (run under ThreadSanitizer). And
// its look: a selection that shows without the focus, a status column that
// stays in view.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QAccessible>
#include <QAction>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyleOption>
#include <QTableView>
#include <QTableWidget>

#include "AccessibilityCheck.h"
#include "app/AccessibleWindow.h"
#include "app/LayoutFrm.h"
#include "app/LayoutModel.h"
#include "bridge/RocControl.h"
#include "foundation/MainThread.h"
#include "settings/AppSettings.h"
#include "tests/fakes/FakeRocrailServer.h"
#include "tests/fakes/FakeSimulator.h"

namespace trellink {
namespace {

using namespace std::chrono_literals;

// Counts what the controller has handled.
class TCounter : public TObject {
 public:
  void RocMessage(TObject*, IXMLNode) { ++Roc; }
  void VXMEvent(TObject*, const TVXMEvent&) { ++VXM; }
  std::atomic<size_t> Roc{0};
  std::atomic<size_t> VXM{0};
};

class LayoutFormTest : public testing::Test {
 protected:
  void SetUp() override {
    FSettings.SetAutoConnect(false);
    FSettings.SetRocHost("127.0.0.1");
    FSettings.SetRocPort(FRoc.Port());
    FSettings.SetVXMHost("127.0.0.1");
    FSettings.SetVXMCommandPort(FVXM.CommandPort());
    FSettings.SetVXMEventPort(FVXM.EventPort());
    FVXM.SetRecording(false);
    FControl = std::make_unique<TRocControl>(&FSettings);
    FControl->SetOnRocMessage(TRocMessageFunc::Bind<&TCounter::RocMessage>(&FCounter));
    FControl->SetOnVXMEvent(TVXMEventFunc::Bind<&TCounter::VXMEvent>(&FCounter));
    FControl->Connect(true);
    ASSERT_EQ(FControl->ConnectionState(), TRocConnectionState::csConnected);
    ASSERT_TRUE(FRoc.WaitForReceived(1));
  }

  void TearDown() override {
    FForm.reset();
    FControl.reset();
    MainThread::ProcessQueued();
  }

  // Answers the plan request with Switches switches and waits until it has
  // been carried out.
  void SendPlan(int Switches) {
    std::string plan = "<plan><swlist>";
    for (int i = 0; i < Switches; ++i)
      plan += "<sw id=\"sw" + std::to_string(i) + "\" state=\"straight\"/>";
    plan += "</swlist></plan>";
    const size_t before = FCounter.Roc;
    FRoc.SendPlanAnswer(plan);
    ASSERT_TRUE(RunUntil([&] { return FCounter.Roc >= before + 3; }));
  }

  // Serves the main thread, Qt's timers included, until Done or a time-out.
  static bool RunUntil(const std::function<bool()>& Done, std::chrono::milliseconds Timeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    while (!Done() && std::chrono::steady_clock::now() < deadline) {
      MainThread::ProcessQueued();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      std::this_thread::sleep_for(5ms);
    }
    return Done();
  }

  TFakeRocrailServer FRoc;
  TFakeSimulator FVXM;
  TGeneralSettings FSettings;
  TCounter FCounter;
  std::unique_ptr<TRocControl> FControl;
  std::unique_ptr<TLayoutForm> FForm = std::make_unique<TLayoutForm>();
};

TEST_F(LayoutFormTest, AHiddenWindowDoesNothingAndCatchesUpWhenShown) {
  FForm->SetRocControl(FControl.get());
  SendPlan(20);
  RunUntil([] { return false; }, 300ms);
  EXPECT_EQ(FForm->RefreshCount(), 0u);
  EXPECT_EQ(FForm->Model()->rowCount(), 0);

  FForm->show();
  EXPECT_EQ(FForm->Model()->rowCount(), 20);
  EXPECT_EQ(FForm->CountText().toStdString(),
            "20 objects, 0 not confirmed, 0 unknown ids from the simulator");
  // Shown, it looks again on its timer; hidden, it stops.
  const uint64_t shown = FForm->RefreshCount();
  ASSERT_TRUE(RunUntil([&] { return FForm->RefreshCount() > shown; }));
  FForm->hide();
  const uint64_t hidden = FForm->RefreshCount();
  RunUntil([] { return false; }, 300ms);
  EXPECT_EQ(FForm->RefreshCount(), hidden);

  // The filter box and copying work on what is shown.
  FForm->SetFilterText("sw1");
  EXPECT_EQ(FForm->ObjectsFilter()->rowCount(), 11); // sw1, sw10 to sw19
  FForm->ObjectsView()->selectRow(0);
  EXPECT_TRUE(FForm->SelectedRowsAsText().startsWith("Kind\tId\t"));
}

// The count line is said again whenever it changes (objects come, statuses
// change): the events a screen reader gets, as the window sends them to Qt.
TEST_F(LayoutFormTest, TheCountLineIsAnnouncedWhenItChanges) {
  struct TAnnounced {
    QAccessible::Event Type;
    QString Text;
  };
  std::vector<TAnnounced> announced;
  SetAccessibleEventHook([&](QAccessibleEvent* Event) {
    if (!qobject_cast<QLabel*>(Event->object()))
      return;
    announced.push_back(
        {Event->type(), Event->type() == QAccessible::ValueChanged
                            ? static_cast<QAccessibleValueChangeEvent*>(Event)->value().toString()
                            : static_cast<QLabel*>(Event->object())->text()});
  });
  FForm->SetRocControl(FControl.get());
  FForm->show();
  SendPlan(2);
  ASSERT_TRUE(RunUntil([&] { return FForm->Model()->rowCount() == 2; }));
  SetAccessibleEventHook(nullptr);
  const QString count = FForm->CountText();
  ASSERT_TRUE(count.startsWith("2 objects")) << count.toStdString();
  for (const QAccessible::Event type : {QAccessible::NameChanged, QAccessible::ValueChanged})
    EXPECT_TRUE(std::any_of(announced.begin(), announced.end(), [&](const TAnnounced& Item) {
      return Item.Type == type && Item.Text == count;
    })) << type;
}

TEST_F(LayoutFormTest, KeepsUpWithAFloodOnBothReaderThreads) {
  constexpr int Switches = 200;
  constexpr int Messages = 2000;
  constexpr int Events = 600;
  FForm->SetRocControl(FControl.get());
  FForm->show();
  SendPlan(Switches);

  const size_t rocBefore = FCounter.Roc;
  const size_t vxmBefore = FCounter.VXM;
  std::atomic<bool> failed{false};
  std::thread rocrail([&] {
    try {
      std::vector<std::string> batch;
      for (int i = 0; i < Messages; ++i) {
        batch.push_back("<sw id=\"sw" + std::to_string(i % Switches) + "\" state=\"" +
                        ((i / Switches) % 2 ? "straight" : "turnout") + "\"/>");
        if (batch.size() == 50) {
          FRoc.SendMessages(batch);
          batch.clear();
        }
      }
    } catch (...) {
      failed = true;
    }
  });
  std::thread simulator([&] {
    for (int i = 0; i < Events; ++i)
      if (!FVXM.SendEvent((i % 2 ? "100;sw" : "100;ghost") + std::to_string(i % Switches) + ";1"))
        failed = true;
  });
  const bool done = RunUntil([&] {
    return failed || (FCounter.Roc >= rocBefore + Messages && FCounter.VXM >= vxmBefore + Events);
  });
  rocrail.join();
  simulator.join();
  ASSERT_FALSE(failed);
  ASSERT_TRUE(done);

  FForm->Refresh();
  EXPECT_EQ(FForm->Model()->rowCount(), Switches);
  EXPECT_EQ(FForm->UnknownModel()->rowCount(), Switches / 2); // ghost0, ghost2, ...
  const int row = FForm->Model()->RowOf("sw0");
  ASSERT_GE(row, 0);
  // Rocrail's last word on sw0, from the tenth pass.
  EXPECT_EQ(FForm->Model()->index(row, TLayoutModel::lcRocrail).data().toString(), "straight");
}

TEST_F(LayoutFormTest, LinksMadeInTheWindowTakeEffectAtOnceAndSurviveARestart) {
  TAppSettings settings;
  FControl->SetIdLinkSettings(settings.IdLinks());
  FForm->SetIdLinkSettings(settings.IdLinks());
  FForm->SetRocControl(FControl.get());
  FForm->show();
  FVXM.SetRecording(true);
  const size_t before = FCounter.Roc;
  FRoc.SendPlanAnswer("<plan><swlist><sw id=\"W3\" state=\"straight\"/>"
                      "<sw id=\"W03\" state=\"straight\"/><sw id=\"sw1\" state=\"straight\"/>"
                      "</swlist><sglist><sg id=\"w3x\"/></sglist></plan>");
  ASSERT_TRUE(RunUntil([&] { return FCounter.Roc >= before + 3; }));
  // The simulator knows W3 as w3: it reports others, and w3.
  ASSERT_TRUE(FVXM.SendEvent("100;sw1;1"));
  ASSERT_TRUE(FVXM.SendEvent("100;w3;0"));
  TUnknownIdsModel& unknown = *FForm->UnknownModel();
  ASSERT_TRUE(
      RunUntil([&] { return unknown.rowCount() == 1 && !unknown.SuggestionFor("w3").empty(); }));
  EXPECT_EQ(unknown.index(0, TUnknownIdsModel::ucSuggestion).data().toString().toStdString(),
            "probably W3");
  // Switches first, nearest first; no signal for a switch report.
  EXPECT_EQ(FForm->LinkCandidates("w3"), (std::vector<std::string>{"W3", "W03", "sw1"}));

  QString asked;
  FForm->SetConfirm([&](const QString& Text) {
    asked = Text;
    return false;
  });
  EXPECT_EQ(FForm->LinkAllCaseMatches(), 0);
  EXPECT_TRUE(asked.contains("Rocrail's W3 with the simulator's w3")) << asked.toStdString();
  EXPECT_TRUE(settings.IdLinks()->Links().empty());
  FForm->SetConfirm([](const QString&) { return true; });
  EXPECT_EQ(FForm->LinkAllCaseMatches(), 1);
  EXPECT_EQ(settings.IdLinks()->Links(), (std::vector<TIdLink>{{"W3", "w3"}}));

  // Without a reconnect: the simulator gets W3's state under w3, the row
  // shows both ids, and w3 is no longer unknown.
  ASSERT_TRUE(RunUntil([&] {
    const int row = FForm->Model()->RowOf("W3");
    return unknown.rowCount() == 0 && row >= 0 &&
           FForm->Model()->index(row, TLayoutModel::lcId).data().toString() == "W3 (simulator: w3)";
  }));
  EXPECT_EQ(FVXM.Commands().back(), "305;w3;1");
  ASSERT_EQ(FForm->LinksView()->rowCount(), 1);
  EXPECT_EQ(FForm->LinksView()->item(0, 1)->text().toStdString(), "w3");
  EXPECT_TRUE(FForm->LinksView()->item(0, 2)->text().isEmpty());

  // A second link for W3 in the file is shown as a conflict, naming the
  // other; one made in the window replaces both, so that it holds.
  settings.IdLinks()->Add({{"W3", "W 3"}});
  ASSERT_EQ(FForm->LinksView()->rowCount(), 2);
  EXPECT_EQ(FForm->LinksView()->item(1, 2)->text().toStdString(),
            "an earlier link names W3 as well (with the simulator's w3): remove one of the two "
            "links");
  std::stringstream file;
  settings.SaveToStream(file);
  EXPECT_EQ(FForm->LinkIds("W03", "w3").toStdString(),
            "The simulator's w3 is linked to Rocrail's W3 already: remove that link first.");
  EXPECT_TRUE(FForm->LinkIds("W3", "W 3").isEmpty());
  EXPECT_EQ(settings.IdLinks()->Links(), (std::vector<TIdLink>{{"W3", "W 3"}}));
  FForm->RemoveLinksOf("W3");
  EXPECT_EQ(FForm->LinksView()->rowCount(), 0);

  // What was saved brings the links back after a restart.
  TAppSettings restarted;
  restarted.LoadFromStream(file);
  EXPECT_EQ(restarted.IdLinks()->Links(), (std::vector<TIdLink>{{"W3", "w3"}, {"W3", "W 3"}}));
  FForm->SetIdLinkSettings(nullptr);
  FControl->SetIdLinkSettings(nullptr);
}

// Remove link acts on the selected link only, and the object's row then
// shows nothing the simulator said under the id it was linked to.
TEST_F(LayoutFormTest, RemovingALinkNeedsASelectionAndForgetsTheLinkedIdsReport) {
  TAppSettings settings;
  settings.IdLinks()->SetLinks({{"W3", "w3"}});
  FControl->SetIdLinkSettings(settings.IdLinks());
  FForm->SetIdLinkSettings(settings.IdLinks());
  FForm->SetRocControl(FControl.get());
  FForm->show();
  const size_t before = FCounter.Roc;
  FRoc.SendPlanAnswer("<plan><swlist><sw id=\"W3\" state=\"straight\"/></swlist></plan>");
  ASSERT_TRUE(RunUntil([&] { return FCounter.Roc >= before + 3; }));
  ASSERT_TRUE(FVXM.SendEvent("100;w3;1"));
  TLayoutModel& model = *FForm->Model();
  const auto reported = [&] {
    const int row = model.RowOf("W3");
    return row < 0 ? QStringLiteral("-")
                   : model.index(row, TLayoutModel::lcReportedByVXM).data().toString();
  };
  ASSERT_TRUE(RunUntil([&] { return reported() == "1"; })) << reported().toStdString();

  auto* remove = FForm->findChild<QPushButton*>(QStringLiteral("RemoveLinkButton"));
  ASSERT_NE(remove, nullptr);
  ASSERT_EQ(FForm->LinksView()->rowCount(), 1);
  EXPECT_FALSE(remove->isEnabled());
  FForm->LinksView()->selectRow(0);
  ASSERT_TRUE(remove->isEnabled());
  remove->click();
  EXPECT_TRUE(settings.IdLinks()->Links().empty());
  EXPECT_FALSE(remove->isEnabled());
  ASSERT_TRUE(RunUntil([&] {
    const int row = model.RowOf("W3");
    return row >= 0 && model.index(row, TLayoutModel::lcId).data().toString() == "W3";
  }));
  EXPECT_EQ(reported(), QString());
  FForm->SetIdLinkSettings(nullptr);
  FControl->SetIdLinkSettings(nullptr);
}

// Before Rocrail's plan has come, no link can be judged: none is said to
// fail (nor to be removed).
TEST(LayoutFormLinks, BeforeAnyPlanNoLinkIsSaidToFail) {
  TAppSettings settings;
  settings.IdLinks()->SetLinks({{"w3", "W3"}});
  TLayoutForm form;
  form.SetIdLinkSettings(settings.IdLinks());
  ASSERT_EQ(form.LinksView()->rowCount(), 1);
  EXPECT_EQ(form.LinksView()->item(0, 2)->text().toStdString(),
            "not checked yet: no plan from Rocrail");
  form.SetIdLinkSettings(nullptr);
}

// With rows in every table, Tab still goes from control to control, round
// the whole window, and reaches every button: a table keeps it for its cells
// no more.
TEST_F(LayoutFormTest, TabLeavesEveryTableAndReachesEveryButton) {
  TAppSettings settings;
  settings.IdLinks()->SetLinks({{"w3", "W3"}});
  FControl->SetIdLinkSettings(settings.IdLinks());
  FForm->SetIdLinkSettings(settings.IdLinks());
  FForm->SetRocControl(FControl.get());
  test::ShowActive(FForm.get());
  const size_t before = FCounter.Roc;
  FRoc.SendPlanAnswer("<plan><swlist><sw id=\"w3\" state=\"straight\"/>"
                      "<sw id=\"w4\" state=\"straight\"/></swlist></plan>");
  ASSERT_TRUE(RunUntil([&] { return FCounter.Roc >= before + 3; }));
  ASSERT_TRUE(FVXM.SendEvent("100;X9;1"));
  ASSERT_TRUE(RunUntil(
      [&] { return FForm->Model()->rowCount() == 2 && FForm->UnknownModel()->rowCount() == 1; },
      10s));
  FForm->ObjectsView()->setCurrentIndex(FForm->ObjectsFilter()->index(0, 0));
  EXPECT_EQ(test::TabProblems(FForm.get()), std::vector<std::string>());
  const std::vector<QWidget*> cycle = test::TabCycle(FForm.get());
  for (QWidget* table : std::initializer_list<QWidget*>{FForm->ObjectsView(), FForm->LinksView()})
    EXPECT_EQ(std::count(cycle.begin(), cycle.end(), table), 1) << test::Describe(table);
  FForm->SetIdLinkSettings(nullptr);
  FControl->SetIdLinkSettings(nullptr);
}

// The rows may change while the dialog asks for the simulator's id (a new
// plan comes): the link is made for the object the user chose, or not at
// all, never for another that took its row.
TEST_F(LayoutFormTest, TheObjectChosenIsTheOneLinkedThoughTheRowsChangeMeanwhile) {
  TAppSettings settings;
  FControl->SetIdLinkSettings(settings.IdLinks());
  FForm->SetIdLinkSettings(settings.IdLinks());
  FForm->SetRocControl(FControl.get());
  FForm->show();
  size_t before = FCounter.Roc;
  FRoc.SendPlanAnswer("<plan><sglist><sg id=\"sg2\" state=\"red\"/></sglist></plan>");
  ASSERT_TRUE(RunUntil([&] { return FCounter.Roc >= before + 3; }));
  ASSERT_TRUE(RunUntil([&] { return FForm->Model()->RowOf("sg2") >= 0; }, 10s));
  FForm->ObjectsView()->setCurrentIndex(FForm->ObjectsFilter()->mapFromSource(
      FForm->Model()->index(FForm->Model()->RowOf("sg2"), 0)));
  FForm->SetAskVXMId([&](const QString&, const QStringList&,
                         const TLayoutForm::TProblem&) -> std::optional<QString> {
    // The plan is read anew while the dialog is open: sg7 takes sg2's row.
    before = FCounter.Roc;
    FRoc.SendMessage("<plan><sglist><sg id=\"sg7\" state=\"red\"/></sglist></plan>");
    EXPECT_TRUE(RunUntil([&] { return FForm->Model()->RowOf("sg7") >= 0; }, 10s));
    return QStringLiteral("SG2");
  });
  QStringList informed;
  FForm->SetInform([&](const QString& Text) { informed << Text; });
  FForm->LinkObjectButton()->click();
  // sg2 has gone from the plan: nothing is linked, and the user is told why.
  EXPECT_TRUE(settings.IdLinks()->Links().empty());
  ASSERT_EQ(informed.size(), 1);
  EXPECT_TRUE(informed[0].contains(QStringLiteral("sg2"))) << informed[0].toStdString();
  FForm->SetIdLinkSettings(nullptr);
  FControl->SetIdLinkSettings(nullptr);
}

// The simulator knows sg2 as SG2 and never reports it, and w3 as W3: both
// are linked from their own rows, the first by its context menu to an id
// typed, the second by the button to an id picked, and nothing stays not
// confirmed once the simulator answers under its ids.
TEST_F(LayoutFormTest, AnObjectNotConfirmedIsLinkedFromItsOwnRow) {
  TAppSettings settings;
  FControl->SetIdLinkSettings(settings.IdLinks());
  FForm->SetIdLinkSettings(settings.IdLinks());
  FForm->SetRocControl(FControl.get());
  FForm->show();
  FVXM.SetRecording(true);
  // The simulator answers what it knows, under its own ids; the answers go
  // out from the main thread (Answered), as a simulator sends them later.
  std::mutex answersLock;
  std::vector<std::string> answers;
  FVXM.SetReplyFunc([&](const std::string& Line) {
    for (const char* known : {";SG2;", ";W3;", ";sw1;"}) {
      const size_t at = Line.find(known);
      if (at != std::string::npos) {
        std::lock_guard guard(answersLock);
        answers.push_back((Line.rfind("305;", 0) == 0 ? "100" : "200") + Line.substr(at));
      }
    }
    return TFakeReply::Line("0");
  });
  const auto answered = [&](const std::function<bool()>& Done) {
    return [&, Done] {
      std::vector<std::string> due;
      {
        std::lock_guard guard(answersLock);
        due.swap(answers);
      }
      for (const std::string& line : due)
        EXPECT_TRUE(FVXM.SendEvent(line));
      return Done();
    };
  };
  const size_t before = FCounter.Roc;
  FRoc.SendPlanAnswer("<plan><swlist><sw id=\"w3\" state=\"straight\"/>"
                      "<sw id=\"sw1\" state=\"straight\"/></swlist>"
                      "<sglist><sg id=\"sg2\" state=\"red\"/></sglist></plan>");
  ASSERT_TRUE(RunUntil([&] { return FCounter.Roc >= before + 3; }));
  ASSERT_TRUE(FVXM.SendEvent("100;W3;1"));
  TLayoutModel& model = *FForm->Model();
  ASSERT_TRUE(RunUntil(answered(
      [&] { return model.NotConfirmed() == 2 && FForm->UnknownModel()->RowOf("W3") >= 0; })));
  EXPECT_TRUE(FForm->CountText().contains("2 not confirmed")) << FForm->CountText().toStdString();

  // sg2's menu; no unknown id is a signal's, so the user types one, and the
  // dialog's check refuses what cannot be linked.
  QStringList offered;
  QStringList problems;
  FForm->SetAskVXMId([&](const QString& RocId, const QStringList& Candidates,
                         const TLayoutForm::TProblem& Problem) -> std::optional<QString> {
    EXPECT_EQ(RocId, RocId == "sg2" ? "sg2" : "w3");
    offered = Candidates;
    problems.clear();
    for (const char* text : {"", "SG;2", "sg2", "sw1"})
      problems << Problem(QString::fromUtf8(text));
    if (RocId == "sg2")
      return QStringLiteral("SG2");
    return Candidates.value(0);
  });
  QStringList informed;
  FForm->SetInform([&](const QString& Text) { informed << Text; });
  std::unique_ptr<QMenu> menu = FForm->ObjectMenu(model.RowOf("sg2"));
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->actions().size(), 1); // no link to remove yet
  EXPECT_EQ(menu->actions()[0]->text(), "Link to a simulator id...");
  menu->actions()[0]->trigger();
  EXPECT_TRUE(offered.isEmpty()) << offered.join(',').toStdString();
  EXPECT_EQ(problems, (QStringList{
                          "Type the id the simulator knows the object by.",
                          "The simulator's lines cannot carry a ';' or a line break in an id.",
                          "sg2 is the object's own id: it needs no link.",
                          "Rocrail's plan holds sw1 as an object of its own, which keeps that id.",
                      }));
  EXPECT_EQ(settings.IdLinks()->Links(), (std::vector<TIdLink>{{"sg2", "SG2"}}));

  // w3's row by the keyboard's way: the button acts on the current row and
  // offers the unknown W3 first.
  FForm->ObjectsView()->setCurrentIndex(
      FForm->ObjectsFilter()->mapFromSource(model.index(model.RowOf("w3"), 0)));
  ASSERT_TRUE(FForm->LinkObjectButton()->isEnabled());
  FForm->LinkObjectButton()->click();
  EXPECT_EQ(offered, QStringList{"W3"});
  EXPECT_EQ(settings.IdLinks()->Links(), (std::vector<TIdLink>{{"sg2", "SG2"}, {"w3", "W3"}}));
  EXPECT_TRUE(informed.isEmpty()) << informed.join(',').toStdString();

  // Both are set under their simulator ids and answered there.
  ASSERT_TRUE(RunUntil(answered([&] {
    return model.NotConfirmed() == 0 && FForm->UnknownModel()->rowCount() == 0 &&
           FForm->CountText().contains("0 not confirmed");
  }))) << FForm->CountText().toStdString();
  const std::vector<std::string> commands = FVXM.Commands();
  EXPECT_NE(std::find_if(commands.begin(), commands.end(),
                         [](const std::string& Line) { return Line.rfind("402;SG2;", 0) == 0; }),
            commands.end());
  // Linked, the row's menu offers to remove the link as well.
  menu = FForm->ObjectMenu(model.RowOf("sg2"));
  ASSERT_TRUE(menu);
  EXPECT_EQ(menu->actions().size(), 2);
  FVXM.SetReplyFunc(nullptr);
  FForm->SetIdLinkSettings(nullptr);
  FControl->SetIdLinkSettings(nullptr);
}

// Rows as the controller hands them out, without one: switch w1 was sent to
// the simulator at tick 1000 and not confirmed two seconds later.
TRocLayoutChanges NotConfirmedRows(const std::string& LongState) {
  TRocLayoutChanges changes;
  changes.Reset = changes.UnknownReset = true;
  for (int i = 0; i < 4; ++i) {
    TRocObjectView view;
    view.Id = "w" + std::to_string(i);
    view.Record.Kind = TRocObjectKind::okSwitch;
    view.Record.RocState = i == 3 ? LongState : "straight";
    view.Record.RocReportSeq = view.Record.Version = static_cast<uint64_t>(i) + 1;
    if (i == 1) {
      view.Record.VXMSent = "0";
      view.Record.VXMSentSeq = 2;
      view.Record.VXMAwaitSeq = 2;
      view.Record.VXMAwaitTick = 1000;
    }
    changes.Objects.push_back(view);
  }
  changes.Facts.NowTick = 3001;
  changes.Facts.VXMReportSeq = 100;
  return changes;
}

bool Reddish(QRgb Pixel) {
  return qRed(Pixel) > 110 && qGreen(Pixel) < 90 && qBlue(Pixel) < 100;
}

TEST(LayoutFormLook, ASelectedRowShowsWithoutTheFocusAndItsRedStatusStaysRed) {
  TLayoutForm form;
  form.resize(900, 400);
  form.show();
  form.Model()->Apply(NotConfirmedRows("straight"));
  QTableView& view = *form.ObjectsView();
  const int row =
      form.ObjectsFilter()->mapFromSource(form.Model()->index(form.Model()->RowOf("w1"), 0)).row();
  ASSERT_GE(row, 0);
  ASSERT_EQ(form.ObjectsFilter()->index(row, TLayoutModel::lcStatus).data().toString(),
            "not confirmed by the simulator");
  view.selectRow(row);
  // The focus goes elsewhere, to the filter box, as it does to Copy.
  form.findChild<QLineEdit*>()->setFocus();
  ASSERT_FALSE(view.hasFocus());
  const QImage image = view.viewport()->grab().toImage();

  const auto background = [&](int Row) {
    const QRect cell = view.visualRect(form.ObjectsFilter()->index(Row, TLayoutModel::lcKind));
    return image.pixel(cell.right() - 2, cell.center().y());
  };
  for (int other = 0; other < form.ObjectsFilter()->rowCount(); ++other) {
    if (other != row) {
      EXPECT_NE(background(row), background(other)) << "row " << other;
    }
  }
  const QRect status = view.visualRect(form.ObjectsFilter()->index(row, TLayoutModel::lcStatus));
  int red = 0;
  for (int x = status.left(); x <= status.right() && x < image.width(); ++x)
    for (int y = status.top(); y <= status.bottom(); ++y)
      red += Reddish(image.pixel(x, y)) ? 1 : 0;
  EXPECT_GT(red, 5) << "no red left in the status of a selected row";
}

TEST_F(LayoutFormTest, TheStatusColumnStaysInViewInANarrowWindow) {
  // The layout window at 200 % on a 1280 x 800 screen, and ids as long as
  // some layouts have them.
  FForm->resize(620, 360);
  FForm->SetRocControl(FControl.get());
  FForm->show();
  const size_t before = FCounter.Roc;
  FRoc.SendPlanAnswer("<plan><swlist><sw id=\"" + std::string(30, 'w') +
                      "\" state=\"straight\"/><sw id=\"w2\" state=\"turnout\"/></swlist></plan>");
  ASSERT_TRUE(RunUntil([&] { return FCounter.Roc >= before + 3; }));
  FForm->Refresh();
  QCoreApplication::processEvents();
  const QTableView& view = *FForm->ObjectsView();
  const QHeaderView& header = *view.horizontalHeader();
  ASSERT_EQ(FForm->Model()->rowCount(), 2);
  const int right = header.sectionViewportPosition(TLayoutModel::lcStatus) +
                    header.sectionSize(TLayoutModel::lcStatus);
  EXPECT_LE(right, view.viewport()->width());
  EXPECT_GE(header.sectionSize(TLayoutModel::lcStatus),
            view.fontMetrics().horizontalAdvance(QStringLiteral("in step")));
  // Wider, the columns take their room back (as far as the screen lets the
  // window grow).
  const int narrowId = header.sectionSize(TLayoutModel::lcId);
  FForm->resize(1200, 360);
  QCoreApplication::processEvents();
  EXPECT_GT(header.sectionSize(TLayoutModel::lcId), narrowId);
}

TEST_F(LayoutFormTest, ColumnsGrowForWiderTextsThatComeLater) {
  FForm->resize(1200, 400);
  FForm->SetRocControl(FControl.get());
  FForm->show();
  size_t before = FCounter.Roc;
  FRoc.SendPlanAnswer("<plan><sglist><sg id=\"s1\" state=\"red\"/></sglist></plan>");
  ASSERT_TRUE(RunUntil([&] { return FCounter.Roc >= before + 3; }));
  FForm->Refresh();
  ASSERT_EQ(FForm->Model()->rowCount(), 1);
  // The plan read again brings a feedback sensor and a switch: kinds and
  // states wider than the signal's the columns were first measured by.
  before = FCounter.Roc;
  FRoc.SendMessage("<plan><sglist><sg id=\"s1\" state=\"red\"/></sglist>"
                   "<swlist><sw id=\"w1\" state=\"turnout\"/></swlist>"
                   "<fblist><fb id=\"" +
                   std::string(12, 'f') + "\" state=\"true\"/></fblist></plan>");
  ASSERT_TRUE(RunUntil([&] { return FForm->Model()->rowCount() == 3; }, 10s));
  FForm->Refresh();
  // The columns are as wide as in a window that saw those rows from the
  // start, whatever room the screen and the fonts give.
  TLayoutForm fresh;
  fresh.resize(FForm->size());
  fresh.SetRocControl(FControl.get());
  fresh.show();
  QCoreApplication::processEvents();
  ASSERT_EQ(fresh.Model()->rowCount(), 3);
  const QHeaderView& grown = *FForm->ObjectsView()->horizontalHeader();
  const QHeaderView& measured = *fresh.ObjectsView()->horizontalHeader();
  for (int column = 0; column < TLayoutModel::lcStatus; ++column)
    EXPECT_EQ(grown.sectionSize(column), measured.sectionSize(column)) << "column " << column;
  fresh.SetRocControl(nullptr);
}

// A wider text that came while its row was below the visible rows is
// measured when the window grows taller and shows it.
TEST_F(LayoutFormTest, RowsAResizeBringsIntoViewAreMeasured) {
  FForm->resize(1200, 300);
  FForm->SetRocControl(FControl.get());
  FForm->show();
  std::string sgs;
  for (int i = 0; i < 40; ++i)
    sgs += "<sg id=\"s" + std::to_string(100 + i) + "\" state=\"red\"/>";
  size_t before = FCounter.Roc;
  FRoc.SendPlanAnswer("<plan><sglist>" + sgs + "</sglist></plan>");
  ASSERT_TRUE(RunUntil([&] { return FCounter.Roc >= before + 3; }));
  FForm->Refresh();
  ASSERT_EQ(FForm->Model()->rowCount(), 40);
  const std::string wide = "s999" + std::string(40, 'x');
  FRoc.SendMessage("<plan><sglist>" + sgs + "<sg id=\"" + wide +
                   "\" state=\"red\"/></sglist></plan>");
  ASSERT_TRUE(RunUntil([&] { return FForm->Model()->rowCount() == 41; }, 10s));
  FForm->Refresh();
  QCoreApplication::processEvents();
  QTableView& view = *FForm->ObjectsView();
  const QAbstractItemModel& model = *view.model();
  int row = -1;
  for (int r = 0; r < model.rowCount(); ++r)
    if (model.index(r, TLayoutModel::lcId).data().toString().startsWith("s999"))
      row = r;
  ASSERT_GE(row, 0);
  const QModelIndex cell = model.index(row, TLayoutModel::lcId);
  // Below what shows, so not measured yet.
  ASSERT_FALSE(view.viewport()->rect().intersects(view.visualRect(cell))) << "row " << row;
  FForm->resize(1200, 1500);
  QCoreApplication::processEvents();
  ASSERT_TRUE(view.viewport()->rect().intersects(view.visualRect(cell)));
  EXPECT_GE(view.horizontalHeader()->sectionSize(TLayoutModel::lcId),
            view.sizeHintForIndex(cell).width())
      << "the row came into view by a resize and its id is cut";
}

// A column narrower than its title (the window at 200 % on 1280 x 800)
// ends the title in "…" instead of clipping it at both ends.
// Reaches the header's own preparation of what a section shows.
struct TStyleProbe : QHeaderView {
  using QHeaderView::initStyleOptionForIndex;
};

TEST_F(LayoutFormTest, ANarrowColumnsTitleEndsInAnEllipsis) {
  FForm->resize(624, 330);
  FForm->SetRocControl(FControl.get());
  FForm->show();
  const size_t before = FCounter.Roc;
  FRoc.SendPlanAnswer("<plan><swlist><sw id=\"w1\" state=\"turnout\"/></swlist></plan>");
  ASSERT_TRUE(RunUntil([&] { return FCounter.Roc >= before + 3; }));
  FForm->Refresh();
  QCoreApplication::processEvents();
  const QHeaderView& header = *FForm->ObjectsView()->horizontalHeader();
  const QFontMetrics metrics(header.font());
  int narrow = 0;
  for (int column = 0; column < header.count(); ++column) {
    const QString title = header.model()->headerData(column, Qt::Horizontal).toString();
    if (header.sectionSize(column) >= metrics.horizontalAdvance(title))
      continue;
    ++narrow;
    // The title as the header paints it.
    QStyleOptionHeader option;
    option.initFrom(&header);
    (header.*&TStyleProbe::initStyleOptionForIndex)(&option, column);
    EXPECT_TRUE(option.text.endsWith(QChar(0x2026))) << option.text.toStdString();
    option.rect = QRect(0, 0, header.sectionSize(column), header.height());
    const QRect label = header.style()->subElementRect(QStyle::SE_HeaderLabel, &option, &header);
    EXPECT_LE(metrics.horizontalAdvance(option.text), label.width())
        << "column " << column << " '" << title.toStdString() << "' is "
        << header.sectionSize(column) << " px for a title of " << metrics.horizontalAdvance(title)
        << " px, clipped at both ends";
  }
  ASSERT_GT(narrow, 0) << "no column narrower than its title: the window is too wide";
}

} // namespace
} // namespace trellink
