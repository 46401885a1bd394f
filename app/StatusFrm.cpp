// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/StatusFrm.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace trellink {

namespace {

// Builds a small top-level window from the actions of a menu handed in, under a header with an
// emblem and a line of state text. The constructor walks the menu once, and from then on each
// button follows its own action. SetState refreshes the header, while closeEvent reports a close
// through the callback unless Dismiss is hiding the window.
constexpr int ImageSize = 48;

} // namespace

// Menu is read here and again on each right click, so it must not be null and must outlive the
// window. Actions added to it later get no button.
TStatusForm::TStatusForm(QMenu* Menu, std::function<void()> OnClose, QWidget* Owner)
    : QWidget(Owner, Qt::Window), FMenu(Menu), FOnClose(std::move(OnClose)) {
  setObjectName(QStringLiteral("StatusForm"));
  setWindowTitle(QStringLiteral("Trellink"));

  auto* layout = new QVBoxLayout(this);
  auto* header = new QHBoxLayout;
  FImageLabel = new QLabel(this);
  FImageLabel->setObjectName(QStringLiteral("ImageLabel"));
  FImageLabel->setFixedSize(ImageSize, ImageSize);
  FStateLabel = new QLabel(this);
  FStateLabel->setObjectName(QStringLiteral("StateLabel"));
  FStateLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  header->addWidget(FImageLabel);
  header->addWidget(FStateLabel, 1);
  layout->addLayout(header);

  // One button per menu item; a button follows its action's caption, enabled
  // and checked state by itself, so the tray's UpdateTray serves both.
  for (QAction* action : Menu->actions()) {
    if (action->isSeparator()) {
      auto* line = new QFrame(this);
      line->setFrameShape(QFrame::HLine);
      line->setFrameShadow(QFrame::Sunken);
      layout->addWidget(line);
      continue;
    }
    auto* button = new QToolButton(this);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(button);
  }
  // The stretch takes spare height, so the buttons stay together at the top.
  layout->addStretch(1);
  setMinimumWidth(260);
}

TStatusForm::~TStatusForm() = default;

void TStatusForm::SetState(const QString& Text, const QIcon& Image) {
  FStateLabel->setText(Text);
  // The pixmap may come out smaller than asked for; the label's fixed size keeps the header
  // steady.
  FImageLabel->setPixmap(Image.pixmap(ImageSize, ImageSize));
  setWindowIcon(Image);
}

QString TStatusForm::StateText() const {
  return FStateLabel->text();
}

void TStatusForm::Dismiss() {
  FDismissing = true;
  // The flag covers only this call, so a later close by the user still reaches FOnClose.
  hide();
  FDismissing = false;
}

void TStatusForm::closeEvent(QCloseEvent* Event) {
  // The base handler runs first because its verdict on the event is tested below.
  QWidget::closeEvent(Event);
  // No tray to come back to: closing the only window means Exit.
  if (!FDismissing && Event->isAccepted() && FOnClose)
    FOnClose();
}

void TStatusForm::contextMenuEvent(QContextMenuEvent* Event) {
  // popup returns at once, so no nested event loop runs here.
  FMenu->popup(Event->globalPos());
}

} // namespace trellink
