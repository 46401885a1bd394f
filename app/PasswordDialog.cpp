// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/PasswordDialog.h"

#include <QAccessible>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/Console.h"
#include "app/ErrorBox.h"
#include "app/Translation.h"

namespace trellink {

TPasswordDialog::TPasswordDialog(QWidget* Parent)
    : QDialog(Parent), FPassword(new QLineEdit(this)), FAgain(new QLineEdit(this)),
      FProblem(new QLabel(this)),
      FButtons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)) {
  setWindowTitle(QString::fromStdString(ApplicationTitle()));
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel(_("Enter the new password for Trellink's web page twice."), this);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  auto* form = new QFormLayout;
  for (QLineEdit* edit : {FPassword, FAgain}) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setMaxLength(int(MaxInputLine));
  }
  auto* passwordLabel = new QLabel(_("&New password:"), this);
  passwordLabel->setBuddy(FPassword);
  auto* againLabel = new QLabel(_("The same password &again:"), this);
  againLabel->setBuddy(FAgain);
  form->addRow(passwordLabel, FPassword);
  form->addRow(againLabel, FAgain);
  layout->addLayout(form);
  FProblem->setWordWrap(true);
  FProblem->setAccessibleName(_("Problem"));
  FProblem->hide();
  layout->addWidget(FProblem);
  layout->addWidget(FButtons);
  connect(FButtons, &QDialogButtonBox::accepted, this, &TPasswordDialog::accept);
  connect(FButtons, &QDialogButtonBox::rejected, this, &TPasswordDialog::reject);
  FPassword->setFocus();
}

QString TPasswordDialog::Password() const {
  return result() == QDialog::Accepted ? FPassword->text() : QString();
}

void TPasswordDialog::accept() {
  QString problem;
  bool differ = false;
  if (FPassword->text().isEmpty()) {
    problem = _("Enter a password.");
  } else if (FPassword->text() != FAgain->text()) {
    problem = _("The two passwords differ.");
    differ = true;
  } else if (size_t(FPassword->text().toUtf8().size()) > MaxInputLine)
    problem = _("The password is longer than %1 bytes.").arg(MaxInputLine);
  if (problem.isEmpty()) {
    QDialog::accept();
    return;
  }
  FProblem->setText(problem);
  FProblem->show();
  // Said by a screen reader at once, as a message box would be.
  QAccessibleEvent alert(FProblem, QAccessible::Alert);
  QAccessible::updateAccessibility(&alert);
  FAgain->clear();
  if (differ) {
    FAgain->setFocus();
  } else {
    FPassword->setFocus();
    FPassword->selectAll();
  }
}

} // namespace trellink
