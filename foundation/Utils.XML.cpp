// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// XML documents over pugixml, and the typed value helpers that read and write
// node text with "." as decimal separator whatever the locale.
#include "foundation/Utils.XML.h"

#include <pugixml.hpp>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <istream>
#include <iterator>
#include <limits>
#include <ostream>
#include <string>

namespace trellink {

namespace {

// A pugixml node is itself just a pointer, so both conversions are free and both handles address
// the same node. A null handle becomes a null pugixml node.
pugi::xml_node ToPugi(const IXMLNode& Node) {
  return pugi::xml_node(Node.Handle());
}

IXMLNode FromPugi(pugi::xml_node Node) {
  return IXMLNode(Node.internal_object());
}

// pugixml wants zero-terminated names; tag and attribute names are short, so
// a small copy is cheaper than anything clever.
std::string ZeroTerminated(std::string_view Text) {
  return std::string(Text);
}

// CDATA counts as text, so <a><![CDATA[x]]></a> reads like <a>x</a>.
bool IsTextNode(pugi::xml_node Node) {
  return Node.type() == pugi::node_pcdata || Node.type() == pugi::node_cdata;
}

// Compares a view with pugixml's terminated names, so Name itself needs no terminator. Without a
// match the result is a null attribute, which tests false.
pugi::xml_attribute FindAttribute(pugi::xml_node Node, std::string_view Name) {
  for (pugi::xml_attribute attribute = Node.first_attribute(); attribute;
       attribute = attribute.next_attribute()) {
    if (Name == attribute.name())
      return attribute;
  }
  return pugi::xml_attribute();
}

// pugixml hands its output over in pieces, so write appends instead of assigning. The target
// string is held by reference and must outlive the writer.
class TStringWriter : public pugi::xml_writer {
 public:
  explicit TStringWriter(std::string& Target) : FTarget(Target) {}
  void write(const void* data, size_t size) override {
    FTarget.append(static_cast<const char*>(data), size);
  }

