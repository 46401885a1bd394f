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
  // The texts are laid out for a fixed-width font, as licence texts are.
  FUi->TextMemo->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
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
