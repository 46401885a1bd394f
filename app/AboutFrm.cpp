// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/AboutFrm.h"

#include <algorithm>

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPalette>
#include <QPushButton>
#include <QScreen>

#include "app/ErrorBox.h"
#include "app/Translation.h"
#include "app/WindowPlacement.h"
#include "foundation/Utils.Platform.h"
#include "ui_AboutFrm.h"

namespace trellink {

namespace {

constexpr int FormClientWidth = 727;
constexpr int FormClientHeight = 359;
constexpr int TitlePixelSize = 24;
constexpr int VersionGap = 10;
constexpr int RightMargin = 10;
constexpr qreal FontStep = 0.5;
constexpr qreal MinCreditPointSize = 6.5;
// The narrowest the logo gets on a small (or strongly scaled) screen.
constexpr int MinLogoWidth = 40;

// Where the box opens (as PlaceWithinScreen finds it), less a window frame.
QSize Room() {
  const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen)
    screen = QGuiApplication::primaryScreen();
  if (!screen)
    return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
  return screen->availableGeometry().size().shrunkBy(QMargins(8, 32, 8, 8));
}

// The label's width follows its text; its height stays, or grows where the
// font needs more (Windows' fonts under wine).
void FitWidthToText(QLabel* Label) {
  Label->resize(Label->sizeHint().width(), std::max(Label->height(), Label->sizeHint().height()));
}

} // namespace

TAboutForm::TAboutForm(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      FUi(std::make_unique<Ui::AboutForm>()), FOpenLink(&ShellOpen) {
  FUi->setupUi(this);
  setFixedSize(FormClientWidth, FormClientHeight);
  FitToScreen();

  QPalette white = palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::WindowText, Qt::black);
  setPalette(white);
  setAutoFillBackground(true);
  // The footer keeps the ordinary window colour under the white page.
  QPalette footer = FUi->FooterPanel->palette();
  footer.setColor(QPalette::Window, QApplication::palette().color(QPalette::Window));
  FUi->FooterPanel->setPalette(footer);

  QFont title = FUi->TitleLabel->font();
  title.setPixelSize(TitlePixelSize);
  title.setBold(true);
  FUi->TitleLabel->setFont(title);

  for (QLabel* link : {FUi->VXMLinkLabel, FUi->RocLinkLabel}) {
    QPalette linkPalette = link->palette();
    linkPalette.setColor(QPalette::WindowText, QApplication::palette().color(QPalette::Link));
    link->setPalette(linkPalette);
    link->installEventFilter(this);
    // Reached with Tab and followed with Enter or Space, like a link.
    link->setFocusPolicy(Qt::StrongFocus);
  }

  FUi->CloseButton->setDefault(true);
  connect(FUi->CloseButton, &QPushButton::clicked, this, &TAboutForm::CloseButtonClick);
  connect(FUi->LicenceLabel, &QLabel::linkActivated, this, &TAboutForm::LicenceLabelLinkActivated);
  FormCreate();
  PlaceWithinScreenOnFirstShow(*this);
}

TAboutForm::~TAboutForm() = default;

