// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/LicenceFrm.h"

#include <algorithm>

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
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

QFont FixedPitchFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setStyleHint(QFont::TypeWriter);
  font.setFixedPitch(true);
  if (QFontInfo(font).fixedPitch())
    return font;
  // Families that are fixed width wherever they are installed first (the
  // Windows ones, then those of free systems), then any scalable one.
  static const char* const Known[] = {"Consolas",         "Courier New",     "Lucida Console",
                                      "DejaVu Sans Mono", "Liberation Mono", "Noto Sans Mono",
                                      "Noto Mono",        "Nimbus Mono PS"};
  const QStringList families = QFontDatabase::families();
  QStringList candidates;
  for (const char* known : Known)
    if (families.contains(QLatin1String(known), Qt::CaseInsensitive))
      candidates << QLatin1String(known);
  for (const QString& family : families)
    if (QFontDatabase::isSmoothlyScalable(family))
      candidates << family;
  for (const QString& family : candidates) {
    if (!QFontDatabase::isFixedPitch(family))
      continue;
    QFont candidate = font;
    candidate.setFamilies({family});
    if (QFontInfo(candidate).fixedPitch())
      return candidate;
  }
  return font;
}

TLicenceForm::TLicenceForm(TLicenceText Which, QWidget* Parent)
    : QDialog(Parent), FUi(std::make_unique<Ui::LicenceForm>()), FWhich(Which) {
  FUi->setupUi(this);
  setWindowTitle(Which == TLicenceText::ltLicence ? _("Trellink licence")
                                                  : _("Software contained in Trellink"));
  // The texts are laid out for a fixed-width font, as licence texts are: the
  // component list's columns line up only in one; tabs stop every eight
  // columns.
  FUi->TextMemo->setFont(FixedPitchFont());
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
