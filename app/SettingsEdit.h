// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The settings as a user types them, in the settings dialog or on the web
// page: each field's check and message, and storing all of them in one
// update, so that the usual change notification saves the file once and lets
// the bridge follow. No widgets here; main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <QLocale>
#include <QString>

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
// A decimal number in the notation of Locale, rounded to single precision.
// Raises EConvertError "'<text>' is not a valid floating point value".
float StrToFloat(const QString& Text, const QLocale& Locale);
// The same in the notation of the default locale (the user's regional setting
// unless a program changed it).
float StrToFloatRegional(const QString& Text);
// Two decimals in the notation of the default locale, no digit grouping.
QString FloatToStrRegional(float Value);

// The fields, in the order they are checked (the order of the dialog).
enum class TSettingsField {
  sfNone,
  sfRocHost,
  sfRocPort,
  sfRocSpeedMultiplier,
  sfVXMHost,
  sfVXMCommandPort,
  sfVXMEventPort,
  sfAutoConnect,
  sfShowNotifications,
  sfWebListen,
  sfWebPort,
  sfWebPassword,
};
// The field's name on the web page ("rocPort", "webListen", ...); empty for
// sfNone.
const char* SettingsFieldName(TSettingsField Field);

// The least number of characters of a password for the web page.
inline constexpr int MinPasswordLength = 8;

// What the user typed. A field left empty (std::nullopt) keeps its value; the
// dialog leaves out the boxes the user did not change.
struct TSettingsInput {
  std::optional<QString> RocHost;
  std::optional<QString> RocPort;
  // In the notation of Locale.
  std::optional<QString> RocSpeedMultiplier;
  std::optional<QString> VXMHost;
  std::optional<QString> VXMCommandPort;
  std::optional<QString> VXMEventPort;
  std::optional<bool> AutoConnect;
  std::optional<bool> ShowNotifications;
  // "loopback", "any" or a numeric address (WebListenValue in
  // settings/AppSettings.h).
  std::optional<QString> WebListen;
  std::optional<QString> WebPort;
  // A new password; empty: the stored one stays (unless ClearPassword).
  QString NewPassword;
  // The hash of NewPassword, made already (on a connection's thread, say, so
  // that the main thread does not spend the hash's time); empty: made here
  // with HashPassword.
  std::string NewPasswordHash;
  bool ClearPassword = false;

  // The notation of the multiplier; the default locale unless set.
  QLocale Locale;
  // Translates the messages; empty: the program's language (_()).
  std::function<QString(const char* Text)> Translate;
};

struct TSettingsEditResult {
  bool Ok = true;
  // Why the input was refused, a sentence in the dialog's words ("Rocrail
  // Port: '99999' is not a port number from 1 to 65535."); empty when Ok.
  std::string Message;
  // The field to correct; sfNone when Ok.
  TSettingsField Field = TSettingsField::sfNone;
};

// Checks every given field, in the order of TSettingsField, and stops at the
// first refusal; nothing is stored then. Refused: a port outside 1 to 65535 or
// not a number, a multiplier not in Locale's notation, a listen value that is
// none, a new password shorter than MinPasswordLength characters, and a page
// that would listen beyond this computer without a password (none stored and
// none given, or the stored one cleared) when the listen value or the password
// is among the fields. Hosts are taken as typed.
TSettingsEditResult CheckSettingsInput(const TAppSettings& Settings, const TSettingsInput& Input);

// CheckSettingsInput, and when it passes, stores the fields inside one update
// of the root and of each group: one announcement each, none without a real
// change. A new password is stored as its hash only. Raises what a subscriber
// raises at the end of the update (the values are stored then; of several
// failures, the last one's).
TSettingsEditResult ApplySettingsInput(TAppSettings& Settings, const TSettingsInput& Input);

} // namespace trellink
