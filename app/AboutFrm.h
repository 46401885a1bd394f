// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The about box: name, version recorded in the executable, a description,
// the credits with links to the two programs' web sites, a thank-you note,
// and the licence with links to its text and to the notices of the software
// the program contains. Each link follows its credit text at a fixed distance in every
// language.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QDialog>

#include "app/LicenceFrm.h"

class QLabel;

namespace Ui {
class AboutForm;
}

namespace trellink {

class TAboutForm : public QDialog {
  Q_OBJECT

 public:
  // Gap between a credit text and its link.
  static constexpr int LinkGap = 6;

  explicit TAboutForm(QWidget* Parent = nullptr);
  ~TAboutForm() override;

  // What a click on a link does with the label's address; ShellOpen unless a
  // test replaces it.
  using TOpenLinkFunc = std::function<void(const std::string& Address)>;
  void SetOpenLink(TOpenLinkFunc Value) { FOpenLink = std::move(Value); }

  // The window showing the licence or the notices, once opened from the
  // licence line; null before.
  TLicenceForm* LicenceForm(TLicenceText Which) const;

 protected:
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  void FormCreate();
  // Makes the box narrower or lower where the screen has less room than it
  // needs.
  void FitToScreen();
  void VXMLinkLabelClick(QLabel* Sender);
  void VXMLinkLabelMouseEnter(QLabel* Sender);
  void VXMLinkLabelMouseLeave(QLabel* Sender);
  void CloseButtonClick();
  void LicenceLabelLinkActivated(const QString& Link);

  std::unique_ptr<Ui::AboutForm> FUi;
  TOpenLinkFunc FOpenLink;
  // Children of the box, so that they go with it.
  TLicenceForm* FLicenceForms[2] = {};
};

} // namespace trellink
