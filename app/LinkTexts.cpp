// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/LinkTexts.h"

#include <QDateTime>

#include "app/Headless.h"
#include "app/Translation.h"
#include "settings/AppSettings.h"

namespace trellink {

QString RocAddressText(const TGeneralSettings& Settings) {
  return QString::fromStdString(FormatPeerAddress(Settings.RocHost(), Settings.RocPort()));
}

QString VXMAddressText(const TGeneralSettings& Settings) {
  return QString::fromStdString(FormatPeerAddress(Settings.VXMHost(), Settings.VXMCommandPort()) +
                                "/" + std::to_string(Settings.VXMEventPort()));
}

QString ConnectingText(const TGeneralSettings& Settings) {
  return _("Connecting to Rocrail at %1 and the simulator at %2")
      .arg(RocAddressText(Settings), VXMAddressText(Settings));
}

QString ConnectedText(const TGeneralSettings& Settings) {
  return _("Connected to Rocrail at %1 and the simulator at %2")
      .arg(RocAddressText(Settings), VXMAddressText(Settings));
}

QString DisconnectedText(const TGeneralSettings& Settings) {
  return _("Disconnected from Rocrail at %1 and the simulator at %2")
      .arg(RocAddressText(Settings), VXMAddressText(Settings));
}

// The time alone for a check of today; with its date for an older one (the
// line may stay up for days while the simulator is off).
QString CheckTimeText(std::chrono::system_clock::time_point Time) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Time.time_since_epoch()).count();
  const QDateTime time = QDateTime::fromMSecsSinceEpoch(ms);
  return time.toString(time.date() == QDate::currentDate() ? QStringLiteral("HH:mm:ss")
                                                           : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString ConnectFailureText(const TGeneralSettings& Settings,
                           const TRocControl::TConnectFailure& Failure) {
  const QString reason = QString::fromStdString(Failure.Reason);
  switch (Failure.Peer) {
  case TRocControl::TPeer::Roc:
    return _("Could not connect to Rocrail at %1: %2").arg(RocAddressText(Settings), reason);
  case TRocControl::TPeer::VXM:
    // Both are named: with only the simulator's failure in view, the user
    // would start it and find Rocrail down next. Rocrail is not tried on
    // every retry, so its result says when it was found; the same result
    // gives the same line on each retry.
    switch (Failure.RocCheck) {
    case TRocControl::TRocCheck::NotTried:
      return _("Could not connect to the simulator at %1: %2 (Rocrail at %3 is not tried while "
               "the simulator cannot be reached)")
          .arg(VXMAddressText(Settings), reason, RocAddressText(Settings));
    case TRocControl::TRocCheck::Answered:
      return _("Could not connect to the simulator at %1: %2 (Rocrail at %3 answered when "
               "checked at %4)")
          .arg(VXMAddressText(Settings), reason, RocAddressText(Settings),
               CheckTimeText(Failure.RocCheckedAt));
    case TRocControl::TRocCheck::Failed:
      if (Failure.RocCheckedAt == std::chrono::system_clock::time_point{})
        return _("Could not connect to the simulator at %1: %2, nor to Rocrail at %3: %4")
            .arg(VXMAddressText(Settings), reason, RocAddressText(Settings),
                 QString::fromStdString(Failure.RocReason));
      return _("Could not connect to the simulator at %1: %2, nor to Rocrail at %3: %4 "
               "(checked at %5)")
          .arg(VXMAddressText(Settings), reason, RocAddressText(Settings),
               QString::fromStdString(Failure.RocReason), CheckTimeText(Failure.RocCheckedAt));
    }
    break;
  case TRocControl::TPeer::None:
    break;
  }
  return {};
}

QString RocReadOnlyText(const TGeneralSettings& Settings) {
  return _("Rocrail at %1 treats Trellink as read-only and drops its commands")
      .arg(RocAddressText(Settings));
}

QString LinkLossText(const TGeneralSettings& Settings, TRocControl::TLinkLoss Loss) {
  if (Loss.Roc && Loss.VXM)
    return _("Lost the connections to Rocrail at %1 and the simulator at %2")
        .arg(RocAddressText(Settings), VXMAddressText(Settings));
  if (Loss.Roc)
    return _("Lost the connection to Rocrail at %1").arg(RocAddressText(Settings));
  if (Loss.VXM)
    return _("Lost the connection to the simulator at %1").arg(VXMAddressText(Settings));
  return {};
}

QString ConnectFailureSummary(const TRocControl::TConnectFailure& Failure) {
  switch (Failure.Peer) {
  case TRocControl::TPeer::Roc:
    return _("Rocrail not reached");
  case TRocControl::TPeer::VXM:
    return Failure.RocCheck == TRocControl::TRocCheck::Failed
               ? _("Neither the simulator nor Rocrail reached")
               : _("Simulator not reached");
  case TRocControl::TPeer::None:
    break;
  }
  return {};
}

QString RocReadOnlySummary() {
  return _("Rocrail treats Trellink as read-only");
}

QString LinkLossSummary(TRocControl::TLinkLoss Loss) {
  if (Loss.Roc && Loss.VXM)
    return _("Lost the connections to Rocrail and the simulator");
  if (Loss.Roc)
    return _("Lost the connection to Rocrail");
  if (Loss.VXM)
    return _("Lost the connection to the simulator");
  return {};
}

} // namespace trellink
