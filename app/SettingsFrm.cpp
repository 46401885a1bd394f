// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/SettingsFrm.h"

#include <algorithm>
#include <string_view>

#include <QCheckBox>
#include <QComboBox>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include "app/ErrorBox.h"
#include "app/Translation.h"
#include "app/WindowPlacement.h"
#include "settings/AppSettings.h"
#include "ui_SettingsFrm.h"

namespace trellink {

namespace {

// The boxes stand in rows, so that the dialog stays low enough for a small
// screen at 200 %.
constexpr int FormClientWidth = 520;
constexpr int FormClientHeight = 250;
// What the boxes get beyond their least width, at the least.
constexpr int MinEditRoom = 100;

// The listen combo box's entries, in this order.
const char* const ListenEntries[] = {"This computer only", "All networks"};
constexpr std::string_view ListenValues[] = {WebListenLoopback, WebListenAny};

} // namespace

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
  for (const char* entry : ListenEntries)
    FUi->WebListenCombo->addItem(_(entry));
  // The combo box's own edit is what a screen reader meets when typing.
  FUi->WebListenCombo->lineEdit()->setAccessibleName(FUi->WebListenCombo->accessibleName());
  // A password being removed is not replaced in the same go.
  connect(FUi->WebClearPasswordCheck, &QCheckBox::toggled, this, [this](bool Checked) {
    FUi->WebPasswordEdit->setEnabled(!Checked);
    if (Checked)
      FUi->WebPasswordEdit->clear();
  });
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
  const TWebPageSettings& web = *FSettings->WebPageSettings();
  const auto entry = std::find(std::begin(ListenValues), std::end(ListenValues), web.Listen());
  if (entry != std::end(ListenValues))
    FUi->WebListenCombo->setCurrentIndex(int(entry - std::begin(ListenValues)));
  else
    FUi->WebListenCombo->setEditText(QString::fromStdString(web.Listen()));
  FUi->WebPortEdit->setText(QString::number(web.Port()));
  FUi->WebPasswordEdit->clear();
  FUi->WebClearPasswordCheck->setChecked(false);
  FUi->WebClearPasswordCheck->setEnabled(!web.PasswordHash().empty());
  for (QLineEdit* edit : Edits())
    FShownTexts[edit] = edit->text();
  FShownListen = FUi->WebListenCombo->currentText();
  FShownNotifications = general.ShowNotifications();
}

std::array<QLineEdit*, 7> TSettingsForm::Edits() const {
  return {FUi->RocHostEdit,        FUi->RocPortEdit,      FUi->RocSpeedEdit, FUi->VXMHostEdit,
          FUi->VXMCommandPortEdit, FUi->VXMEventPortEdit, FUi->WebPortEdit};
}

QString TSettingsForm::ListenInput() const {
  const QString text = FUi->WebListenCombo->currentText().trimmed();
  for (size_t i = 0; i < std::size(ListenEntries); ++i)
    if (text == _(ListenEntries[i]))
      return QString::fromUtf8(ListenValues[i].data(), qsizetype(ListenValues[i].size()));
  return text;
}

void TSettingsForm::FocusField(TSettingsField Field) {
  QLineEdit* edit = nullptr;
  switch (Field) {
  case TSettingsField::sfRocHost:
    edit = FUi->RocHostEdit;
    break;
  case TSettingsField::sfRocPort:
    edit = FUi->RocPortEdit;
    break;
  case TSettingsField::sfRocSpeedMultiplier:
    edit = FUi->RocSpeedEdit;
    break;
  case TSettingsField::sfVXMHost:
    edit = FUi->VXMHostEdit;
    break;
  case TSettingsField::sfVXMCommandPort:
    edit = FUi->VXMCommandPortEdit;
    break;
  case TSettingsField::sfVXMEventPort:
    edit = FUi->VXMEventPortEdit;
    break;
  case TSettingsField::sfWebListen:
    FUi->WebListenCombo->setFocus();
    edit = FUi->WebListenCombo->lineEdit();
    break;
  case TSettingsField::sfWebPort:
    edit = FUi->WebPortEdit;
    break;
  case TSettingsField::sfWebPassword:
    edit = FUi->WebPasswordEdit;
    break;
  default:
    return;
  }
  if (Field != TSettingsField::sfWebListen)
    edit->setFocus();
  edit->selectAll();
}

bool TSettingsForm::Edited(const QLineEdit* Edit) const {
  const auto shown = FShownTexts.find(Edit);
  return shown == FShownTexts.end() || shown->second != Edit->text();
}

void TSettingsForm::SaveToSettings() {
  if (!FSettings)
    return;
  // Only the boxes whose text the user changed are stored: the multiplier is
  // shown with two decimals, and writing back an untouched 1.234 as 1.23 (or
  // 0.004 as 0) would change a value nobody edited. Every changed text is
  // checked before anything is written, so that a typing error stores
  // nothing and Cancel still leaves the settings as they were.
  TSettingsInput input;
  const auto edited = [this](QLineEdit* Edit) {
    return Edited(Edit) ? std::optional<QString>(Edit->text()) : std::nullopt;
  };
  input.RocHost = edited(FUi->RocHostEdit);
  input.RocPort = edited(FUi->RocPortEdit);
  input.RocSpeedMultiplier = edited(FUi->RocSpeedEdit);
  input.VXMHost = edited(FUi->VXMHostEdit);
  input.VXMCommandPort = edited(FUi->VXMCommandPortEdit);
  input.VXMEventPort = edited(FUi->VXMEventPortEdit);
  if (FUi->ShowNotificationsCheck->isChecked() != FShownNotifications)
    input.ShowNotifications = FUi->ShowNotificationsCheck->isChecked();
  if (FUi->WebListenCombo->currentText() != FShownListen)
    input.WebListen = ListenInput();
  input.WebPort = edited(FUi->WebPortEdit);
  input.NewPassword = FUi->WebPasswordEdit->text();
  input.ClearPassword = FUi->WebClearPasswordCheck->isChecked();
  // A subscriber's failure at the end of the update comes out of here and
  // reaches the error box like any error of this handler.
  const TSettingsEditResult result = ApplySettingsInput(*FSettings, input);
  if (!result.Ok) {
    // The message says which box, and the cursor waits in it.
    FocusField(result.Field);
    throw EConvertError(result.Message);
  }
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
