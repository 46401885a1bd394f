// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog: edits the hosts, ports and speed multiplier of the
// connection settings, where the web page listens and its password, and whether the tray shows
// notifications. Every show refills the boxes from the settings; Ok hands every box the user
// changed to ApplySettingsInput (app/SettingsEdit.h), which checks them all and, only when all of
// them pass, writes them inside one update, so the usual change notification saves the file once
// and lets the bridge follow. Boxes left as shown are not written back; the password box is empty
// on every show and stands for a new password.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <QDialog>

#include "app/SettingsEdit.h"

class QLineEdit;

namespace Ui {
class SettingsForm;
}

namespace trellink {

class TAppSettings;

class TSettingsForm : public QDialog {
  Q_OBJECT

 public:
  explicit TSettingsForm(QWidget* Parent = nullptr);
  ~TSettingsForm() override;

  // Not owned; set by the main window before every show.
  TAppSettings* Settings() const { return FSettings; }
  void SetSettings(TAppSettings* Value) { FSettings = Value; }

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  void FormCreate();
  void FormShow();
  void OkButtonClick();
  void CancelButtonClick();

  void LoadFromSettings();
  void SaveToSettings();
  std::array<QLineEdit*, 7> Edits() const;
  // True when the box's text differs from what the last show put there.
  bool Edited(const QLineEdit* Edit) const;
  // The listen value the combo box's text stands for: its two entries stand
  // for loopback and any, anything else is taken as typed.
  QString ListenInput() const;
  // Puts the cursor in the box of a refused field.
  void FocusField(TSettingsField Field);

  std::unique_ptr<Ui::SettingsForm> FUi;
  TAppSettings* FSettings = nullptr;
  std::map<const QLineEdit*, QString> FShownTexts;
  QString FShownListen;
  bool FShownNotifications = true;
};

} // namespace trellink
