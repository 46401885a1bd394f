// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Work done when a scope is left, however it is left:
//
//   ++FDepth;
//   const TScopeGuard leave([this] { --FDepth; });
#pragma once

#include <utility>

namespace trellink {

// Func must not throw: it runs from a destructor.
template <typename F> class TScopeGuard {
 public:
  explicit TScopeGuard(F Func) : FFunc(std::move(Func)) {}
  ~TScopeGuard() { FFunc(); }
  TScopeGuard(const TScopeGuard&) = delete;
  TScopeGuard& operator=(const TScopeGuard&) = delete;

 private:
  F FFunc;
};

} // namespace trellink
