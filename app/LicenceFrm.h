// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

// A window that shows one of the texts the program carries with it: its
// licence or the notices of the software it contains. The texts are compiled
// into the program, so that they travel with it wherever it is copied.
#pragma once

#include <memory>

#include <QDialog>
#include <QFont>
#include <QString>

namespace Ui {
class LicenceForm;
}

namespace trellink {

enum class TLicenceText { ltLicence, ltNotices };

// The text as the program carries it; empty if it is missing.
QString LicenceText(TLicenceText Which);

// The system's fixed-width font, or where the system's font is not fixed
// width in fact (a family that is missing and replaced, as under wine) a
// fixed-width family that is installed, of the same size.
QFont FixedPitchFont();

class TLicenceForm : public QDialog {
  Q_OBJECT

 public:
  explicit TLicenceForm(TLicenceText Which, QWidget* Parent = nullptr);
  ~TLicenceForm() override;

  TLicenceText Which() const { return FWhich; }

 private:
  std::unique_ptr<Ui::LicenceForm> FUi;
  TLicenceText FWhich;
};

} // namespace trellink
