// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// How many threads the test process has: the bridge must not leave threads
// behind for a peer that does not answer. One source file per system.
#pragma once

#include <cstddef>

namespace trellink {

// 0 where the system cannot tell.
std::size_t ProcessThreadCount();

} // namespace trellink