 private:
  std::string& FTarget;
};

// The form for callers that cannot place the error in the source text; it names the offset alone.
[[noreturn]] void RaiseParseError(const pugi::xml_parse_result& Result) {
  throw EXMLError(std::string("XML parse error: ") + Result.description() + " at offset " +
                  std::to_string(Result.offset));
}

// The line and column (both from 1, the column in characters) where a parse
// of Source stopped. pugixml counts its offset in the text converted to
// UTF-8: the same bytes for UTF-8, two bytes for each Latin-1 byte above 127.
// Other encodings are not mapped; false then.
bool ParsePosition(std::string_view Source, const pugi::xml_parse_result& Result, size_t& Line,
                   size_t& Column) {
  const bool latin1 = Result.encoding == pugi::encoding_latin1;
  if (Result.encoding != pugi::encoding_utf8 && !latin1)
    return false;
  Line = 1;
  Column = 1;
  // Two positions advance together: i in the bytes of Source, converted in pugixml's UTF-8 text.
  // The loop ends when converted reaches the offset. For the Latin-1 bytes "a", 0xE9, "b" and
  // offset 3, converted goes 1, 3, and the column ends at 3, on the "b".
  size_t converted = 0;
  size_t i = 0;
  // An editor does not show the byte-order mark.
  if (!latin1 && Source.substr(0, 3) == "\xEF\xBB\xBF") {
    // The mark counts toward the offset, but line and column stay at 1.
    i = 3;
    converted = 3;
  }
  for (; i < Source.size() && converted < size_t(Result.offset); ++i) {
    const auto byte = static_cast<unsigned char>(Source[i]);
    converted += latin1 && byte >= 0x80 ? 2 : 1;
    // A CR followed by LF is left to the LF, so the pair makes one line break; a lone CR makes one
    // by itself.
    if (byte == '\n' || (byte == '\r' && (i + 1 == Source.size() || Source[i + 1] != '\n'))) {
      ++Line;
      Column = 1;
    } else if (latin1 || (byte & 0xC0) != 0x80) {
      // A UTF-8 continuation byte belongs to the character before it.
      ++Column;
    }
  }
  return true;
}

[[noreturn]] void RaiseParseError(std::string_view Source, const pugi::xml_parse_result& Result) {
  size_t line = 0;
  size_t column = 0;
  // The overload called here does not return, so line and column are set whenever the throw below
  // is reached.
  if (!ParsePosition(Source, Result, line, column))
    RaiseParseError(Result);
  throw EXMLError(std::string("XML parse error: ") + Result.description() + " at line " +
                  std::to_string(line) + ", column " + std::to_string(column) + " (offset " +
                  std::to_string(Result.offset) + ")");
}

bool IsDigit(char C) {
  return C >= '0' && C <= '9';
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9')
    return C - '0';
  if (C >= 'a' && C <= 'f')
    return C - 'a' + 10;
  if (C >= 'A' && C <= 'F')
    return C - 'A' + 10;
  return -1;
}

// Checks the number grammar: spaces, sign, digits with at most one ".",
// optional exponent, spaces. On success Number holds the part from_chars can
// take (no leading "+", no spaces).
bool MatchFloatText(std::string_view Text, std::string_view& Number) {
  size_t i = 0;
  const size_t n = Text.size();
  while (i < n && Text[i] == ' ')
    ++i;
  // start marks where Number will begin and i the reading position. For " +1.5 " start moves past
  // the plus to 2, the digits end at 5, and Number becomes "1.5".
  size_t start = i;
  if (i < n && (Text[i] == '+' || Text[i] == '-')) {
    // from_chars takes a "-" but no "+".
    if (Text[i] == '+')
      ++start;
    ++i;
  }
  // Digits are counted on both sides of the point together, so ".5" and "5." match while "." does
  // not. A second point ends the loop and then fails the check for leftover text.
  size_t digits = 0;
  bool point = false;
  for (; i < n; ++i) {
    if (IsDigit(Text[i]))
      ++digits;
    else if (Text[i] == '.' && !point)
      point = true;
    else
      break;
  }
  if (digits == 0)
    return false;
  if (i < n && (Text[i] == 'e' || Text[i] == 'E')) {
    ++i;
    if (i < n && (Text[i] == '+' || Text[i] == '-'))
      ++i;
    size_t exponentDigits = 0;
    while (i < n && IsDigit(Text[i])) {
      ++i;
      ++exponentDigits;
    }
    if (exponentDigits == 0)
      return false;
  }
  const size_t end = i;
  while (i < n && Text[i] == ' ')
    ++i;
  // Anything left, as in "1 2" or "1.2.3", rejects the whole text, and Number stays as the caller
  // passed it.
  if (i != n)
    return false;
  Number = Text.substr(start, end - start);
  return true;
}

} // namespace

// ---------------------------------------------------------------------------
// IXMLNode

bool IXMLNode::IsElement() const {
  return FNode && ToPugi(*this).type() == pugi::node_element;
}

// The view points into the document's memory; copy it if it must survive a change to the document.
// A null handle gives an empty name too.
std::string_view IXMLNode::NodeName() const {
  if (!IsElement())
    return {};
  return ToPugi(*this).name();
}

std::optional<std::string_view> IXMLNode::NodeValue() const {
  if (!FNode)
    return std::nullopt;
  const pugi::xml_node node = ToPugi(*this);
  // A node that is not an element, such as text or a comment, answers with its own value.
  if (node.type() != pugi::node_element)
    return std::string_view(node.value());
  pugi::xml_node text;
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_comment || child.type() == pugi::node_pi)
      continue;
    // The first test catches a second child of whatever kind, the other a child that is not text.
    // Two text nodes raise even when only a comment divides them.
    if (text || !IsTextNode(child))
      throw EXMLError("Element \"" + std::string(node.name()) +
                      "\" does not hold a single text node");
    text = child;
  }
  if (!text)
    return std::nullopt;
  return std::string_view(text.value());
}

