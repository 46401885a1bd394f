// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/StatusFrm.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "app/AccessibleWindow.h"
#include "app/WindowPlacement.h"

namespace trellink {

namespace {

// Builds a small top-level window from the actions of a menu handed in, under a header with an
// emblem and a line of state text. The constructor walks the menu once, and from then on each
// button follows its own action. SetState refreshes the header, while closeEvent reports a close
// through the callback unless Dismiss is hiding the window.
constexpr int ImageSize = 48;

} // namespace

TStatusForm::TStatusForm(QMenu* Menu, std::function<void()> OnClose, QWidget* Owner)
    : QWidget(Owner, Qt::Window), FMenu(Menu), FOnClose(std::move(OnClose)) {
  UseWindowRole();
  setObjectName(QStringLiteral("StatusForm"));
  setWindowTitle(QStringLiteral("Trellink"));

  auto* layout = new QVBoxLayout(this);
  // Ten buttons and the state fit a small screen scaled to 200 %.
  layout->setSpacing(2);
  auto* header = new QHBoxLayout;
  FImageLabel = new QLabel(this);
  FImageLabel->setObjectName(QStringLiteral("ImageLabel"));
  FImageLabel->setFixedSize(ImageSize, ImageSize);
  FStateLabel = new QLabel(this);
  FStateLabel->setObjectName(QStringLiteral("StateLabel"));
  FStateLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // A long state (a peer's failure) wraps instead of being cut.
  FStateLabel->setWordWrap(true);
  FStateLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->addWidget(FImageLabel);
  header->addWidget(FStateLabel, 1);
  layout->addLayout(header);

  // One button per menu item; a button follows its action's caption, enabled
  // and checked state by itself, so the tray's UpdateTray serves both.
  for (QAction* action : Menu->actions()) {
    // The menu's state item: the window shows the state above.
    if (qobject_cast<QWidgetAction*>(action))
      continue;
    if (action->isSeparator()) {
      auto* line = new QFrame(this);
      line->setFrameShape(QFrame::HLine);
      line->setFrameShadow(QFrame::Sunken);
      layout->addWidget(line);
      continue;
    }
    // An option is a check box that shows its state.
    if (action->isCheckable()) {
      layout->addWidget(AddToggle(action));
      continue;
    }
    auto* button = new QToolButton(this);
    button->setDefaultAction(action);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(button);
  }
  layout->addStretch(1);
  setMinimumWidth(300);
  PlaceWithinScreenOnFirstShow(*this);
}

TStatusForm::~TStatusForm() = default;

QCheckBox* TStatusForm::AddToggle(QAction* Action) {
  auto* box = new QCheckBox(this);
  box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  const auto follow = [box, Action] {
    box->setText(Action->text());
    box->setChecked(Action->isChecked());
    box->setEnabled(Action->isEnabled());
  };
  follow();
  connect(Action, &QAction::changed, box, follow);
  // The action's handler decides the state; the box shows what it decided.
  connect(box, &QCheckBox::clicked, Action, [box, Action] {
    Action->trigger();
    box->setChecked(Action->isChecked());
  });
  FToggles[Action] = box;
  return box;
}

QAbstractButton* TStatusForm::Button(const QAction* Action) const {
  const auto toggle = FToggles.find(Action);
  if (toggle != FToggles.end())
    return toggle->second;
  for (QToolButton* button : findChildren<QToolButton*>())
    if (button->defaultAction() == Action)
      return button;
  return nullptr;
}

void TStatusForm::SetState(const QString& Text, const QIcon& Image) {
  if (Text != FStateLabel->text()) {
    FStateLabel->setText(Text);
    // Said anew to a screen reader.
    AnnounceText(FStateLabel, Text);
  }
  // A state of more lines than before makes the window taller: its text wraps
  // rather than being cut. Where the screen is too low for that, the window
  // grows wider too, so that the text takes fewer lines.
  if (QLayout* all = layout()) {
    all->activate();
    int wide = width();
    int needed = all->totalHeightForWidth(wide);
    const QSize room = AvailableClientSize(*this);
    while (needed > room.height() && wide < room.width()) {
      wide = std::min(room.width(), wide + 40);
      needed = all->totalHeightForWidth(wide);
    }
    if (needed > height() || wide > width()) {
      resize(wide, std::max(needed, height()));
      KeepWithinScreen(*this);
    }
  }
  FImageLabel->setPixmap(Image.pixmap(ImageSize, ImageSize));
  // The emblem's colour says whether both are connected; so does its name.
  FImageLabel->setAccessibleName(Text.section(QLatin1Char('\n'), 0, 0));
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
