// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary text as Rocrail's word on a dropped command: reading the address,
// the command and its id must neither crash nor read past the text, and the
// form Rocrail repeats a command in must be its own form again.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "rocrail/RCPExceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  using namespace trellink;
  // Straight on the fuzzer's buffer, so that a read past the end is caught.
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  std::string_view address, parsed;
  if (ParseRCPReadOnly(text, address, parsed))
    (void)SameRCPAddress(address, parsed);
  for (const std::string_view command : {text, parsed}) {
    (void)RCPCommandId(command);
    const std::string form = RCPRefusedForm(command);
    if (form.size() > RCPRefusedCommandSize || RCPRefusedForm(form) != form)
      std::abort();
    (void)RCPCommandId(form);
  }
  return 0;
}
