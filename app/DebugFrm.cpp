// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/DebugFrm.h"

#include <algorithm>
#include <string_view>

#include <QFontDatabase>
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
#include "app/Translation.h"
#include "app/WindowPlacement.h"
#include "bridge/RocControl.h"
#include "foundation/MainThread.h"
#include "ui_DebugFrm.h"

namespace trellink {

namespace {

constexpr int FormClientWidth = 654;
constexpr int FormClientHeight = 521;
// What one queued text costs beyond its bytes.
constexpr size_t EntryOverhead = 64;

// The largest cut at or below Limit that does not split a UTF-8 sequence.
size_t CharacterBoundary(std::string_view Text, size_t Limit) {
  if (Limit >= Text.size())
    return Text.size();
  size_t cut = Limit;
  while (cut > 0 && (static_cast<unsigned char>(Text[cut]) & 0xC0) == 0x80)
    --cut;
  return cut;
}

// Every line break counts as one, whatever its form.
void NormaliseLineBreaks(std::string& Text) {
  if (Text.find('\r') == std::string::npos)
    return;
  std::string result;
  result.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] != '\r') {
      result += Text[i];
      continue;
    }
    result += '\n';
    if (i + 1 < Text.size() && Text[i + 1] == '\n')
      ++i;
  }
  Text = std::move(result);
}

