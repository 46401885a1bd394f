// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/SettingsFrm.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <optional>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QRegularExpression>
#include <QShowEvent>

#include "app/ErrorBox.h"
#include "app/Translation.h"
#include "app/WindowPlacement.h"
#include "settings/AppSettings.h"
#include "ui_SettingsFrm.h"

namespace trellink {

namespace {

constexpr int FormClientWidth = 313;
// Room below the two boxes for the notifications option.
constexpr int FormClientHeight = 321;
// What the boxes get beyond their least width, at the least.
constexpr int MinEditRoom = 100;

std::string Quoted(const QString& Text) {
  return "'" + Text.toStdString() + "'";
}

} // namespace

int32_t StrToInt(const QString& Text) {
  const QByteArray digits = Text.trimmed().toUtf8();
  const char* first = digits.constData();
  const char* last = first + digits.size();
  // from_chars takes no plus sign; a typed one is still a number.
  if (first != last && *first == '+' && last - first > 1 && first[1] != '-')
    ++first;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value, 10);
  if (first == last || error != std::errc() || end != last)
    throw EConvertError(Quoted(Text) + " is not a valid integer value");
  return value;
}

float StrToFloatRegional(const QString& Text) {
  QLocale locale;
  // "1,5" in an English setting is a typing error, not fifteen.
  locale.setNumberOptions(QLocale::RejectGroupSeparator);
  bool ok = false;
  const double value = locale.toDouble(Text.trimmed(), &ok);
  // Outside the single-precision range the value cannot be stored at all.
  if (!ok || !std::isfinite(value) || std::fabs(value) > double(FLT_MAX))
    throw EConvertError(Quoted(Text) + " is not a valid floating point value");
  return static_cast<float>(value);
}

QString FloatToStrRegional(float Value) {
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale.toString(double(Value), 'f', 2);
}

TSettingsForm::TSettingsForm(QWidget* Parent)
    : QDialog(Parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      FUi(std::make_unique<Ui::SettingsForm>()) {
  FUi->setupUi(this);
  connect(FUi->OkButton, &QPushButton::clicked, this, &TSettingsForm::OkButtonClick);
  connect(FUi->CancelButton, &QPushButton::clicked, this, &TSettingsForm::CancelButtonClick);
  FormCreate();
  // The usual size, or larger where the translated labels or a large font
  // need it: no text is cut, the boxes keep room for what they hold, and the
  // note wraps to as few lines as in English.
  const int width = std::max(FormClientWidth, minimumSizeHint().width() + MinEditRoom);
  setFixedSize(width, std::max(FormClientHeight, layout()->totalHeightForWidth(width)));
  PlaceWithinScreenOnFirstShow(*this);
}

TSettingsForm::~TSettingsForm() = default;

void TSettingsForm::FormCreate() {
  TranslateWidget(this);
}

void TSettingsForm::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // A window coming back from the task bar is not a new show.
  if (Event->spontaneous())
    return;
  RunGuarded(this, [this] { FormShow(); });
}

void TSettingsForm::FormShow() {
  LoadFromSettings();
  FUi->RocHostEdit->setFocus();
}

void TSettingsForm::LoadFromSettings() {
  if (!FSettings)
    return;
  const TGeneralSettings& general = *FSettings->GeneralSettings();
  FUi->RocHostEdit->setText(QString::fromStdString(general.RocHost()));
  FUi->RocPortEdit->setText(QString::number(general.RocPort()));
  FUi->RocSpeedEdit->setText(FloatToStrRegional(general.RocSpeedMultiplier()));
  FUi->VXMHostEdit->setText(QString::fromStdString(general.VXMHost()));
  FUi->VXMCommandPortEdit->setText(QString::number(general.VXMCommandPort()));
  FUi->VXMEventPortEdit->setText(QString::number(general.VXMEventPort()));
  FUi->ShowNotificationsCheck->setChecked(general.ShowNotifications());
  for (QLineEdit* edit : Edits())
    FShownTexts[edit] = edit->text();
  FShownNotifications = general.ShowNotifications();
}

std::array<QLineEdit*, 6> TSettingsForm::Edits() const {
  return {FUi->RocHostEdit, FUi->RocPortEdit,        FUi->RocSpeedEdit,
          FUi->VXMHostEdit, FUi->VXMCommandPortEdit, FUi->VXMEventPortEdit};
}

bool TSettingsForm::Edited(const QLineEdit* Edit) const {
  const auto shown = FShownTexts.find(Edit);
  return shown == FShownTexts.end() || shown->second != Edit->text();
}

