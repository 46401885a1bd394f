// The debug window: lines built on the client threads, appended on the main
// thread, trimmed in steps, panels splitting the height, attach and detach.
#include <gtest/gtest.h>

#include <thread>

#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include "AppTestSupport.h"
#include "app/DebugFrm.h"
#include "bridge/RocControl.h"
#include "foundation/MainThread.h"
#include "settings/AppSettings.h"

namespace trellink {
namespace {

QStringList Lines(const QPlainTextEdit* Memo) {
  return Memo->toPlainText().split(QLatin1Char('\n'));
}

TVXMEvent Event(int32_t ID, std::vector<std::string> Params = {}) {
  TVXMEvent event;
  event.ID = ID;
  event.Params = std::move(Params);
  return event;
}

class DebugForm : public ::testing::Test {
 protected:
  void SetUp() override {
    // Nothing left over from another test.
    MainThread::ProcessQueued();
  }
  void AppendEvents(int Count) {
    for (int i = 1; i <= Count; ++i)
      FForm.VXMEvent(nullptr, Event(i));
    MainThread::ProcessQueued();
  }
  TDebugForm FForm;
};

TEST_F(DebugForm, EventsAndMessagesBecomeLines) {
  FForm.VXMEvent(nullptr, Event(7, {"a", "b"}));
  FForm.VXMEvent(nullptr, Event(100));
  FForm.VXMEvent(nullptr, Event(-3, {""}));
  TXMLDocument document;
  document.LoadFromXML(R"(<sw id="sw 1" state="turnout"><x/></sw>)");
  FForm.RocMessage(nullptr, document.DocumentElement());
  // Queued, not yet shown: the handlers never wait for the window.
  EXPECT_TRUE(FForm.VXMMemo()->toPlainText().isEmpty());

  MainThread::ProcessQueued();
  EXPECT_EQ(Lines(FForm.VXMMemo()), (QStringList{"7;a;b", "100", "-3;"}));
  EXPECT_EQ(Lines(FForm.RocMemo()), QStringList{R"(<sw id="sw 1" state="turnout"><x/></sw>)"});
}

TEST_F(DebugForm, MemosKeepTheNewestLinesInSteps) {
  struct TCase {
    int Appends;
    int Lines;
  };
  for (const TCase c : {TCase{1000, 1000}, TCase{1001, 900}, TCase{1101, 1000}, TCase{1102, 900}}) {
    SCOPED_TRACE(c.Appends);
    TDebugForm form;
    for (int i = 1; i <= c.Appends; ++i)
      form.VXMEvent(nullptr, Event(i));
    MainThread::ProcessQueued();
    const QStringList lines = Lines(form.VXMMemo());
    ASSERT_EQ(lines.size(), c.Lines);
    EXPECT_EQ(form.VXMMemo()->document()->blockCount(), c.Lines);
    EXPECT_EQ(lines.last(), QString::number(c.Appends));
    EXPECT_EQ(lines.first(), QString::number(c.Appends - c.Lines + 1));
    EXPECT_TRUE(form.RocMemo()->toPlainText().isEmpty());
  }
}

TEST_F(DebugForm, LineBreaksInATextCountAsLines) {
  AppendEvents(998);
  // Three lines in one text: 1001 lines, so the memo drops to 900.
  FForm.VXMEvent(nullptr, Event(0, {"first\nsecond\r\nthird"}));
  MainThread::ProcessQueued();
  const QStringList lines = Lines(FForm.VXMMemo());
  ASSERT_EQ(lines.size(), 900);
  EXPECT_EQ(lines.last(), QStringLiteral("third"));
  EXPECT_EQ(lines[lines.size() - 3], QStringLiteral("0;first"));
}

TEST_F(DebugForm, EmptyTextsStillCountAsLines) {
  TXMLDocument document;
  document.LoadFromXML("<a/>");
  FForm.VXMEvent(nullptr, Event(1, {}));
  FForm.RocMessage(nullptr, IXMLNode());
  FForm.RocMessage(nullptr, document.DocumentElement());
  MainThread::ProcessQueued();
  EXPECT_EQ(FForm.RocMemo()->document()->blockCount(), 2);
  EXPECT_EQ(Lines(FForm.RocMemo()), (QStringList{"", "<a/>"}));
}

TEST_F(DebugForm, ClientThreadsQueueInArrivalOrder) {
  std::thread reader([this] {
    for (int i = 1; i <= 500; ++i)
      FForm.VXMEvent(nullptr, Event(i));
  });
  reader.join();
  EXPECT_TRUE(FForm.VXMMemo()->toPlainText().isEmpty());
  MainThread::ProcessQueued();
  const QStringList lines = Lines(FForm.VXMMemo());
  ASSERT_EQ(lines.size(), 500);
  for (int i = 0; i < 500; ++i)
    ASSERT_EQ(lines[i], QString::number(i + 1));
}

TEST_F(DebugForm, PanelsSplitTheHeight) {
  EXPECT_EQ(FForm.size(), QSize(654, 521));
  EXPECT_EQ(FForm.minimumSize(), QSize(400, 400));
  FForm.show();
  for (const int height : {521, 451, 600, 400}) {
    SCOPED_TRACE(height);
    FForm.resize(500, height);
    const QWidget* roc = FForm.findChild<QWidget*>(QStringLiteral("RocPanel"));
    const QWidget* vxm = FForm.findChild<QWidget*>(QStringLiteral("VXMPanel"));
    EXPECT_EQ(roc->geometry(), QRect(0, 0, 500, height / 2));
    EXPECT_EQ(vxm->y(), roc->geometry().bottom() + 1);
    EXPECT_EQ(vxm->height(), height - height / 2);
    EXPECT_GE(vxm->height(), roc->height());
    EXPECT_EQ(vxm->width(), 500);
  }
  FForm.resize(100, 100);
  EXPECT_EQ(FForm.size(), QSize(400, 400));
}

TEST_F(DebugForm, MemosAreReadOnlyWithoutWrap) {
  for (const QPlainTextEdit* memo : {FForm.RocMemo(), FForm.VXMMemo()}) {
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
  }
  EXPECT_EQ(FForm.findChild<QLabel*>(QStringLiteral("RocEventLabel"))->text(),
            QStringLiteral("Rocrail events"));
}

TEST_F(DebugForm, TrafficWhileHiddenIsThereWhenShownAtTheLastLine) {
  ASSERT_FALSE(FForm.isVisible());
  AppendEvents(300);
  FForm.show();
  QScrollBar* bar = FForm.VXMMemo()->verticalScrollBar();
  EXPECT_EQ(Lines(FForm.VXMMemo()).size(), 300);
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  // Lines arriving while shown keep the last one in view.
  AppendEvents(50);
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(DebugForm, AppendsQueuedBeforeTheWindowWentAreDropped) {
  auto form = std::make_unique<TDebugForm>();
  for (int i = 0; i < 10; ++i)
    form->VXMEvent(nullptr, Event(i));
  form.reset();
  // Must not touch the destroyed window (AddressSanitizer watches this).
  MainThread::ProcessQueued();
  AppendEvents(1);
  EXPECT_EQ(Lines(FForm.VXMMemo()), QStringList{"1"});
}

TEST_F(DebugForm, AttachesToTheControllerAndDetaches) {
  TAppSettings settings;
  settings.GeneralSettings()->SetAutoConnect(false);
  TRocControl control(settings.GeneralSettings());

  FForm.SetRocControl(&control);
  EXPECT_EQ(FForm.RocControl(), &control);
  ASSERT_TRUE(control.OnVXMEvent());
  ASSERT_TRUE(control.OnRocMessage());
  control.OnVXMEvent()(&control, Event(5, {"x"}));
  MainThread::ProcessQueued();
  EXPECT_EQ(Lines(FForm.VXMMemo()), QStringList{"5;x"});

  FForm.SetRocControl(nullptr);
  EXPECT_FALSE(control.OnVXMEvent());
  EXPECT_FALSE(control.OnRocMessage());

  {
    TDebugForm other;
    other.SetRocControl(&control);
    EXPECT_TRUE(control.OnVXMEvent());
  }
  // A window that goes detaches itself.
  EXPECT_FALSE(control.OnVXMEvent());
  EXPECT_FALSE(control.OnRocMessage());
}

} // namespace
} // namespace trellink
