// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/LicenceFrm.h"

#include <algorithm>

#include <QFile>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/Translation.h"
#include "app/WindowPlacement.h"
#include "ui_LicenceFrm.h"

namespace trellink {

QString LicenceText(TLicenceText Which) {
  QFile file(Which == TLicenceText::ltLicence ? QStringLiteral(":/legal/LICENSE")
                                              : QStringLiteral(":/legal/NOTICES.txt"));
  if (!file.open(QIODevice::ReadOnly))
    return {};
  return QString::fromUtf8(file.readAll());
}

TLicenceForm::TLicenceForm(TLicenceText Which, QWidget* Parent)
    : QDialog(Parent), FUi(std::make_unique<Ui::LicenceForm>()), FWhich(Which) {
  FUi->setupUi(this);
  setWindowTitle(Which == TLicenceText::ltLicence ? _("Trellink licence")
                                                  : _("Software contained in Trellink"));
  // The texts are laid out for a fixed-width font, as licence texts are: the
  // component list's columns line up only in one. Where the system's
  // fixed-width family is missing (wine without its fonts), the hint still
  // picks a fixed-width one; tabs stop every eight columns.
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  fixed.setStyleHint(QFont::TypeWriter);
  fixed.setFixedPitch(true);
  FUi->TextMemo->setFont(fixed);
  FUi->TextMemo->setTabStopDistance(
      8 * FUi->TextMemo->fontMetrics().horizontalAdvance(QLatin1Char(' ')));
  FUi->TextMemo->setAccessibleName(windowTitle());
  FUi->TextMemo->setPlainText(LicenceText(Which));
  // Wide enough for the texts' 80 columns where the screen allows it.
  const int columns = FUi->TextMemo->fontMetrics().horizontalAdvance(QString(82, QLatin1Char('M')));
  resize(std::max(width(), columns + 48), height());
  connect(FUi->CloseButton, &QPushButton::clicked, this, &QDialog::close);
  TranslateWidget(this);
  PlaceWithinScreenOnFirstShow(*this);
}

TLicenceForm::~TLicenceForm() = default;

} // namespace trellink
