// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "web/JsonText.h"

namespace trellink {

namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD"; // U+FFFD

void AppendEscape(std::string& Out, uint32_t Code) {
  static constexpr char Hex[] = "0123456789abcdef";
  const char escape[6] = {
      '\\',           'u', Hex[(Code >> 12) & 0xF], Hex[(Code >> 8) & 0xF], Hex[(Code >> 4) & 0xF],
      Hex[Code & 0xF]};
  Out.append(escape, sizeof escape);
}

// The bytes a sequence that starts with Lead may take as its second byte
// (the rest are 0x80..0xBF): this rules out overlong forms, surrogates and
// what lies beyond U+10FFFF. Zero for a byte that starts no sequence.
struct TLead {
  int Length;
  unsigned char Low;
  unsigned char High;
};

TLead LeadOf(unsigned char Byte) {
  if (Byte >= 0xC2 && Byte <= 0xDF)
    return {2, 0x80, 0xBF};
  if (Byte == 0xE0)
    return {3, 0xA0, 0xBF};
  if (Byte == 0xED)
    return {3, 0x80, 0x9F};
  if (Byte >= 0xE1 && Byte <= 0xEF)
    return {3, 0x80, 0xBF};
  if (Byte == 0xF0)
    return {4, 0x90, 0xBF};
  if (Byte >= 0xF1 && Byte <= 0xF3)
    return {4, 0x80, 0xBF};
  if (Byte == 0xF4)
    return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

} // namespace

void AppendJsonString(std::string& Out, std::string_view Text) {
  Out.reserve(Out.size() + Text.size() + 2);
  Out += '"';
  const auto* bytes = reinterpret_cast<const unsigned char*>(Text.data());
  const size_t size = Text.size();
  size_t i = 0;
  while (i < size) {
    // A run of plain ASCII in one go.
    size_t plain = i;
    while (plain < size && bytes[plain] >= 0x20 && bytes[plain] < 0x7F && bytes[plain] != '"' &&
           bytes[plain] != '\\')
      ++plain;
    Out.append(Text.data() + i, plain - i);
    i = plain;
    if (i >= size)
      break;
    const unsigned char byte = bytes[i];
    if (byte < 0x80) {
      if (byte == '"' || byte == '\\') {
        Out += '\\';
        Out += static_cast<char>(byte);
      } else {
        AppendEscape(Out, byte); // C0 and DEL
      }
      ++i;
      continue;
    }
    const TLead lead = LeadOf(byte);
    // The longest valid start of a sequence: a cut one ends before the byte
    // that breaks it, which starts anew.
    size_t length = 1;
    if (lead.Length > 0) {
      while (length < static_cast<size_t>(lead.Length) && i + length < size) {
        const unsigned char next = bytes[i + length];
        const bool fits =
            length == 1 ? next >= lead.Low && next <= lead.High : next >= 0x80 && next <= 0xBF;
        if (!fits)
          break;
        ++length;
      }
    }
    if (lead.Length == 0 || length < static_cast<size_t>(lead.Length)) {
      Out += Replacement;
      i += length;
      continue;
    }
    uint32_t code = byte & (0xFF >> (lead.Length + 1));
    for (size_t k = 1; k < length; ++k)
      code = (code << 6) | (bytes[i + k] & 0x3F);
    if (code <= 0x9F || code == 0x2028 || code == 0x2029)
      AppendEscape(Out, code); // C1, and the line and paragraph separators
    else
      Out.append(Text.data() + i, length);
    i += length;
  }
  Out += '"';
}

std::string& TJsonObjectWriter::Member(std::string_view Name) {
  if (!FFirst)
    FOut += ',';
  FFirst = false;
  AppendJsonString(FOut, Name);
  FOut += ':';
  return FOut;
}

void TJsonObjectWriter::String(std::string_view Name, std::string_view Value) {
  AppendJsonString(Member(Name), Value);
}

void TJsonObjectWriter::Number(std::string_view Name, int64_t Value) {
  Member(Name) += std::to_string(Value);
}

void TJsonObjectWriter::Bool(std::string_view Name, bool Value) {
  Member(Name) += Value ? "true" : "false";
}

void TJsonObjectWriter::Raw(std::string_view Name, std::string_view Json) {
  Member(Name) += Json;
}

} // namespace trellink