// On an element, child elements and comments go along with the old text, and handles to them
// become invalid; attributes stay. Value must not be a view of the text being replaced, because
// the children are removed before it is copied. Other nodes just take the new value.
void IXMLNode::SetNodeValue(std::string_view Value) {
  pugi::xml_node node = ToPugi(*this);
  if (node.type() != pugi::node_element) {
    node.set_value(Value.data(), Value.size());
    return;
  }
  while (pugi::xml_node child = node.first_child())
    node.remove_child(child);
  node.append_child(pugi::node_pcdata).set_value(Value.data(), Value.size());
}

std::optional<std::string_view> IXMLNode::Attribute(std::string_view Name) const {
  if (!FNode)
    return std::nullopt;
  const pugi::xml_attribute attribute = FindAttribute(ToPugi(*this), Name);
  if (!attribute)
    return std::nullopt;
  return std::string_view(attribute.value());
}

// The search comes first so that a name is not added twice and an existing attribute keeps its
// position.
void IXMLNode::SetAttribute(std::string_view Name, std::string_view Value) {
  pugi::xml_node node = ToPugi(*this);
  pugi::xml_attribute attribute = FindAttribute(node, Name);
  if (!attribute)
    attribute = node.append_attribute(ZeroTerminated(Name).c_str());
  attribute.set_value(Value.data(), Value.size());
}

IXMLNode IXMLNode::AddChild(std::string_view Name) {
  return FromPugi(ToPugi(*this).append_child(ZeroTerminated(Name).c_str()));
}

// The copy belongs to this node's document, so a Source from another document may be dropped
// afterwards. pugixml returns a null node when this node cannot take such a child.
IXMLNode IXMLNode::AppendCopy(IXMLNode Source) {
  return FromPugi(ToPugi(*this).append_copy(ToPugi(Source)));
}

// Attributes that Source lacks are left alone on this element.
void IXMLNode::CopyAttributes(IXMLNode Source) {
  for (pugi::xml_attribute attribute = ToPugi(Source).first_attribute(); attribute;
       attribute = attribute.next_attribute())
    SetAttribute(attribute.name(), attribute.value());
}

// An empty or null node gives a null handle, which is also what TXMLChildRange::end holds, so a
// range loop over it runs zero times.
IXMLNode IXMLNode::FirstChild() const {
  return FNode ? FromPugi(ToPugi(*this).first_child()) : IXMLNode();
}

IXMLNode IXMLNode::NextSibling() const {
  return FNode ? FromPugi(ToPugi(*this).next_sibling()) : IXMLNode();
}

IXMLNode IXMLNode::FindNode(std::string_view Name) const {
  if (!FNode)
    return IXMLNode();
  for (pugi::xml_node child = ToPugi(*this).first_child(); child; child = child.next_sibling()) {
    // Processing instructions have names as well, so the type is tested before the name. Deeper
    // descendants are not searched.
    if (child.type() == pugi::node_element && Name == child.name())
      return FromPugi(child);
  }
  return IXMLNode();
}

std::string IXMLNode::XML() const {
  std::string result;
  if (FNode) {
    TStringWriter writer(result);
    ToPugi(*this).print(writer, "", pugi::format_raw);
  }
  return result;
}

// ---------------------------------------------------------------------------
// TXMLDocument

TXMLDocument::TXMLDocument() : FDocument(std::make_unique<pugi::xml_document>()) {}

// Defined here because destroying the unique_ptr needs the complete pugi::xml_document, which the
// header only declares.
TXMLDocument::~TXMLDocument() = default;

