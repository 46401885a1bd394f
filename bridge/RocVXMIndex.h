// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The objects whose simulator id differs from their Rocrail id, by the
// simulator id: with links, a simulator report finds its object with one
// lookup, as without.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bridge/RocObjects.h"
#include "foundation/Utils.Text.h"

namespace trellink {

// Holds no object; the owner removes each before it goes. Each key is a copy
// of the simulator id of the object it leads to, so that no change of an
// object's id, in whatever order a link change makes them, can touch a key:
// while one link change hands an id from one object to another, the id leads
// to the object that took it last.
class TRocVXMIndex {
 public:
  bool Empty() const { return FObjects.empty(); }
  TRocObject* Find(std::string_view VXMId) const;
  // Adds an object whose simulator id differs from its Rocrail id; the id
  // leads to it from now on.
  void Add(TRocObject& Object);
  // Removes an object under its simulator id unless the id leads to another.
  void Remove(TRocObject& Object);
  // Gives an object another simulator id.
  void Relink(TRocObject& Object, std::string_view VXMId);
  void Clear() { FObjects.clear(); }

 private:
  TTextMap<TRocObject*> FObjects;
};

} // namespace trellink
