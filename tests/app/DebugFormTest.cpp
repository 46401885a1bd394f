// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The debug window: lines built on the client threads, appended on the main
// thread, trimmed in steps, panels splitting the height, attach and detach.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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
    // A shown window takes its traffic as it comes; a hidden one keeps it.
    FForm.show();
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
  // Readable XML: each element on a line of its own.
  EXPECT_EQ(Lines(FForm.RocMemo()),
            (QStringList{R"(<sw id="sw 1" state="turnout">)", "  <x/>", "</sw>"}));
}

TEST_F(DebugForm, MemosKeepTheNewestLinesInSteps) {
  struct TCase {
    int Appends;
    int Lines;
  };
  for (const TCase c : {TCase{1000, 1000}, TCase{1001, 900}, TCase{1101, 1000}, TCase{1102, 900}}) {
    SCOPED_TRACE(c.Appends);
    TDebugForm form;
    form.show();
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
  // Small enough to fit a strongly scaled small screen.
  EXPECT_EQ(FForm.minimumSize(), QSize(320, 240));
  FForm.show();
  for (const int height : {521, 451, 600, 240}) {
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
  EXPECT_EQ(FForm.size(), QSize(320, 240));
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
  FForm.hide();
  AppendEvents(300);
  // A hidden window does no text work: nothing is queued for the main
  // thread, and the memo stays as it was.
  EXPECT_FALSE(MainThread::ProcessQueued());
  EXPECT_TRUE(FForm.VXMMemo()->toPlainText().isEmpty());
  EXPECT_GT(FForm.QueuedBytes(), 0u);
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
  form->show();
  for (int i = 0; i < 10; ++i)
    form->VXMEvent(nullptr, Event(i));
  form.reset();
  // Must not touch the destroyed window (AddressSanitizer watches this).
  MainThread::ProcessQueued();
  AppendEvents(1);
  EXPECT_EQ(Lines(FForm.VXMMemo()), QStringList{"1"});
}

TEST_F(DebugForm, ALargePlanIsCutWithAMarker) {
  std::string plan = "<plan><swlist>";
  while (plan.size() < 4 * 1024 * 1024)
    plan += "<sw id=\"sw" + std::to_string(plan.size()) + "\" state=\"turnout\"/>";
  plan += "</swlist></plan>";
  TXMLDocument document;
  document.LoadFromXML(plan);
  FForm.RocMessage(nullptr, document.DocumentElement());
  MainThread::ProcessQueued();
  const QStringList lines = Lines(FForm.RocMemo());
  // The cut text still has more lines than a memo keeps: the newest stay.
  ASSERT_EQ(lines.size(), TDebugForm::TrimmedLines);
  EXPECT_TRUE(lines[lines.size() - 2].startsWith(QStringLiteral("    <sw id=")));
  EXPECT_TRUE(lines.last().startsWith(QStringLiteral("[... "))) << lines.last().toStdString();
  EXPECT_TRUE(lines.last().endsWith(QStringLiteral(" bytes left out]")));
  // The shown text stays within the limit (plus the marker).
  EXPECT_LE(static_cast<size_t>(FForm.RocMemo()->toPlainText().toUtf8().size()),
            TDebugForm::MaxTextBytes + 64);
}

TEST_F(DebugForm, TheQueueKeepsItsBoundUnderAFlood) {
  // The main thread does not get round to the window while a reader floods
  // it with 20 MB: the queue holds the newest, within its bound.
  const std::string payload(1000, 'p');
  std::thread reader([this, &payload] {
    for (int i = 1; i <= 20000; ++i) {
      FForm.VXMEvent(nullptr, Event(i, {payload}));
      ASSERT_LE(FForm.QueuedBytes(), TDebugForm::MaxQueuedBytes);
    }
  });
  reader.join();
  EXPECT_LE(FForm.QueuedBytes(), TDebugForm::MaxQueuedBytes);
  EXPECT_GT(FForm.QueuedBytes(), TDebugForm::MaxQueuedBytes / 2);
  MainThread::ProcessQueued();
  const QStringList lines = Lines(FForm.VXMMemo());
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.last().startsWith(QStringLiteral("20000;")));
  // One line says how many were dropped, before the newest that were kept.
  const int kept = static_cast<int>(lines.size()) - 1;
  EXPECT_EQ(lines.first(), QStringLiteral("[... %1 messages dropped]").arg(20000 - kept));
  EXPECT_EQ(FForm.QueuedBytes(), 0u);
}

// Bytes the process holds on the heap, where the C library tells; 0 where
// it does not (and under a sanitizer, whose allocator it does not see).
size_t HeapInUse() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  const struct mallinfo2 info = mallinfo2();
  // Small blocks in the arena, large ones mapped on their own.
  return info.uordblks + info.hblkhd;
#else
  return 0;
#endif
}

TEST_F(DebugForm, AHiddenWindowHoldsItsBoundInMemoryUnderAFloodOfLongEvents) {
  // The window is hidden from start-up on: a simulator sending events of
  // 5 MiB each fills the backlog with texts cut to 64 KiB. What they hold,
  // not what they count, must stay within the bound.
  FForm.hide();
  MainThread::ProcessQueued();
  const std::string payload(5 * 1024 * 1024 - 16, 'e');
  const size_t heapBefore = HeapInUse();
  // In the program a reader thread calls the handler; here the test's own
  // thread does, so that the C library's figures (those of its main arena)
  // see every allocation.
  for (int i = 1; i <= 40; ++i)
    FForm.VXMEvent(nullptr, Event(i, {payload}));
  EXPECT_LE(FForm.QueuedBytes(), TDebugForm::MaxQueuedBytes);
  EXPECT_LE(FForm.QueuedCapacity(), TDebugForm::MaxQueuedBytes);
  const size_t heapAfter = HeapInUse();
  // The bound, the queue's own bookkeeping and slack; the fault held 5 MiB
  // per queued text (about 75 MB).
  if (heapAfter > heapBefore) {
    EXPECT_LE(heapAfter - heapBefore, 4 * TDebugForm::MaxQueuedBytes);
  }

  // Shown, the newest text is there, cut with its marker.
  FForm.show();
  MainThread::ProcessQueued();
  const QStringList lines = Lines(FForm.VXMMemo());
  ASSERT_GE(lines.size(), 2);
  EXPECT_TRUE(lines[lines.size() - 2].startsWith(QStringLiteral("40;eee"))) << lines.size();
  EXPECT_TRUE(lines.last().startsWith(QStringLiteral("[... "))) << lines.last().toStdString();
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
