#include "app/DebugFrm.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include "app/Translation.h"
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
      FUi(std::make_unique<Ui::DebugForm>()), FTarget(std::make_shared<TTarget>(TTarget{this})),
      FTargetRef(FTarget) {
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
}

TDebugForm::~TDebugForm() {
  FormDestroy();
}

void TDebugForm::FormCreate() {
  TranslateWidget(this);
}

void TDebugForm::FormDestroy() {
  SetRocControl(nullptr);
  // Appends still queued find no window from now on.
  FTarget->Form = nullptr;
  FTarget.reset();
}

QPlainTextEdit* TDebugForm::RocMemo() const {
  return FUi->RocMemo;
}

QPlainTextEdit* TDebugForm::VXMMemo() const {
  return FUi->VXMMemo;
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
  QueueAppend(TMemo::mmVXM, FormatCommand(Event.ID, Event.Params));
}

void TDebugForm::RocMessage(TObject* /*Sender*/, IXMLNode XMLNode) {
  // The node lives only for this call; its text is taken now.
  QueueAppend(TMemo::mmRoc, XMLNode.XML());
}

void TDebugForm::QueueAppend(TMemo Memo, std::string Text) {
  MainThread::Queue([Target = FTargetRef, Memo, Text = std::move(Text)] {
    const std::shared_ptr<TTarget> target = Target.lock();
    if (!target || !target->Form)
      return;
    TDebugForm* form = target->Form;
    form->AppendLine(Memo == TMemo::mmRoc ? form->FUi->RocMemo : form->FUi->VXMMemo,
                     QString::fromStdString(Text));
  });
}

void TDebugForm::AppendLine(QPlainTextEdit* Memo, const QString& Text) {
  QTextDocument* document = Memo->document();
  QString text = Text;
  // Every line break counts as one, whatever its form.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  {
    // One edit block: the view lays out and repaints once, after adding and
    // trimming, and the block closes on every path.
    QTextCursor cursor(document);
    struct TEditBlock {
      QTextCursor& Cursor;
      explicit TEditBlock(QTextCursor& C) : Cursor(C) { Cursor.beginEditBlock(); }
      ~TEditBlock() { Cursor.endEditBlock(); }
    } block(cursor);

    cursor.movePosition(QTextCursor::End);
    // An empty document still holds one (empty) line; the first text goes
    // into it. The memo's property remembers whether that line was used, so an
    // empty first text still counts as a line.
    const bool used = Memo->property("trellinkUsed").toBool();
    if (used)
      cursor.insertBlock();
    cursor.insertText(text);
    Memo->setProperty("trellinkUsed", true);

    const int count = document->blockCount();
    if (count > MaxLines) {
      const QTextBlock firstKept = document->findBlockByNumber(count - TrimmedLines);
      cursor.movePosition(QTextCursor::Start);
      cursor.setPosition(firstKept.position(), QTextCursor::KeepAnchor);
      cursor.removeSelectedText();
    }
  }
  QScrollBar* scrollBar = Memo->verticalScrollBar();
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

void TDebugForm::showEvent(QShowEvent* Event) {
  QWidget::showEvent(Event);
  if (!FPlaced && !Event->spontaneous()) {
    FPlaced = true;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      move(frame.topLeft());
    }
  }
  // Lines added while hidden: show the newest.
  for (QPlainTextEdit* memo : {FUi->RocMemo, FUi->VXMMemo})
    memo->verticalScrollBar()->setValue(memo->verticalScrollBar()->maximum());
}

} // namespace trellink
