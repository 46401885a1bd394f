// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog: edits the hosts, ports and speed multiplier of the
// connection settings, and whether the tray shows notifications. Every show refills the boxes from
// the settings; Ok converts every box the user changed and, only when all of them convert, writes
// them through the settings' setters inside one update, so the usual change notification saves the
// file once and lets the bridge follow. Boxes left as shown are not written back.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;

namespace Ui {
class SettingsForm;
}

namespace trellink {

class TAppSettings;

// A text that does not convert to the number a field holds.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Signed 32-bit decimal; surrounding blanks are ignored. Raises
// EConvertError "'<text>' is not a valid integer value".
int32_t StrToInt(const QString& Text);
// A decimal number in the notation of the default locale (the user's regional
// setting unless a program changed it), rounded to single precision. Raises
// EConvertError "'<text>' is not a valid floating point value".
float StrToFloatRegional(const QString& Text);
// Two decimals in the notation of the default locale, no digit grouping.
QString FloatToStrRegional(float Value);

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
  std::array<QLineEdit*, 6> Edits() const;
  // The edit's text through Conversion; an EConvertError comes back naming
  // the box (its group and label).
  template <typename F>
  static auto Convert(const QGroupBox* Box, const QLabel* Label, QLineEdit* Edit, F Conversion)
      -> decltype(Conversion(QString()));
  // A port the connection can use, 1 to 65535.
  static int32_t ConvertPort(const QGroupBox* Box, const QLabel* Label, QLineEdit* Edit);
  // True when the box's text differs from what the last show put there.
  bool Edited(const QLineEdit* Edit) const;

  std::unique_ptr<Ui::SettingsForm> FUi;
  TAppSettings* FSettings = nullptr;
  std::map<const QLineEdit*, QString> FShownTexts;
  bool FShownNotifications = true;
};

} // namespace trellink