// Where the markup starting at Text[Begin] ('<') ends, one past its '>'; the
// end of the text when it never closes.
size_t MarkupEnd(std::string_view Text, size_t Begin) {
  const std::string_view rest = Text.substr(Begin);
  const auto closedBy = [&](std::string_view Terminator) {
    const size_t end = Text.find(Terminator, Begin);
    return end == std::string_view::npos ? Text.size() : end + Terminator.size();
  };
  if (rest.starts_with("<!--"))
    return closedBy("-->");
  if (rest.starts_with("<![CDATA["))
    return closedBy("]]>");
  if (rest.starts_with("<?"))
    return closedBy("?>");
  char quote = 0;
  for (size_t i = Begin + 1; i < Text.size(); ++i) {
    const char c = Text[i];
    if (quote) {
      if (c == quote)
        quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return Text.size();
}

} // namespace

TCutText CutText(std::string Text, size_t Limit) {
  TCutText result;
  const size_t cut = CharacterBoundary(Text, Limit);
  result.LeftOut = Text.size() - cut;
  // A shortened string keeps its whole buffer: the part kept gets one of its
  // own size, or a 5 MB event would hold 5 MB for 64 KiB shown.
  if (result.LeftOut > 0)
    result.Text.assign(Text, 0, cut);
  else
    result.Text = std::move(Text);
  return result;
}

TCutText FormatXMLForDisplay(IXMLNode Node, size_t Limit) {
  // The compact text, then a line break before every tag that directly
  // follows another, indented by its depth. Text content stays on the line
  // of its element. Only as much as fits the limit is laid out.
  const std::string compact = Node.XML();
  TCutText result;
  std::string& out = result.Text;
  out.reserve(std::min(compact.size() + compact.size() / 4, Limit));
  int depth = 0;
  size_t pos = 0;
  bool afterTag = false;
  while (pos < compact.size()) {
    size_t end;
    std::string piece;
    size_t prefix = 0;
    if (compact[pos] == '<') {
      end = MarkupEnd(compact, pos);
      const std::string_view tag(compact.data() + pos, end - pos);
      const bool closing = tag.starts_with("</");
      const bool opening = !closing && !tag.starts_with("<!") && !tag.starts_with("<?") &&
                           !tag.ends_with("/>") && tag.ends_with(">");
      if (closing && depth > 0)
        --depth;
      if (afterTag)
        piece.assign(1, '\n').append(2 * static_cast<size_t>(depth), ' ');
      prefix = piece.size();
      piece += tag;
      if (opening)
        ++depth;
      afterTag = true;
    } else {
      end = compact.find('<', pos);
      if (end == std::string::npos)
        end = compact.size();
      piece.assign(compact, pos, end - pos);
      afterTag = false;
    }
    if (out.size() + piece.size() > Limit) {
      // Cut before the line break in reach, so that the last line shown is
      // a whole element; a line too long for the rest is cut at a character
      // boundary.
      const size_t room = Limit - out.size();
      const size_t lineBreak = piece.rfind('\n', room);
      const size_t taken =
          lineBreak != std::string::npos ? lineBreak : CharacterBoundary(piece, room);
      out.append(piece, 0, taken);
      // Counted in bytes of the message as it arrived.
      result.LeftOut = compact.size() - pos - (taken > prefix ? taken - prefix : 0);
      return result;
    }
    out += piece;
    pos = end;
  }
  return result;
}

TDebugForm::TDebugForm(QWidget* Owner)
    : QWidget(Owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint),
      FUi(std::make_unique<Ui::DebugForm>()), FBacklog(std::make_shared<TBacklog>()),
      FBacklogRef(FBacklog) {
  FBacklog->Form = this;
  UseWindowRole();
  FUi->setupUi(this);
  const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  for (QPlainTextEdit* memo : {FUi->RocMemo, FUi->VXMMemo}) {
    memo->setFont(fixed);
    // Read-only traffic has nothing to undo; keeping undo steps would grow
    // without bound.
    memo->setUndoRedoEnabled(false);
  }
  resize(FormClientWidth, FormClientHeight);
  FormCreate();
  PlaceWithinScreenOnFirstShow(*this);
}

TDebugForm::~TDebugForm() {
  FormDestroy();
}

void TDebugForm::FormCreate() {
  TranslateWidget(this);
}

void TDebugForm::FormDestroy() {
  SetRocControl(nullptr);
  // A take-over still queued finds no window from now on.
  {
    const std::lock_guard guard(FBacklog->Lock);
    FBacklog->Form = nullptr;
  }
  FBacklog.reset();
}

QPlainTextEdit* TDebugForm::RocMemo() const {
  return FUi->RocMemo;
}

QPlainTextEdit* TDebugForm::VXMMemo() const {
  return FUi->VXMMemo;
}

QPlainTextEdit* TDebugForm::MemoOf(TMemo Memo) const {
  return Memo == TMemo::mmRoc ? FUi->RocMemo : FUi->VXMMemo;
}

size_t TDebugForm::QueuedBytes() const {
  const std::lock_guard guard(FBacklog->Lock);
  return FBacklog->Bytes;
}

size_t TDebugForm::QueuedCapacity() const {
  const std::lock_guard guard(FBacklog->Lock);
  size_t capacity = 0;
  for (const TEntry& entry : FBacklog->Entries)
    capacity += entry.Text.capacity();
  return capacity;
}

void TDebugForm::SetRocControl(TRocControl* Value) {
  if (FRocControl) {
    FRocControl->SetOnVXMEvent(TVXMEventFunc());
    FRocControl->SetOnRocMessage(TRocMessageFunc());
  }
  FRocControl = Value;
  if (FRocControl) {
    FRocControl->SetOnVXMEvent(TVXMEventFunc::Bind<&TDebugForm::VXMEvent>(this));
    FRocControl->SetOnRocMessage(TRocMessageFunc::Bind<&TDebugForm::RocMessage>(this));
  }
}

void TDebugForm::VXMEvent(TObject* /*Sender*/, const TVXMEvent& Event) {
  Enqueue(TMemo::mmVXM, CutText(FormatCommand(Event.ID, Event.Params), MaxTextBytes));
}

void TDebugForm::RocMessage(TObject* /*Sender*/, IXMLNode XMLNode) {
  // The node lives only for this call; its text is taken now.
  Enqueue(TMemo::mmRoc, FormatXMLForDisplay(XMLNode, MaxTextBytes));
}

void TDebugForm::Enqueue(TMemo Memo, TCutText Text) {
  NormaliseLineBreaks(Text.Text);
  // The bound is on what the backlog holds, which is the buffer, not the
  // length: a text with far more room than it uses moves into a buffer of
  // its size (whatever built it).
  if (Text.Text.capacity() - Text.Text.size() > Text.Text.size() / 4 + EntryOverhead)
    Text.Text = std::string(Text.Text);
  const size_t held = Text.Text.capacity() + EntryOverhead;
  const std::shared_ptr<TBacklog> backlog = FBacklogRef.lock();
  if (!backlog)
    return;
  bool wake = false;
  {
    const std::lock_guard guard(backlog->Lock);
    backlog->Bytes += held;
    backlog->Entries.push_back(TEntry{Memo, std::move(Text.Text), Text.LeftOut, held});
    // A single text is far below the bound, so the newest always stays.
    while (backlog->Bytes > MaxQueuedBytes) {
      const TEntry& oldest = backlog->Entries.front();
      ++backlog->Dropped[static_cast<size_t>(oldest.Memo)];
      backlog->Bytes -= oldest.Held;
      backlog->Entries.pop_front();
    }
    // One take-over in the main thread's queue at a time, and none while
    // the window is hidden: the backlog waits for the next show.
    if (backlog->Shown && !backlog->TakeQueued) {
      backlog->TakeQueued = true;
      wake = true;
    }
  }
  if (wake)
    MainThread::Queue([Backlog = FBacklogRef] {
      const std::shared_ptr<TBacklog> target = Backlog.lock();
      if (target && target->Form)
        target->Form->TakeBacklog();
    });
}

void TDebugForm::TakeBacklog() {
  std::deque<TEntry> entries;
  std::array<uint64_t, 2> dropped{};
  {
    const std::lock_guard guard(FBacklog->Lock);
    FBacklog->TakeQueued = false;
    if (!FBacklog->Shown)
      return;
    entries.swap(FBacklog->Entries);
    FBacklog->Bytes = 0;
    dropped = FBacklog->Dropped;
    FBacklog->Dropped = {};
  }
  for (const TMemo memo : {TMemo::mmRoc, TMemo::mmVXM}) {
    std::deque<TEntry> own;
    for (TEntry& entry : entries)
      if (entry.Memo == memo)
        own.push_back(std::move(entry));
    AppendLines(memo, own, dropped[static_cast<size_t>(memo)]);
  }
}

void TDebugForm::AppendLines(TMemo Memo, const std::deque<TEntry>& Entries, uint64_t Dropped) {
  // The texts in order, with the markers for what was dropped or cut.
  std::vector<QString> texts;
  if (Dropped > 0)
    texts.push_back(_("[... %1 messages dropped]").arg(Dropped));
  for (const TEntry& entry : Entries) {
    QString text = QString::fromStdString(entry.Text);
    if (entry.LeftOut > 0)
      text += QLatin1Char('\n') + _("[... %1 bytes left out]").arg(entry.LeftOut);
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
  {
    const std::lock_guard guard(FBacklog->Lock);
    FBacklog->Shown = true;
  }
  // Traffic that arrived while hidden.
  TakeBacklog();
  for (QPlainTextEdit* memo : {FUi->RocMemo, FUi->VXMMemo})
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
}

void TDebugForm::hideEvent(QHideEvent* Event) {
  QWidget::hideEvent(Event);
  const std::lock_guard guard(FBacklog->Lock);
  FBacklog->Shown = false;
}

} // namespace trellink
