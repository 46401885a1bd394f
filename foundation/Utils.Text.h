// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Small helpers for texts of the peers and the settings: ASCII letter case,
// and a hash that lets a map keyed by std::string be searched with a view.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace trellink {

inline char LowerASCII(char C) {
  return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

// ASCII letters compared without regard to case; other bytes exactly.
inline bool SameTextASCII(std::string_view A, std::string_view B) {
  if (A.size() != B.size())
    return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (LowerASCII(A[i]) != LowerASCII(B[i]))
      return false;
  return true;
}

// Looks texts up straight from a view, without a copy.
struct TTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view Text) const { return std::hash<std::string_view>{}(Text); }
};
template <typename TValue>
using TTextMap = std::unordered_map<std::string, TValue, TTextHash, std::equal_to<>>;
using TTextSet = std::unordered_set<std::string, TTextHash, std::equal_to<>>;

} // namespace trellink
