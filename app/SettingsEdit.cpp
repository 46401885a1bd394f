// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/SettingsEdit.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <exception>
#include <vector>

#include <QRegularExpression>

#include "app/Translation.h"
#include "settings/AppSettings.h"
#include "web/WebAccess.h"

namespace trellink {

namespace {

std::string Quoted(const QString& Text) {
  return "'" + Text.toStdString() + "'";
}

// A label's text as a message names it: without its key mark and colon.
QString Caption(QString Label) {
  Label.remove(QRegularExpression(QStringLiteral("&(?=[^&])")));
  Label.replace(QStringLiteral("&&"), QStringLiteral("&"));
  if (Label.endsWith(QLatin1Char(':')))
    Label.chop(1);
  return Label;
}

// A refusal of one field: "<group> <label>: <reason>.", as the settings
// dialog's boxes and labels read.
class TRefusal {
 public:
  TRefusal(TSettingsField Field, QString Group, QString Label, QString Reason)
      : FField(Field), FText(QStringLiteral("%1 %2: %3").arg(Group, Caption(Label), Reason)) {}
  TRefusal(TSettingsField Field, QString Text) : FField(Field), FText(std::move(Text)) {}

  TSettingsEditResult Result() const {
    std::string message = FText.toStdString();
    if (!message.empty() && message.back() != '.')
      message += '.';
    return {false, std::move(message), FField};
  }

