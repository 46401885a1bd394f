// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Reading what Rocrail says in its <exception> messages about a command it
// dropped: "readonly mode for <address>:" followed by the command as it
// received it, cut after RCPRefusedCommandSize characters, with every '"'
// turned into a space (older servers kept the quotes). Rocrail says it to
// every client and names the one it refused by its address alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace trellink {

inline constexpr std::string_view RCPReadOnlyText = "readonly mode for ";
inline constexpr size_t RCPRefusedCommandSize = 256;

// The address and the command of Rocrail's word on a dropped command (views
// into Text); false for any other text. The address ends at a colon followed
// by white space or by nothing, since an IPv6 address holds colons of its own.
bool ParseRCPReadOnly(std::string_view Text, std::string_view& Address, std::string_view& Command);

// The same address, either written in brackets or with an IPv4 address
// mapped into IPv6.
bool SameRCPAddress(std::string_view Said, std::string_view Own);

// A command in the form Rocrail repeats it when it drops it: cut after
// RCPRefusedCommandSize characters, each '"' a space, without trailing white
// space. The form of a refused command's text is the same again, so both
// sides of a comparison can be given either form.
std::string RCPRefusedForm(std::string_view Command);

// The id of an object command as this program writes them
// (<sw id="..." .../>), in either form, with the entities it writes replaced;
// empty when the text holds none (the command may have been cut).
std::string RCPCommandId(std::string_view Command);

} // namespace trellink
