// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Connection settings that lead to a fake Rocrail and a fake simulator on
// loopback.
#pragma once

#include "settings/AppSettings.h"
#include "tests/fakes/FakeRocrailServer.h"
#include "tests/fakes/FakeSimulator.h"

namespace trellink {

inline void SetFakePeers(TGeneralSettings& Settings, const TFakeRocrailServer& Roc,
                         const TFakeSimulator& Simulator) {
  Settings.SetRocHost("127.0.0.1");
  Settings.SetRocPort(Roc.Port());
  Settings.SetVXMHost("127.0.0.1");
  Settings.SetVXMCommandPort(Simulator.CommandPort());
  Settings.SetVXMEventPort(Simulator.EventPort());
}

} // namespace trellink