// The text is copied by pugixml, so it need not outlive the call. The encoding is fixed to UTF-8
// whatever a declaration says, and comments are not kept as nodes.
void TXMLDocument::LoadFromXML(std::string_view Text) {
  const pugi::xml_parse_result result =
      FDocument->load_buffer(Text.data(), Text.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!result) {
    // A failed parse leaves a partial tree behind; nobody may see it.
    FDocument->reset();
    RaiseParseError(Text, result);
  }
}

void TXMLDocument::LoadFromBufferInPlace(char* Buffer, size_t Size) {
  // pugixml ends the parse at a zero byte, so a payload that carries a
  // terminating NUL inside Size parses like one without.
  const pugi::xml_parse_result result =
      FDocument->load_buffer_inplace(Buffer, Size, pugi::parse_default, pugi::encoding_auto);
  if (!result) {
    FDocument->reset();
    // Parsing in place writes into the buffer, so lines and columns can no longer be counted in
    // it; the error carries the offset only.
    RaiseParseError(result);
  }
}

void TXMLDocument::LoadFromStream(std::istream& Stream) {
  // The bytes are read first so that an error can be placed in them.
  const std::string bytes{std::istreambuf_iterator<char>(Stream), std::istreambuf_iterator<char>()};
  // load_buffer parses a copy, which leaves bytes as they were read for counting the error
  // position. The declaration is not kept as a node, so call SetEncoding after loading if one is
  // to be written.
  const pugi::xml_parse_result result = FDocument->load_buffer(
      bytes.data(), bytes.size(), pugi::parse_default | pugi::parse_comments, pugi::encoding_auto);
  if (!result) {
    FDocument->reset();
    RaiseParseError(bytes, result);
  }
}

IXMLNode TXMLDocument::DocumentElement() const {
  return FromPugi(FDocument->document_element());
}

IXMLNode TXMLDocument::DocumentNode() const {
  return FromPugi(*FDocument);
}

// The old root goes with its whole subtree, and handles into it become invalid. The new root is
// appended after whatever else the document holds, such as a declaration or comments.
IXMLNode TXMLDocument::CreateDocumentElement(std::string_view Name) {
  if (pugi::xml_node old = FDocument->document_element())
    FDocument->remove_child(old);
  return FromPugi(FDocument->append_child(ZeroTerminated(Name).c_str()));
}

// Encoding is only the name put in the declaration; the save methods write UTF-8 bytes regardless.
// A repeated call reuses the declaration and replaces that name.
void TXMLDocument::SetEncoding(std::string_view Encoding) {
  pugi::xml_node declaration = FDocument->first_child();
  if (declaration.type() != pugi::node_declaration)
    declaration = FDocument->prepend_child(pugi::node_declaration);
  declaration.set_name("xml");
  // The version is added before the encoding because XML requires this order in a declaration.
  if (!declaration.attribute("version"))
    declaration.append_attribute("version").set_value("1.0");
  pugi::xml_attribute encoding = declaration.attribute("encoding");
  if (!encoding)
    encoding = declaration.append_attribute("encoding");
  encoding.set_value(Encoding.data(), Encoding.size());
}

namespace {

// Indentation grows with the square of the depth; a tree nested deeper than
// anybody edits by hand is written compact.
constexpr size_t kMaxIndentedDepth = 64;

// Walks the tree in document order with a loop instead of recursion, so a very deep tree does not
// use up the stack. The root has depth 0 and text nodes count: <a><b>x</b></a> reaches depth 2, so
// it is deeper than a limit of 1. The walk stops at the first node past the limit.
bool DeeperThan(const pugi::xml_document& Document, size_t Limit) {
  size_t depth = 0;
  pugi::xml_node node = Document.first_child();
  while (node) {
    if (node.first_child()) {
      node = node.first_child();
      if (++depth > Limit)
        return true;
      continue;
    }
    // From a leaf, climbs until a node has a next sibling; arriving back at the document means the
    // whole tree was visited.
    while (node && !node.next_sibling()) {
      node = node.parent();
      if (depth-- == 0 || node == Document)
        return false;
    }
    if (node)
      node = node.next_sibling();
  }
  return false;
}

// The depth is measured only for the indented layout; the compact one skips the walk.
unsigned int SaveFlags(const pugi::xml_document& Document, TXMLLayout Layout) {
  // Only a declaration set through SetEncoding is written.
  const bool indented =
      Layout == TXMLLayout::xlIndented && !DeeperThan(Document, kMaxIndentedDepth);
  return pugi::format_no_declaration | (indented ? pugi::format_indent : pugi::format_raw);
}

} // namespace

