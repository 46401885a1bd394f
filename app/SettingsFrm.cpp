#include "app/SettingsFrm.h"

#include <cfloat>
#include <charconv>
#include <cmath>

#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QShowEvent>

#include "app/ErrorBox.h"
#include "app/Translation.h"
#include "settings/AppSettings.h"
#include "ui_SettingsFrm.h"

namespace trellink {

namespace {

constexpr int FormClientWidth = 313;
constexpr int FormClientHeight = 295;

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
  setFixedSize(FormClientWidth, FormClientHeight);
  connect(FUi->OkButton, &QPushButton::clicked, this, &TSettingsForm::OkButtonClick);
  connect(FUi->CancelButton, &QPushButton::clicked, this, &TSettingsForm::CancelButtonClick);
  FormCreate();
}

TSettingsForm::~TSettingsForm() = default;

void TSettingsForm::FormCreate() {
  TranslateWidget(this);
}

void TSettingsForm::showEvent(QShowEvent* Event) {
  QDialog::showEvent(Event);
  // A window coming back from the task bar is not a new show.
  if (!Event->spontaneous())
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
}

void TSettingsForm::SaveToSettings() {
  if (!FSettings)
    return;
  TGeneralSettings& general = *FSettings->GeneralSettings();
  // One update: the fields written before a failing conversion stay written
  // and are announced (and saved) once, together.
  general.BeginUpdate();
  try {
    general.SetRocHost(FUi->RocHostEdit->text().toStdString());
    general.SetRocPort(StrToInt(FUi->RocPortEdit->text()));
    general.SetRocSpeedMultiplier(StrToFloatRegional(FUi->RocSpeedEdit->text()));
    general.SetVXMHost(FUi->VXMHostEdit->text().toStdString());
    general.SetVXMCommandPort(StrToInt(FUi->VXMCommandPortEdit->text()));
    general.SetVXMEventPort(StrToInt(FUi->VXMEventPortEdit->text()));
  } catch (...) {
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
