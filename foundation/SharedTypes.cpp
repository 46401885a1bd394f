// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Simulator command lines, built in one allocation: every command sent to the
// simulator passes through here.
#include "SharedTypes.h"

#include <charconv>

namespace trellink {

namespace {

template <typename Range> std::string Format(int32_t ID, const Range& Params) {
  char number[12]; // "-2147483648"
  const auto [end, error] = std::to_chars(number, number + sizeof number, ID);
  (void)error; // twelve characters hold every 32-bit value
  size_t length = static_cast<size_t>(end - number);
  for (const auto& param : Params)
    length += 1 + param.size();
  std::string line;
  line.reserve(length);
  line.append(number, end);
  for (const auto& param : Params) {
    line += ';';
    line.append(param.data(), param.size());
  }
  return line;
}

} // namespace

std::string FormatCommand(int32_t ID, std::span<const std::string> Params) {
  return Format(ID, Params);
}

std::string FormatCommand(int32_t ID, std::initializer_list<std::string_view> Params) {
  return Format(ID, Params);
}

} // namespace trellink
