// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/DebugFrm.h"

#include <algorithm>
#include <limits>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "app/AccessibleWindow.h"
#include "app/LicenceFrm.h"
#include "app/Translation.h"
#include "app/WindowPlacement.h"
#include "bridge/RocControl.h"
#include "foundation/MainThread.h"
#include "ui_DebugFrm.h"

namespace trellink {

namespace {

constexpr int FormClientWidth = 654;
constexpr int FormClientHeight = 521;

} // namespace

TDebugForm::TDebugForm(QWidget* Owner)
    : QWidget(Owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint),
      FUi(std::make_unique<Ui::DebugForm>()), FOwnLog(std::make_unique<TRocTrafficLog>()),
      FWake(std::make_shared<TWake>()) {
  FWake->Form = this;
  UseWindowRole();
  FUi->setupUi(this);
  const QFont fixed = FixedPitchFont();
  for (QPlainTextEdit* memo : {FUi->RocMemo, FUi->VXMMemo}) {
    memo->setFont(fixed);
    // Read-only traffic has nothing to undo; keeping undo steps would grow
    // without bound.
    memo->setUndoRedoEnabled(false);
  }
  resize(FormClientWidth, FormClientHeight);
  FormCreate();
  SetTrafficLog(nullptr);
  PlaceWithinScreenOnFirstShow(*this);
}

TDebugForm::~TDebugForm() {
  FormDestroy();
}

void TDebugForm::FormCreate() {
  TranslateWidget(this);
}

void TDebugForm::FormDestroy() {
  // A take-over still queued finds no window from now on, and the log wakes
  // nobody.
  FWake->Form = nullptr;
  FWatch.reset();
  // The window's own log detaches as it goes; the program's stays.
  FLog = nullptr;
  FOwnLog.reset();
}

QPlainTextEdit* TDebugForm::RocMemo() const {
  return FUi->RocMemo;
}

QPlainTextEdit* TDebugForm::VXMMemo() const {
  return FUi->VXMMemo;
}

QPlainTextEdit* TDebugForm::MemoOf(TRocTrafficSide Memo) const {
  return Memo == TRocTrafficSide::tsRocrail ? FUi->RocMemo : FUi->VXMMemo;
}

size_t TDebugForm::QueuedBytes() const {
  return FLog->HeldBytes(FCursor.Seq);
}

size_t TDebugForm::QueuedCapacity() const {
  return FLog->HeldCapacity(FCursor.Seq);
}

void TDebugForm::SetTrafficLog(TRocTrafficLog* Value) {
  TRocTrafficLog* log = Value ? Value : FOwnLog.get();
  if (log == FLog)
    return;
  FLog = log;
  FCursor = {};
  // The previous log's wake-up expires with its function.
  FWatch = std::make_shared<const TRocTrafficLog::TAddedFunc>([Wake = std::weak_ptr(FWake)] {
    const std::shared_ptr<TWake> wake = Wake.lock();
    // One take-over in the main thread's queue at a time, and none while
    // the window is hidden: the log keeps the lines for the next show.
    if (!wake || !wake->Shown || wake->TakeQueued.exchange(true))
      return;
    MainThread::Queue([Wake] {
      const std::shared_ptr<TWake> target = Wake.lock();
      if (target && target->Form)
        target->Form->TakeBacklog();
    });
  });
  FLog->Watch(FWatch);
  if (FWake->Shown)
    TakeBacklog();
}

TRocControl* TDebugForm::RocControl() const {
  return FLog->Control();
}

void TDebugForm::SetRocControl(TRocControl* Value) {
  if (Value)
    FLog->Attach(Value);
  else
    FLog->Detach();
}

void TDebugForm::VXMEvent(TObject* Sender, const TVXMEvent& Event) {
  FLog->VXMEvent(Sender, Event);
}

void TDebugForm::RocMessage(TObject* Sender, IXMLNode XMLNode) {
  FLog->RocMessage(Sender, XMLNode);
}

void TDebugForm::TakeBacklog() {
  // Cleared before the log is read: a line added after this point queues
  // the next take-over.
  FWake->TakeQueued = false;
  if (!FWake->Shown)
    return;
  std::array<uint64_t, 2> dropped{};
  std::vector<TRocTrafficLine> lines =
      FLog->Since(FCursor, std::numeric_limits<size_t>::max(), dropped);
  for (const TRocTrafficSide memo : {TRocTrafficSide::tsRocrail, TRocTrafficSide::tsSimulator}) {
    std::vector<TRocTrafficLine> own;
    for (TRocTrafficLine& line : lines)
      if (line.Side == memo)
        own.push_back(std::move(line));
    AppendLines(memo, own, dropped[static_cast<size_t>(memo)]);
  }
}

void TDebugForm::AppendLines(TRocTrafficSide Memo, const std::vector<TRocTrafficLine>& Lines,
                             uint64_t Dropped) {
  // The texts in order, with the markers for what was dropped or cut.
  std::vector<QString> texts;
  if (Dropped > 0)
    texts.push_back(_("[... %1 messages dropped]").arg(Dropped));
  for (const TRocTrafficLine& line : Lines) {
    QString text = QString::fromStdString(line.Text);
    if (line.LeftOut > 0)
      text += QLatin1Char('\n') + _("[... %1 bytes left out]").arg(line.LeftOut);
    texts.push_back(std::move(text));
  }
  if (texts.empty())
    return;

  // Appending the texts one by one would leave the newest lines of memo and
  // texts together, as many as the 1000/900 rule gives: count them first, so
  // that only lines that stay are ever laid out.
  QPlainTextEdit* memo = MemoOf(Memo);
  QTextDocument* document = memo->document();
  bool& used = FUsed[static_cast<size_t>(Memo)];
  const int current = used ? document->blockCount() : 0;
  int count = current;
  int added = 0;
  std::vector<int> lines;
  lines.reserve(texts.size());
  for (const QString& text : texts) {
    lines.push_back(static_cast<int>(text.count(QLatin1Char('\n'))) + 1);
    added += lines.back();
    count += lines.back();
    if (count > MaxLines)
      count = TrimmedLines;
  }
  const int kept = count;

  // The newest min(kept, added) lines of the texts, joined.
  QString joined;
  int needed = std::min(kept, added);
  size_t first = texts.size();
  while (first > 0 && needed > 0) {
    --first;
    needed -= lines[first];
  }
  for (size_t i = first; i < texts.size(); ++i) {
    QStringView text = texts[i];
    if (i == first && needed < 0) {
      // Only the last lines of this text stay.
      qsizetype at = 0;
      for (int skip = -needed; skip > 0; --skip)
        at = text.indexOf(QLatin1Char('\n'), at) + 1;
      text = text.mid(at);
    }
    if (i != first)
      joined += QLatin1Char('\n');
    joined += text;
  }

  {
    // One edit block: the view lays out and repaints once.
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    if (added >= kept) {
      cursor.select(QTextCursor::Document);
      cursor.insertText(joined);
    } else {
      // Keep the memo's newest (kept - added) lines, then add the texts.
      const int drop = current - (kept - added);
      if (drop > 0) {
        cursor.setPosition(document->findBlockByNumber(drop).position(), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
      }
      cursor.movePosition(QTextCursor::End);
      cursor.insertBlock();
      cursor.insertText(joined);
    }
    cursor.endEditBlock();
    used = true;
  }
  QScrollBar* scrollBar = memo->verticalScrollBar();
  scrollBar->setValue(scrollBar->maximum());
}

void TDebugForm::resizeEvent(QResizeEvent* Event) {
  QWidget::resizeEvent(Event);
  FormResize();
}

void TDebugForm::FormResize() {
  const int clientHeight = height();
  const int rocHeight = clientHeight / 2;
  FUi->RocPanel->setGeometry(0, 0, width(), rocHeight);
  FUi->VXMPanel->setGeometry(0, rocHeight, width(), clientHeight - rocHeight);
}

void TDebugForm::keyPressEvent(QKeyEvent* Event) {
  // Like a dialog: Escape closes the window (it goes on recording).
  if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
    close();
    return;
  }
  QWidget::keyPressEvent(Event);
}

void TDebugForm::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  FWake->Shown = true;
  // Traffic that arrived while hidden.
  TakeBacklog();
  for (QPlainTextEdit* memo : {FUi->RocMemo, FUi->VXMMemo})
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
}

void TDebugForm::hideEvent(QHideEvent* Event) {
  QWidget::hideEvent(Event);
  FWake->Shown = false;
}

} // namespace trellink
