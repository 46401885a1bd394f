// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bridge/RocVXMIndex.h"

namespace trellink {

TRocObject* TRocVXMIndex::Find(std::string_view VXMId) const {
  const auto found = FObjects.find(VXMId);
  return found != FObjects.end() ? found->second : nullptr;
}

void TRocVXMIndex::Add(TRocObject& Object) {
  if (Object.VXMName() == Object.Name())
    return;
  if (const auto found = FObjects.find(Object.VXMName()); found != FObjects.end())
    found->second = &Object;
  else
    FObjects.emplace(Object.VXMName(), &Object);
}

void TRocVXMIndex::Remove(TRocObject& Object) {
  if (const auto found = FObjects.find(Object.VXMName());
      found != FObjects.end() && found->second == &Object)
    FObjects.erase(found);
}

void TRocVXMIndex::Relink(TRocObject& Object, std::string_view VXMId) {
  Remove(Object);
  Object.SetVXMName(VXMId);
  Add(Object);
}

} // namespace trellink
