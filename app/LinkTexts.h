// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The words for the bridge's links, the same wherever the program speaks of
// them: the headless program's lines, the tray's hint, its notifications and
// the connection error box. Each names the peer and its address as the
// settings give them.
//
// Main thread only.
#pragma once

#include <chrono>

#include <QString>

#include "bridge/RocControl.h"

namespace trellink {

class TGeneralSettings;

// "host:port" of Rocrail, "host:command/event" of the simulator.
QString RocAddressText(const TGeneralSettings& Settings);
QString VXMAddressText(const TGeneralSettings& Settings);

QString ConnectingText(const TGeneralSettings& Settings);
QString ConnectedText(const TGeneralSettings& Settings);
QString DisconnectedText(const TGeneralSettings& Settings);
// The time of day a peer was checked at, local time, as the texts give it.
QString CheckTimeText(std::chrono::system_clock::time_point Time);
// The peer that could not be reached, its address and the reason, and for a
// failed simulator what is known of Rocrail; empty when the failure names no
// peer.
QString ConnectFailureText(const TGeneralSettings& Settings,
                           const TRocControl::TConnectFailure& Failure);
// Rocrail drops what Trellink sends it, taking it for a read-only client.
QString RocReadOnlyText(const TGeneralSettings& Settings);
// Which links were lost; empty when none was.
QString LinkLossText(const TGeneralSettings& Settings, TRocControl::TLinkLoss Loss);

// The same three in a few words, without addresses or reasons: for the
// tray's hint, which Windows cuts at 127 characters.
QString ConnectFailureSummary(const TRocControl::TConnectFailure& Failure);
QString RocReadOnlySummary();
QString LinkLossSummary(TRocControl::TLinkLoss Loss);

} // namespace trellink
