// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes through the Rocrail stream reader, handed out in reads of
// varying size so that headers and payloads split at every position. The
// reader must neither crash, hang, nor allocate on an announced size.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "rocrail/RCPClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace trellink;
  if (Size == 0)
    return 0;
  // The first byte seeds the sequence of read sizes; 0 means "all at once".
  uint32_t state = Data[0];
  const char* bytes = reinterpret_cast<const char*>(Data) + 1;
  const size_t length = Size - 1;
  size_t pos = 0;
  TRCPStreamReader reader([&](char* Buffer, size_t Wanted) {
    size_t count = length - pos;
    if (state != 0) {
      state = state * 1103515245u + 12345u;
      count = std::min<size_t>(count, 1 + (state >> 16) % 97);
    }
    count = std::min(count, Wanted);
    std::memcpy(Buffer, bytes + pos, count);
    pos += count;
    return count;
  });
  IXMLNode node;
  size_t checksum = 0;
  while (reader.ReadMessage(node)) {
    checksum += node.NodeName().size();
    for (IXMLNode child : node.ChildNodes())
      checksum += child.NodeName().size();
  }
  // Keeps the node accesses from being optimised away.
  static std::atomic<size_t> sink;
  sink.store(checksum, std::memory_order_relaxed);
  return 0;
}
