// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The web page's checks of the Host, Origin and Cookie headers and of a
// stored password on arbitrary text. What passes must look as the checks
// promise: a Host that passes for loopback names loopback at the port, has
// no user, path or blank, passes in any letter case and makes its own
// origin pass; a cookie's value is a part of its header; a stored password
// that passes has the hash's form.
#include "web/WebAccess.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace trellink;

void Check(bool Condition) {
  if (!Condition)
    std::abort();
}

std::string Lower(std::string_view Text) {
  std::string lower(Text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::string Upper(std::string_view Text) {
  std::string upper(Text);
  for (char& c : upper)
    if (c >= 'a' && c <= 'z')
      c = static_cast<char>(c - 'a' + 'A');
  return upper;
}

bool OnlyHostCharacters(std::string_view Text) {
  for (const char c : Text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '-' || c == '_' || c == ':' || c == '[' || c == ']'))
      return false;
  return true;
}

bool EndsWith(std::string_view Text, std::string_view End) {
  return Text.size() >= End.size() && Text.substr(Text.size() - End.size()) == End;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  const std::string_view text(reinterpret_cast<const char*>(Data), Size);
  static const std::vector<std::string> loopback = {"127.0.0.1", "::1"};
  static const std::vector<std::string> any = {"0.0.0.0", "::"};

  const bool forLoopback = HostAllowed(text, loopback, 8058, "");
  if (forLoopback) {
    const std::string lower = Lower(text);
    Check(EndsWith(lower, ":8058"));
    Check(lower == "localhost:8058" || lower == "localhost.:8058" || lower == "127.0.0.1:8058" ||
          lower.front() == '[');
    Check(HostAllowed(text, any, 8058, ""));
  }
  const bool forAny = HostAllowed(text, any, 8058, "trellpi");
  Check(HostAllowed(Upper(text), any, 8058, "trellpi") == forAny);
  if (forAny) {
    Check(OnlyHostCharacters(text));
    Check(OriginAllowed("http://" + std::string(text), text));
    Check(!HostAllowed(text, any, 8059, "trellpi"));
  }
  Check(!OriginAllowed(text, text));

  const std::string value = CookieValue(text, "trellink_session");
  Check(value.find(';') == std::string::npos);
  Check(value.empty() || text.find(value) != std::string_view::npos);

  if (IsPasswordHash(text)) {
    Check(text.substr(0, 14) == "pbkdf2-sha256$");
    Check(
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_$",
                               14) == std::string_view::npos);
  }
  return 0;
}
