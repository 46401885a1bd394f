// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "rocrail/RCPExceptions.h"

#include <algorithm>
#include <utility>

#include "foundation/Utils.Text.h"

namespace trellink {

namespace {

bool IsSpace(char Character) {
  return Character == ' ' || Character == '\t' || Character == '\r' || Character == '\n';
}

bool IsNameStart(char Character) {
  return (Character >= 'a' && Character <= 'z') || (Character >= 'A' && Character <= 'Z') ||
         Character == '_' || Character == ':';
}

bool IsNameChar(char Character) {
  return IsNameStart(Character) || (Character >= '0' && Character <= '9') || Character == '-' ||
         Character == '.';
}

// An attribute's start ("name=") or the tag's end at Pos.
bool AttributeOrEndAt(std::string_view Text, size_t Pos) {
  if (Text[Pos] == '>' || Text.substr(Pos, 2) == "/>")
    return true;
  if (!IsNameStart(Text[Pos]))
    return false;
  size_t end = Pos + 1;
  while (end < Text.size() && IsNameChar(Text[end]))
    ++end;
  return end < Text.size() && Text[end] == '=';
}

std::string ReplaceEntities(std::string_view Escaped) {
  static constexpr std::pair<std::string_view, char> Entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string text;
  for (size_t i = 0; i < Escaped.size();) {
    bool replaced = false;
    if (Escaped[i] == '&')
      for (const auto& [entity, character] : Entities)
        if (Escaped.substr(i, entity.size()) == entity) {
          text += character;
          i += entity.size();
          replaced = true;
          break;
        }
    if (!replaced)
      text += Escaped[i++];
  }
  return text;
}

// The value of an attribute whose quotes Rocrail turned into spaces, from
// Begin (after the opening one) on: it ends where the next attribute or the
// tag's end follows the closing quote and the one space this program writes
// between attributes. False when the text ends first.
bool SpacedValue(std::string_view Command, size_t Begin, std::string_view& Value) {
  for (size_t at = Command.find(' ', Begin); at != std::string_view::npos;
       at = Command.find(' ', at)) {
    size_t next = at;
    while (next < Command.size() && Command[next] == ' ')
      ++next;
    if (next == Command.size())
      return false;
    if (AttributeOrEndAt(Command, next)) {
      // The value may end in spaces of its own: the last two of the run are
      // the closing quote and the separator.
      const size_t end = next - std::min<size_t>(next - at, 2);
      Value = Command.substr(Begin, end - Begin);
      return true;
    }
    at = next;
  }
  return false;
}

} // namespace

bool ParseRCPReadOnly(std::string_view Text, std::string_view& Address, std::string_view& Command) {
  if (Text.size() < RCPReadOnlyText.size() ||
      !SameTextASCII(Text.substr(0, RCPReadOnlyText.size()), RCPReadOnlyText))
    return false;
  const std::string_view rest = Text.substr(RCPReadOnlyText.size());
  for (size_t colon = rest.find(':'); colon != std::string_view::npos;
       colon = rest.find(':', colon + 1)) {
    if (colon + 1 < rest.size() && !IsSpace(rest[colon + 1]))
      continue;
    Address = rest.substr(0, colon);
    Command = rest.substr(colon + 1);
    const size_t start = Command.find_first_not_of(" \t\r\n");
    Command = start == std::string_view::npos ? std::string_view() : Command.substr(start);
    return true;
  }
  return false;
}

bool SameRCPAddress(std::string_view Said, std::string_view Own) {
  const auto plain = [](std::string_view Address) {
    if (Address.size() >= 2 && Address.front() == '[' && Address.back() == ']')
      Address = Address.substr(1, Address.size() - 2);
    if (Address.size() > 7 && SameTextASCII(Address.substr(0, 7), "::ffff:") &&
        Address.find('.') != std::string_view::npos)
      Address = Address.substr(7);
    return Address;
  };
  return !Own.empty() && SameTextASCII(plain(Said), plain(Own));
}

std::string RCPRefusedForm(std::string_view Command) {
  std::string form(Command.substr(0, RCPRefusedCommandSize));
  std::replace(form.begin(), form.end(), '"', ' ');
  while (!form.empty() && IsSpace(form.back()))
    form.pop_back();
  return form;
}

std::string RCPCommandId(std::string_view Command) {
  for (size_t at = Command.find("id="); at != std::string_view::npos;
       at = Command.find("id=", at + 1)) {
    if (at == 0 || !IsSpace(Command[at - 1]))
      continue;
    const size_t begin = at + 4;
    if (begin > Command.size())
      return {};
    std::string_view value;
    if (Command[at + 3] == '"') {
      const size_t end = Command.find('"', begin);
      if (end == std::string_view::npos)
        return {};
      value = Command.substr(begin, end - begin);
    } else if (Command[at + 3] == ' ') {
      if (!SpacedValue(Command, begin, value))
        return {};
    } else {
      continue;
    }
    return ReplaceEntities(value);
  }
  return {};
}

} // namespace trellink
