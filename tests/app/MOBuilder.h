// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Builds GNU .mo catalogues in memory for the tests, in either byte order,
// and offers the offsets of its tables so a test can damage them on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace trellink::test {

// Collects id and text pairs, in calls that can be chained, and lays them out as one byte string:
// a 28-byte header, two tables of length and offset pairs, then the strings. Pairs are written in
// the order held, without sorting.
struct TMOBuilder {
  std::vector<std::pair<std::string, std::string>> Entries;
  bool BigEndian = false;

  // Offsets inside the result of Build().
  static constexpr size_t CountOffset = 8;
  static constexpr size_t OriginalsOffsetField = 12;
  static constexpr size_t TranslationsOffsetField = 16;
  static constexpr size_t HashSizeField = 20;
  static constexpr size_t HashOffsetField = 24;
  static constexpr size_t OriginalsTable = 28;

  TMOBuilder& Header(const std::string& ContentType) {
    // The empty id marks the catalogue's header entry; at the front it precedes the ids already
    // added.
    Entries.insert(Entries.begin(), {"", "Project-Id-Version: test\nContent-Type: " + ContentType +
                                             "\nContent-Transfer-Encoding: 8bit\n"});
    return *this;
  }
  TMOBuilder& Add(std::string Id, std::string Text) {
    Entries.emplace_back(std::move(Id), std::move(Text));
    return *this;
  }

  // Overwrites four bytes in place, so Out must already reach At + 4. 0x950412de becomes de 12 04
  // 95, or 95 04 12 de with BigEndian set.
  void Put(std::string& Out, size_t At, uint32_t Value) const {
    for (int i = 0; i < 4; ++i) {
      const int shift = BigEndian ? 8 * (3 - i) : 8 * i;
      Out[At + i] = static_cast<char>((Value >> shift) & 0xff);
    }
  }

  std::string Build() const {
    const uint32_t n = static_cast<uint32_t>(Entries.size());
    const size_t originals = OriginalsTable;
    // A table row takes 8 bytes: with two entries the translations start at 44 and the strings at
    // 60.
    const size_t translations = originals + 8 * n;
    size_t strings = translations + 8 * n;
    std::string out(strings, '\0');
    Put(out, 0, 0x950412de);
    Put(out, 4, 0);
    Put(out, CountOffset, n);
    Put(out, OriginalsOffsetField, uint32_t(originals));
    Put(out, TranslationsOffsetField, uint32_t(translations));
    // Size zero means there is no hash table.
    Put(out, HashSizeField, 0);
    Put(out, HashOffsetField, uint32_t(strings));
    for (uint32_t i = 0; i < n; ++i) {
      Put(out, originals + 8 * i, uint32_t(Entries[i].first.size()));
      // Read before the append, so it is where this id will start; the length leaves out the
      // closing NUL.
      Put(out, originals + 8 * i + 4, uint32_t(out.size()));
      out += Entries[i].first;
      out += '\0';
    }
    for (uint32_t i = 0; i < n; ++i) {
      Put(out, translations + 8 * i, uint32_t(Entries[i].second.size()));
      Put(out, translations + 8 * i + 4, uint32_t(out.size()));
      out += Entries[i].second;
      out += '\0';
    }
    return out;
  }
};

} // namespace trellink::test
