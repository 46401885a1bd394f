// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Types and helpers shared by the simulator link and the bridge.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace trellink {

// One simulator event: its number and its parameters, in order.
struct TVXMEvent {
  int32_t ID = 0;
  std::vector<std::string> Params;
};

// Builds a simulator command line: the decimal ID, then ";" and each
// parameter unchanged. No parameters give the bare number.
std::string FormatCommand(int32_t ID, std::span<const std::string> Params);
std::string FormatCommand(int32_t ID, std::initializer_list<std::string_view> Params);

// The side from which an object's last accepted change came.
enum class TRocUpdateSource { rsRoc, rsVXM };

// The bridge controller's connection state.
enum class TRocConnectionState { csDisconnected, csConnecting, csConnected };

} // namespace trellink