 private:
  TSettingsField FField;
  QString FText;
};

// The values the input stands for, converted; refusals raise TRefusal.
struct TConverted {
  std::optional<std::string> RocHost, VXMHost, WebListen, PasswordHash;
  std::optional<int32_t> RocPort, VXMCommandPort, VXMEventPort, WebPort;
  std::optional<float> RocSpeedMultiplier;
};

TConverted Convert(const TAppSettings& Settings, const TSettingsInput& Input, bool Hash) {
  // A local _ keeps the texts where the catalogue check finds them.
  const auto _ = [&Input](const char* Text) {
    return Input.Translate ? Input.Translate(Text) : trellink::_(Text);
  };
  const QString rocrail = _("Rocrail");
  const QString voxmira = _("Voxmira");
  const QString webPage = _("Web page");
  // The conversion's own message is English; the user reads it translated.
  const auto number = [](TSettingsField Field, const QString& Group, const QString& Label,
                         const auto& Conversion, const QString& Text, const QString& Reason) {
    try {
      return Conversion(Text);
    } catch (const EConvertError&) {
      throw TRefusal(Field, Group, Label, Reason.arg(Text));
    }
  };
  const auto port = [&](TSettingsField Field, const QString& Group, const QString& Label,
                        const std::optional<QString>& Text) -> std::optional<int32_t> {
    if (!Text)
      return std::nullopt;
    const int32_t value =
        number(Field, Group, Label, StrToInt, *Text, _("'%1' is not a valid integer value"));
    // The connection would refuse it later, with the dialog long closed.
    if (value < 1 || value > 65535)
      throw TRefusal(Field, Group, Label,
                     _("'%1' is not a port number from 1 to 65535").arg(Text->trimmed()));
    return value;
  };

  TConverted out;
  if (Input.RocHost)
    out.RocHost = Input.RocHost->toStdString();
  out.RocPort = port(TSettingsField::sfRocPort, rocrail, _("&Port:"), Input.RocPort);
  if (Input.RocSpeedMultiplier)
    out.RocSpeedMultiplier = number(
        TSettingsField::sfRocSpeedMultiplier, rocrail, _("&Speed multiplier:"),
        [&Input](const QString& Text) { return StrToFloat(Text, Input.Locale); },
        *Input.RocSpeedMultiplier, _("'%1' is not a valid floating point value"));
  if (Input.VXMHost)
    out.VXMHost = Input.VXMHost->toStdString();
  out.VXMCommandPort =
      port(TSettingsField::sfVXMCommandPort, voxmira, _("Co&mmand port:"), Input.VXMCommandPort);
  out.VXMEventPort =
      port(TSettingsField::sfVXMEventPort, voxmira, _("&Event port:"), Input.VXMEventPort);

  if (Input.WebListen) {
    const std::string listen = WebListenValue(Input.WebListen->toStdString());
    if (listen.empty())
      throw TRefusal(TSettingsField::sfWebListen, webPage, _("&Listen on:"),
                     _("'%1' is not \"loopback\", \"any\" or a numeric IPv4 or IPv6 address")
                         .arg(Input.WebListen->trimmed()));
    out.WebListen = listen;
  }
  out.WebPort = port(TSettingsField::sfWebPort, webPage, _("Po&rt:"), Input.WebPort);
  const bool newPassword = !Input.NewPassword.isEmpty() || !Input.NewPasswordHash.empty();
  if (!Input.NewPassword.isEmpty() && Input.NewPassword.toUcs4().size() < MinPasswordLength)
    throw TRefusal(TSettingsField::sfWebPassword, webPage, _("Pass&word:"),
                   _("a password needs at least %1 characters").arg(MinPasswordLength));

  // Beyond loopback only with a password, checked where the user changes
  // either: a file edited by hand does not block the other fields.
  const TWebPageSettings& web = *Settings.WebPageSettings();
  if (Input.WebListen || newPassword || Input.ClearPassword) {
    const std::string listen = out.WebListen.value_or(web.Listen());
    const bool password = newPassword || (!web.PasswordHash().empty() && !Input.ClearPassword);
    if (WebListenBeyondLoopback(listen) && !password)
      throw TRefusal(TSettingsField::sfWebListen,
                     _("The web page listens beyond this computer only with a password: set "
                       "one, or listen on loopback."));
  }
  if (newPassword && Hash)
    out.PasswordHash = !Input.NewPasswordHash.empty()
                           ? Input.NewPasswordHash
                           : HashPassword(Input.NewPassword.toStdString());
  else if (Input.ClearPassword && !newPassword)
    out.PasswordHash = std::string();
  return out;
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

float StrToFloat(const QString& Text, const QLocale& Locale) {
  QLocale locale = Locale;
  // "1,5" in an English setting is a typing error, not fifteen.
  locale.setNumberOptions(QLocale::RejectGroupSeparator);
  bool ok = false;
  const double value = locale.toDouble(Text.trimmed(), &ok);
  // Outside the single-precision range the value cannot be stored at all.
  if (!ok || !std::isfinite(value) || std::fabs(value) > double(FLT_MAX))
    throw EConvertError(Quoted(Text) + " is not a valid floating point value");
  return static_cast<float>(value);
}

float StrToFloatRegional(const QString& Text) {
  return StrToFloat(Text, QLocale());
}

QString FloatToStrRegional(float Value) {
  QLocale locale;
  locale.setNumberOptions(QLocale::OmitGroupSeparator);
  return locale.toString(double(Value), 'f', 2);
}

const char* SettingsFieldName(TSettingsField Field) {
  switch (Field) {
  case TSettingsField::sfNone:
    return "";
  case TSettingsField::sfRocHost:
    return "rocHost";
  case TSettingsField::sfRocPort:
    return "rocPort";
  case TSettingsField::sfRocSpeedMultiplier:
    return "multiplier";
  case TSettingsField::sfVXMHost:
    return "vxmHost";
  case TSettingsField::sfVXMCommandPort:
    return "vxmCommandPort";
  case TSettingsField::sfVXMEventPort:
    return "vxmEventPort";
  case TSettingsField::sfAutoConnect:
    return "autoConnect";
  case TSettingsField::sfShowNotifications:
    return "notifications";
  case TSettingsField::sfWebListen:
    return "webListen";
  case TSettingsField::sfWebPort:
    return "webPort";
  case TSettingsField::sfWebPassword:
    return "password";
  }
  return "";
}

TSettingsEditResult CheckSettingsInput(const TAppSettings& Settings, const TSettingsInput& Input) {
  try {
    Convert(Settings, Input, false);
  } catch (const TRefusal& refusal) {
    return refusal.Result();
  }
  return {};
}

TSettingsEditResult ApplySettingsInput(TAppSettings& Settings, const TSettingsInput& Input) {
  TConverted values;
  try {
    values = Convert(Settings, Input, true);
  } catch (const TRefusal& refusal) {
    return refusal.Result();
  }
  TGeneralSettings& general = *Settings.GeneralSettings();
  TWebPageSettings& web = *Settings.WebPageSettings();
  // One update of each: every write is announced (and saved) once. The
  // updates end in plain code, not in a destructor: a subscriber that fails
  // at the end (the bridge starting a thread, say) must reach the caller
  // like any error, and an exception leaving a destructor would end the
  // program instead. All of them end whatever fails.
  std::exception_ptr failure;
  const auto guarded = [&failure](const auto& Step) {
    try {
      Step();
    } catch (...) {
      failure = std::current_exception();
    }
  };
  Settings.BeginUpdate();
  general.BeginUpdate();
  web.BeginUpdate();
  guarded([&] {
    if (values.RocHost)
      general.SetRocHost(*values.RocHost);
    if (values.RocPort)
      general.SetRocPort(*values.RocPort);
    if (values.RocSpeedMultiplier)
      general.SetRocSpeedMultiplier(*values.RocSpeedMultiplier);
    if (values.VXMHost)
      general.SetVXMHost(*values.VXMHost);
    if (values.VXMCommandPort)
      general.SetVXMCommandPort(*values.VXMCommandPort);
    if (values.VXMEventPort)
      general.SetVXMEventPort(*values.VXMEventPort);
    if (Input.AutoConnect)
      general.SetAutoConnect(*Input.AutoConnect);
    if (Input.ShowNotifications)
      general.SetShowNotifications(*Input.ShowNotifications);
    if (values.WebListen)
      web.SetListen(*values.WebListen);
    if (values.WebPort)
      web.SetPort(*values.WebPort);
    if (values.PasswordHash)
      web.SetPasswordHash(*values.PasswordHash);
  });
  guarded([&] { web.EndUpdate(); });
  guarded([&] { general.EndUpdate(); });
  guarded([&] { Settings.EndUpdate(); });
  if (failure)
    std::rethrow_exception(failure);
  return {};
}

} // namespace trellink