void TXMLDocument::SaveToStream(std::ostream& Stream, TXMLLayout Layout) const {
  FDocument->save(Stream, "  ", SaveFlags(*FDocument, Layout), pugi::encoding_utf8);
}

std::string TXMLDocument::SaveToString(TXMLLayout Layout) const {
  std::string result;
  TStringWriter writer(result);
  FDocument->save(writer, "  ", SaveFlags(*FDocument, Layout), pugi::encoding_utf8);
  return result;
}

// ---------------------------------------------------------------------------
// Conversions

std::string XMLFloatToStr(double Value) {
  // These spellings are for output only: they hold no digits, so XMLStrToFloatDef answers them
  // with its default.
  if (std::isnan(Value))
    return "NAN";
  if (std::isinf(Value))
    return Value < 0 ? "-INF" : "INF";
  if (Value == 0)
    return "0";

  // Rounding the shortest decimal text that identifies the double rounds the
  // number as people read it: 0.00012345675 is a tie and goes up, even though
  // the nearest double lies a hair below it.
  std::array<char, 64> buffer;
  const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(),
                                       std::fabs(Value), std::chars_format::scientific);
  (void)ec; // 64 characters always hold 17 digits and the exponent
  const std::string_view text(buffer.data(), end - buffer.data());
  // text is "d[.ddd]e[+-]xx" with at most 17 digits
  const size_t e = text.find('e');
  std::array<char, 17> digits;
  // Short numbers leave the tail at '0', so the rounding below can read the eighth digit of 0.5 as
  // well.
  digits.fill('0');
  size_t count = 0;
  for (size_t i = 0; i < e && count < digits.size(); ++i) {
    if (IsDigit(text[i]))
      digits[count++] = text[i];
  }
  int exponent = 0;
  {
    const char* first = text.data() + e + 1;
    // from_chars refuses a leading "+", as in "e+03", but takes the "-" of "e-04".
    if (*first == '+')
      ++first;
    std::from_chars(first, text.data() + text.size(), exponent);
  }

  constexpr int kPrecision = 7;
  // Rounds half up to seven digits by the eighth alone. A carry runs left through nines: 9999999.5
  // has the digits 99999995 and exponent 6, all seven nines turn to zero, and the result is digit
  // 1 with exponent 7, written "1E7".
  if (digits[kPrecision] >= '5') {
    int i = kPrecision - 1;
    while (i >= 0 && digits[i] == '9')
      digits[i--] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits[0] = '1';
      ++exponent;
    }
  }
  // Drops trailing zeros but keeps at least one digit; the plain form puts back those that stand
  // before the point.
  int significant = kPrecision;
  while (significant > 1 && digits[significant - 1] == '0')
    --significant;

  std::string result;
  result.reserve(24);
  if (Value < 0)
    result += '-';
  // Exponents from -4 to 6 give plain notation. 1500 has two significant digits and exponent 3, so
  // two zeros are filled in and no point follows. 1234.5 gives "1234", then "." and the one digit
  // left.
  if (exponent < kPrecision && exponent >= -4) {
    if (exponent >= 0) {
      for (int i = 0; i <= exponent; ++i)
        result += i < significant ? digits[i] : '0';
      if (significant > exponent + 1) {
        result += '.';
        result.append(digits.data() + exponent + 1, significant - exponent - 1);
      }
    } else {
      result += "0.";
      // 0.00012345675 has exponent -4: three zeros follow "0.", then the rounded digits, giving
      // "0.0001234568".
      result.append(static_cast<size_t>(-exponent - 1), '0');
      result.append(digits.data(), significant);
    }
  } else {
    // Here 12345678 becomes "1.234568E7": no plus sign and no padding in the exponent, a form
    // MatchFloatText accepts.
    result += digits[0];
    if (significant > 1) {
      result += '.';
      result.append(digits.data() + 1, significant - 1);
    }
    result += 'E';
    result += std::to_string(exponent);
  }
  return result;
}

