// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// A small window that asks for the web page's new password twice, for
// --set-web-password where no terminal can read it unseen: on Windows the
// program does not own the console it was started from.
#pragma once

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;

namespace trellink {

class TPasswordDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TPasswordDialog(QWidget* Parent = nullptr);

  // The password entered twice alike; empty until the dialog was accepted.
  QString Password() const;

  QLineEdit* PasswordEdit() const { return FPassword; }
  QLineEdit* AgainEdit() const { return FAgain; }
  QLabel* ProblemLabel() const { return FProblem; }
  QDialogButtonBox* Buttons() const { return FButtons; }

  void accept() override;

 private:
  QLineEdit* FPassword;
  QLineEdit* FAgain;
  QLabel* FProblem;
  QDialogButtonBox* FButtons;
};

} // namespace trellink
