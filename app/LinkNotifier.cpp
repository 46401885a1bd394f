// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/LinkNotifier.h"

#include <algorithm>

namespace trellink {

namespace {

bool Any(TRocControl::TLinkLoss Peers) {
  return Peers.Roc || Peers.VXM;
}

} // namespace

void TLinkNotifier::Connected(TTime Now) {
  // Back before the loss was told (within Settle, or while notices for the
  // peer had to wait): there is nothing left to tell.
  FPending = {};
  FConnected = true;
  FSince = Now;
}

void TLinkNotifier::Lost(TLinkLoss Loss, TTime Now) {
  const bool held = FConnected && Now - FSince >= Settle;
  FConnected = false;
  FSince = Now;
  // A connection that never held is a flapping link, not news; nor is a
  // peer whose loss was told and whose return was not.
  const TLinkLoss news{Loss.Roc && !FTold.Roc, Loss.VXM && !FTold.VXM};
  if (!held || !Any(news))
    return;
  FPending = news;
  FLossAt = Now;
}

void TLinkNotifier::Disconnected(TTime Now) {
  FConnected = false;
  FSince = Now;
  FPending = {};
  FTold = {};
}

TLinkNotifier::TTime TLinkNotifier::AllowedAt(TLinkLoss Peers) const {
  TTime at{};
  const bool named[] = {Peers.Roc, Peers.VXM};
  for (size_t i = 0; i < FLastShown.size(); ++i)
    if (named[i] && FLastShown[i])
      at = std::max(at, *FLastShown[i] + MinInterval);
  return at;
}

void TLinkNotifier::MarkShown(TLinkLoss Peers, TTime Now) {
  if (Peers.Roc)
    FLastShown[0] = Now;
  if (Peers.VXM)
    FLastShown[1] = Now;
}

std::optional<TLinkNotifier::TTime> TLinkNotifier::NextDue() const {
  if (Any(FPending) && !FConnected)
    return std::max(FLossAt + Settle, AllowedAt(FPending));
  if (Any(FTold) && FConnected)
    return std::max(FSince + Settle, AllowedAt(FTold));
  return std::nullopt;
}

TLinkNotifier::TNotice TLinkNotifier::Poll(TTime Now) {
  const std::optional<TTime> due = NextDue();
  if (!due || Now < *due)
    return {};
  if (Any(FPending) && !FConnected) {
    const TLinkLoss peers = FPending;
    FPending = {};
    FTold.Roc = FTold.Roc || peers.Roc;
    FTold.VXM = FTold.VXM || peers.VXM;
    MarkShown(peers, Now);
    return {TKind::Lost, peers};
  }
  const TLinkLoss peers = FTold;
  FTold = {};
  MarkShown(peers, Now);
  return {TKind::Back, peers};
}

} // namespace trellink
