// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Decides when the tray says that a link was lost and when it is back, so
// that the user hears of a real loss once and a flapping link does not flood
// the notification area:
// - a loss counts when the connection had held for Settle and stays down
//   for Settle (a loss and reconnect within a few seconds says nothing);
// - the return is told once after a loss that was told, when the new
//   connection has held for Settle;
// - per peer at most one notice every MinInterval; a notice that would come
//   sooner waits, and is dropped when the state it tells is over by then.
// The caller feeds the controller's state changes and serves Poll when
// NextDue says.
//
// Main thread only.
#pragma once

#include <array>
#include <chrono>
#include <optional>

#include "bridge/RocControl.h"
#include "foundation/MainThread.h"

namespace trellink {

class TLinkNotifier {
 public:
  using TTime = MainThread::TClock::time_point;
  using TLinkLoss = TRocControl::TLinkLoss;

  static constexpr std::chrono::seconds Settle{5};
  static constexpr std::chrono::seconds MinInterval{60};

  enum class TKind { None, Lost, Back };
  struct TNotice {
    TKind Kind = TKind::None;
    // The peers the notice is about.
    TLinkLoss Peers;
  };

  // The bridge connected.
  void Connected(TTime Now);
  // The connection check found links lost.
  void Lost(TLinkLoss Loss, TTime Now);
  // Disconnected for any other reason (the user, new settings): nothing to
  // tell, and nothing told before is answered.
  void Disconnected(TTime Now);

  // The notice due at Now, at most one; it counts as shown.
  TNotice Poll(TTime Now);
  // When Poll next has something to say, if ever.
  std::optional<TTime> NextDue() const;

 private:
  TTime AllowedAt(TLinkLoss Peers) const;
  void MarkShown(TLinkLoss Peers, TTime Now);

  bool FConnected = false;
  // When the bridge last connected or disconnected.
  TTime FSince{};
  // A loss not told yet, and when it happened.
  TLinkLoss FPending;
  TTime FLossAt{};
  // Peers whose loss was told and whose return was not.
  TLinkLoss FTold;
  // When a notice last named each peer: Rocrail, the simulator.
  std::array<std::optional<TTime>, 2> FLastShown;
};

} // namespace trellink