double XMLStrToFloatDef(std::string_view Text, double Default) {
  std::string_view number;
  // The grammar is checked first because from_chars alone would take "inf" and "nan" and stop
  // quietly at trailing text.
  if (!MatchFloatText(Text, number))
    return Default;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value,
                                         std::chars_format::general);
  // A number outside the range of double, such as 1e999, ends here and gives the default.
  if (ec != std::errc() || ptr != number.data() + number.size())
    return Default;
  return value;
}

std::string XMLBoolToStr(bool Value) {
  return Value ? "1" : "0";
}

// Takes leading spaces, a sign and the hexadecimal prefixes "$", "x" and "0x": "$FF" is 255 and
// "-x10" is -16. Trailing spaces are refused. Value is written only on success.
bool XMLStrToInt(std::string_view Text, int32_t& Value) {
  size_t i = 0;
  const size_t n = Text.size();
  while (i < n && Text[i] == ' ')
    ++i;
  bool negative = false;
  if (i < n && (Text[i] == '+' || Text[i] == '-')) {
    negative = Text[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < n && Text[i] == '$') {
    base = 16;
    ++i;
  } else if (i < n && (Text[i] == 'x' || Text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < n && Text[i] == '0' && (Text[i + 1] == 'x' || Text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Nothing left after the spaces, sign and prefix, as in "", "-" or "$", is not a number.
  if (i == n)
    return false;
  // Accumulate in 64 bits and stop once past the 32-bit range, so long runs
  // of digits cannot overflow.
  constexpr int64_t kLimit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
  int64_t magnitude = 0;
  for (; i < n; ++i) {
    const int digit = base == 16 ? HexDigit(Text[i]) : (IsDigit(Text[i]) ? Text[i] - '0' : -1);
    if (digit < 0)
      return false;
    magnitude = magnitude * base + digit;
    if (magnitude > kLimit)
      return false;
  }
  // The limit 2147483648 is valid only with a minus sign. Hexadecimal follows the same rule, so
  // "$FFFFFFFF" fails instead of wrapping to -1.
  if (!negative && magnitude == kLimit)
    return false;
  // Negated while still 64 bits wide, since 2147483648 does not fit in int32_t.
  Value = static_cast<int32_t>(negative ? -magnitude : magnitude);
  return true;
}

// Tries an integer, then a decimal number, then the words. The second step also catches what the
// first refuses, such as "5 " or "4294967296", both true. Value is untouched when all three fail.
bool XMLStrToBool(std::string_view Text, bool& Value) {
  int32_t integer = 0;
  if (XMLStrToInt(Text, integer)) {
    Value = integer != 0;
    return true;
  }
  std::string_view number;
  if (MatchFloatText(Text, number)) {
    // Any digit other than zero in the mantissa makes the number nonzero;
    // the exponent cannot turn a nonzero mantissa into zero.
    const size_t e = number.find_first_of("eE");
    // The exponent is cut off so that its digits do not count: "0e5" is false. Without an
    // exponent, substr takes the whole number.
    const std::string_view mantissa = number.substr(0, e);
    Value = mantissa.find_first_of("123456789") != std::string_view::npos;
    return true;
  }
  // Only Text is lowered, so Word must be passed in lower case.
  auto equalsNoCase = [Text](std::string_view Word) {
    if (Text.size() != Word.size())
      return false;
    for (size_t i = 0; i < Text.size(); ++i) {
      char c = Text[i];
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
      if (c != Word[i])
        return false;
    }
    return true;
  };
  if (equalsNoCase("true")) {
    Value = true;
    return true;
  }
  if (equalsNoCase("false")) {
    Value = false;
    return true;
  }
  return false;
}

namespace {

float NarrowToSingle(double Value, float Default) {
  // A number beyond the single range has no single value; it reads as
  // unreadable rather than as infinity.
  if (std::fabs(Value) > std::numeric_limits<float>::max())
    return Default;
  return static_cast<float>(Value);
}

// Missing text and text that does not convert both give the default; "1.5" is no integer and gives
// it too.
int32_t TextToInteger(std::optional<std::string_view> Text, int32_t Default) {
  int32_t value = 0;
  return Text && XMLStrToInt(*Text, value) ? value : Default;
}

float TextToFloat(std::optional<std::string_view> Text, float Default) {
  if (!Text)
    return Default;
  // Default serves twice: for text that is no number, and for a number such as 1e39 that a float
  // cannot hold.
  return NarrowToSingle(XMLStrToFloatDef(*Text, Default), Default);
}

bool TextToBoolean(std::optional<std::string_view> Text, bool Default) {
  bool value = false;
  return Text && XMLStrToBool(*Text, value) ? value : Default;
}

} // namespace

// ---------------------------------------------------------------------------
// Element text

std::string GetNodeString(IXMLNode Node, const std::string& Default) {
  // The default stands in for missing text only; an element with child elements still raises
  // EXMLError from NodeValue, here and in the other element readers. The text is copied because
  // the view depends on the document.
  const std::optional<std::string_view> text = Node.NodeValue();
  return text ? std::string(*text) : Default;
}

int32_t GetNodeInteger(IXMLNode Node, int32_t Default) {
  return TextToInteger(Node.NodeValue(), Default);
}

float GetNodeFloat(IXMLNode Node, float Default) {
  return TextToFloat(Node.NodeValue(), Default);
}

bool GetNodeBoolean(IXMLNode Node, bool Default) {
  return TextToBoolean(Node.NodeValue(), Default);
}

void SetNodeString(IXMLNode Node, std::string_view Value) {
  Node.SetNodeValue(Value);
}

void SetNodeInteger(IXMLNode Node, int32_t Value) {
  Node.SetNodeValue(std::to_string(Value));
}

void SetNodeFloat(IXMLNode Node, float Value) {
  // The float widens to a double with extra digits, 0.1f to about 0.100000001490116, and rounding
  // to seven digits restores "0.1".
  Node.SetNodeValue(XMLFloatToStr(Value));
}

void SetNodeBoolean(IXMLNode Node, bool Value) {
  // XMLStrToBool reads both forms back at its integer step.
  Node.SetNodeValue(Value ? "1" : "0");
}

// ---------------------------------------------------------------------------
// Attributes

std::string GetAttributeString(IXMLNode Node, std::string_view Name, const std::string& Default) {
  // An attribute present but empty gives an empty string, not the default.
  const std::optional<std::string_view> text = Node.Attribute(Name);
  return text ? std::string(*text) : Default;
}

int32_t GetAttributeInteger(IXMLNode Node, std::string_view Name, int32_t Default) {
  // Here an empty attribute does give the default, as it has no digits to convert; the float and
  // boolean readers behave alike.
  return TextToInteger(Node.Attribute(Name), Default);
}

float GetAttributeFloat(IXMLNode Node, std::string_view Name, float Default) {
  return TextToFloat(Node.Attribute(Name), Default);
}

bool GetAttributeBoolean(IXMLNode Node, std::string_view Name, bool Default) {
  return TextToBoolean(Node.Attribute(Name), Default);
}

void SetAttributeString(IXMLNode Node, std::string_view Name, std::string_view Value) {
  Node.SetAttribute(Name, Value);
}

} // namespace trellink