void TAboutForm::FitToScreen() {
  // Narrower than the screen's room: the logo gives up the difference, and
  // the texts move left by as much. Lower than the room: the gaps between
  // the texts below the description shrink (to four fifths at most), and the
  // footer moves up. Nothing leaves the box either way.
  const QSize room = Room();
  QLabel* logo = FUi->LogoImage;
  QWidget* footer = FUi->FooterPanel;
  const int narrower = std::clamp(FormClientWidth - room.width(), 0, logo->width() - MinLogoWidth);
  const int pageHeight = footer->y();
  const int top = FUi->DescLabel->y();
  const int lower = std::clamp(FormClientHeight - room.height(), 0, (pageHeight - top) / 5);
  if (narrower == 0 && lower == 0)
    return;
  const int newPageHeight = pageHeight - lower;
  // The logo keeps its proportions within the narrower column and the lower page.
  const double scale = std::min(double(logo->width() - narrower) / logo->width(),
                                double(newPageHeight) / logo->height());
  const QSize logoSize(int(logo->width() * scale), int(logo->height() * scale));
  const QPixmap picture = logo->pixmap();
  logo->setPixmap(
      picture.scaled(picture.size() * scale, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  logo->setGeometry(QRect(QPoint(), logoSize));
  for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (child == logo || child == footer)
      continue;
    int y = child->y();
    if (y > top)
      y = top + (y - top) * (newPageHeight - top) / (pageHeight - top);
    child->move(child->x() - narrower, y);
  }
  footer->setGeometry(0, newPageHeight, footer->width() - narrower, footer->height());
  FUi->CloseButton->move(FUi->CloseButton->x() - narrower, FUi->CloseButton->y());
  setFixedSize(width() - narrower, height() - lower);
}

void TAboutForm::FormCreate() {
  // Translation changes the credit texts' widths; the links are placed after.
  TranslateWidget(this);

  // The version sits right of the title, on the same base line.
  QLabel* title = FUi->TitleLabel;
  QLabel* version = FUi->VersionLabel;
  version->setText(QString::fromStdString(FileVersionToString(GetExeVersion())));
  title->adjustSize();
  version->adjustSize();
  const int titleBaseline = title->y() + title->height() - title->fontMetrics().descent();
  version->move(title->x() + title->width() + VersionGap,
                titleBaseline - version->height() + version->fontMetrics().descent());

  const std::pair<QLabel*, QLabel*> credits[] = {
      {FUi->VXMCopyrightLabel, FUi->VXMLinkLabel},
      {FUi->RocCopyrightLabel, FUi->RocLinkLabel},
  };
  const auto placeLinks = [&credits] {
    int right = 0;
    for (const auto& [credit, link] : credits) {
      FitWidthToText(credit);
      FitWidthToText(link);
      link->move(credit->x() + credit->width() + LinkGap, link->y());
      right = std::max(right, link->x() + link->width());
    }
    return right;
  };
  // A long translation or a wide system font could push a link out of the
  // fixed-size box; the credit lines then get a slightly smaller font until
  // both rows fit, so each link still follows its text at the same gap.
  const int limit = width() - RightMargin;
  for (qreal size = FUi->VXMCopyrightLabel->font().pointSizeF();
       placeLinks() > limit && size - FontStep >= MinCreditPointSize;) {
    size -= FontStep;
    for (const auto& [credit, link] : credits) {
      for (QLabel* label : {credit, link}) {
        QFont font = label->font();
        font.setPointSizeF(size);
        label->setFont(font);
      }
    }
  }
  // The button as wide as its text needs, its right edge where it was.
  QPushButton* close = FUi->CloseButton;
  if (const int wanted = close->sizeHint().width(); wanted > close->width())
    close->setGeometry(close->x() + close->width() - wanted, close->y(), wanted, close->height());
}

bool TAboutForm::eventFilter(QObject* Watched, QEvent* Event) {
  auto* label = qobject_cast<QLabel*>(Watched);
  if (label == FUi->VXMLinkLabel || label == FUi->RocLinkLabel) {
    switch (Event->type()) {
    case QEvent::Enter:
      VXMLinkLabelMouseEnter(label);
      break;
    case QEvent::Leave:
      VXMLinkLabelMouseLeave(label);
      break;
    case QEvent::KeyPress: {
      const int key = static_cast<QKeyEvent*>(Event)->key();
      if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        VXMLinkLabelClick(label);
        return true;
      }
      break;
    }
    case QEvent::MouseButtonRelease: {
      const auto* mouse = static_cast<QMouseEvent*>(Event);
      if (mouse->button() == Qt::LeftButton &&
          label->rect().contains(mouse->position().toPoint())) {
        VXMLinkLabelClick(label);
        return true;
      }
      break;
    }
    default:
      break;
    }
  }
  return QDialog::eventFilter(Watched, Event);
}

void TAboutForm::VXMLinkLabelClick(QLabel* Sender) {
  // The hint holds the address, translated like the text.
  RunGuarded(this, [this, Sender] {
    if (FOpenLink)
      FOpenLink(Sender->toolTip().toStdString());
  });
}

void TAboutForm::VXMLinkLabelMouseEnter(QLabel* Sender) {
  QFont font = Sender->font();
  font.setUnderline(true);
  Sender->setFont(font);
}

void TAboutForm::VXMLinkLabelMouseLeave(QLabel* Sender) {
  QFont font = Sender->font();
  font.setUnderline(false);
  Sender->setFont(font);
}

void TAboutForm::CloseButtonClick() {
  close();
}

TLicenceForm* TAboutForm::LicenceForm(TLicenceText Which) const {
  return FLicenceForms[Which == TLicenceText::ltLicence ? 0 : 1];
}

void TAboutForm::LicenceLabelLinkActivated(const QString& Link) {
  const TLicenceText which =
      Link == QLatin1String("notices") ? TLicenceText::ltNotices : TLicenceText::ltLicence;
  TLicenceForm*& form = FLicenceForms[which == TLicenceText::ltLicence ? 0 : 1];
  if (!form) {
    // A window of its own beside the box, not one that stays above it.
    form = new TLicenceForm(which, this);
    form->setWindowFlags(Qt::Window);
  }
  form->show();
  form->raise();
  form->activateWindow();
}

} // namespace trellink