template <typename F>
auto TSettingsForm::Convert(const QGroupBox* Box, const QLabel* Label, QLineEdit* Edit,
                            F Conversion) -> decltype(Conversion(QString())) {
  try {
    return Conversion(Edit->text());
  } catch (const EConvertError& error) {
    // Six boxes hold numbers: the message says which one, and the cursor
    // waits in it.
    Edit->setFocus();
    Edit->selectAll();
    // The label without its key mark and colon.
    QString name = Label->text();
    name.remove(QRegularExpression(QStringLiteral("&(?=[^&])")));
    name.replace(QStringLiteral("&&"), QStringLiteral("&"));
    if (name.endsWith(QLatin1Char(':')))
      name.chop(1);
    throw EConvertError(QStringLiteral("%1 %2: %3")
                            .arg(Box->title(), name, QString::fromUtf8(error.what()))
                            .toStdString());
  }
}

int32_t TSettingsForm::ConvertPort(const QGroupBox* Box, const QLabel* Label, QLineEdit* Edit) {
  return Convert(Box, Label, Edit, [](const QString& Text) {
    const int32_t port = StrToInt(Text);
    // The connection would refuse it later, with the dialog long closed.
    if (port < 1 || port > 65535)
      throw EConvertError(
          _("'%1' is not a port number from 1 to 65535").arg(Text.trimmed()).toStdString());
    return port;
  });
}

void TSettingsForm::SaveToSettings() {
  if (!FSettings)
    return;
  // Only the boxes whose text the user changed are stored: the multiplier is
  // shown with two decimals, and writing back an untouched 1.234 as 1.23 (or
  // 0.004 as 0) would change a value nobody edited. Every changed text is
  // converted before anything is written, so that a typing error stores
  // nothing and Cancel still leaves the settings as they were.
  std::optional<std::string> rocHost, vxmHost;
  std::optional<int32_t> rocPort, vxmCommandPort, vxmEventPort;
  std::optional<float> rocSpeed;
  if (Edited(FUi->RocHostEdit))
    rocHost = FUi->RocHostEdit->text().toStdString();
  if (Edited(FUi->RocPortEdit))
    rocPort = ConvertPort(FUi->RocSettingsBox, FUi->RocPortLabel, FUi->RocPortEdit);
  if (Edited(FUi->RocSpeedEdit))
    rocSpeed = Convert(FUi->RocSettingsBox, FUi->RocSpeedLabel, FUi->RocSpeedEdit,
                       [](const QString& Text) { return StrToFloatRegional(Text); });
  if (Edited(FUi->VXMHostEdit))
    vxmHost = FUi->VXMHostEdit->text().toStdString();
  if (Edited(FUi->VXMCommandPortEdit))
    vxmCommandPort =
        ConvertPort(FUi->VXMSettingsBox, FUi->VXMCommandPortLabel, FUi->VXMCommandPortEdit);
  if (Edited(FUi->VXMEventPortEdit))
    vxmEventPort = ConvertPort(FUi->VXMSettingsBox, FUi->VXMEventPortLabel, FUi->VXMEventPortEdit);
  std::optional<bool> showNotifications;
  if (FUi->ShowNotificationsCheck->isChecked() != FShownNotifications)
    showNotifications = FUi->ShowNotificationsCheck->isChecked();

  TGeneralSettings& general = *FSettings->GeneralSettings();
  // One update: all writes are announced (and saved) once, together. The
  // update ends in plain code, not in a destructor: a subscriber that fails
  // at its end (the bridge starting a thread, say) must reach the error box
  // like any error of this handler, and an exception leaving a destructor
  // would end the program instead.
  general.BeginUpdate();
  try {
    if (rocHost)
      general.SetRocHost(*rocHost);
    if (rocPort)
      general.SetRocPort(*rocPort);
    if (rocSpeed)
      general.SetRocSpeedMultiplier(*rocSpeed);
    if (vxmHost)
      general.SetVXMHost(*vxmHost);
    if (vxmCommandPort)
      general.SetVXMCommandPort(*vxmCommandPort);
    if (vxmEventPort)
      general.SetVXMEventPort(*vxmEventPort);
    if (showNotifications)
      general.SetShowNotifications(*showNotifications);
  } catch (...) {
    // Balanced on failure too; should the announcement fail as well, its
    // error is the one the user sees.
    general.EndUpdate();
    throw;
  }
  general.EndUpdate();
}

void TSettingsForm::OkButtonClick() {
  RunGuarded(this, [this] {
    SaveToSettings();
    accept();
  });
}

void TSettingsForm::CancelButtonClick() {
  reject();
}

} // namespace trellink
