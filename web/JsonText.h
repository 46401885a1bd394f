// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// JSON text written directly, for what the web page sends often (rows of the
// layout table, lines of traffic): cheaper than building a document first.
// Texts come from peers and may be anything: what is written is always valid
// JSON.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace trellink {

// Appends Text as a JSON string, quotes included. Control characters (C0,
// DEL and C1) and U+2028/U+2029 go as \uXXXX, quotes and backslashes with a
// backslash; every other character as its UTF-8 bytes. What is not UTF-8
// (a stray byte, a cut sequence, an overlong form, a surrogate, beyond
// U+10FFFF) becomes U+FFFD, one for each maximal invalid part.
void AppendJsonString(std::string& Out, std::string_view Text);

// The members of one JSON object, written in order:
//   TJsonObjectWriter object(out);
//   object.String("id", id);
//   object.Number("count", 3);
//   object.End();
class TJsonObjectWriter {
 public:
  explicit TJsonObjectWriter(std::string& Out) : FOut(Out) { FOut += '{'; }
  TJsonObjectWriter(const TJsonObjectWriter&) = delete;
  TJsonObjectWriter& operator=(const TJsonObjectWriter&) = delete;

  void String(std::string_view Name, std::string_view Value);
  void Number(std::string_view Name, int64_t Value);
  void Bool(std::string_view Name, bool Value);
  // A member whose value is JSON text already.
  void Raw(std::string_view Name, std::string_view Json);
  // Starts a member whose value the caller appends to Out next.
  std::string& Member(std::string_view Name);
  void End() { FOut += '}'; }

 private:
  std::string& FOut;
  bool FFirst = true;
};

} // namespace trellink
