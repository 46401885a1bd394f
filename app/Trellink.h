// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// What the program entry shares with its tests.
#pragma once

namespace trellink {

// The per-user single-instance lock: one fixed name for every instance.
inline constexpr const char* SingleInstanceLockName = "Trellink.TrellinkDevelopers.SingleInstance";

} // namespace trellink
