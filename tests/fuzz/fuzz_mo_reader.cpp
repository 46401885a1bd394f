// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Feeds arbitrary bytes to the message catalogue reader: every input must be
// either refused with EGettextError or read, and a catalogue that was read
// must answer lookups without touching memory outside its data.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/Utils.Gettext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string bytes(reinterpret_cast<const char*>(Data), Size);
  try {
    const trellink::TMOCatalogue catalogue(bytes);
    (void)catalogue.HeaderField("Content-Type");
    (void)catalogue.HeaderField("Language");
    (void)catalogue.Translate("Settings");
    // Look up pieces of the input too, so that lookups hit real entries.
    for (size_t at = 0; at < Size && at < 256; at += 16)
      (void)catalogue.Find(std::string_view(bytes).substr(at, 8));
  } catch (const trellink::EGettextError&) {
  }
  return 0;
}
