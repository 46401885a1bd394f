// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// XML documents and typed access to the values their nodes hold.
//
// IXMLNode is a light handle on an element of a TXMLDocument; it is valid only
// while its document is alive and unchanged, so no caller keeps one beyond the
// call that received it. Numbers are always written and read with "." as the
// decimal separator, whatever the user's locale.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pugi {
struct xml_node_struct;
class xml_document;
} // namespace pugi

namespace trellink {

// Raised for text that is not well-formed XML and for reading the text of an
// element that holds child elements or several child nodes.
class EXMLError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TXMLChildIterator;
class TXMLChildRange;

class IXMLNode {
 public:
  IXMLNode() = default;
  explicit IXMLNode(pugi::xml_node_struct* Node) : FNode(Node) {}

  explicit operator bool() const { return FNode != nullptr; }
  bool IsNull() const { return FNode == nullptr; }
  bool IsElement() const;

  // The element's tag as written; empty for non-element nodes.
  std::string_view NodeName() const;

  // The text of an element whose only child is text, comments and
  // processing instructions aside; no value when the element holds no text.
  // Raises EXMLError when it holds elements or several text nodes.
  std::optional<std::string_view> NodeValue() const;
  // The element's content becomes one text node.
  void SetNodeValue(std::string_view Value);

  // The attribute's text; no value when absent, empty text when empty.
  std::optional<std::string_view> Attribute(std::string_view Name) const;
  // Creates or replaces the attribute.
  void SetAttribute(std::string_view Name, std::string_view Value);

  // Appends a new child element at the end and returns it.
  IXMLNode AddChild(std::string_view Name);
  // Appends a copy of Source and its subtree (an element, text or comment,
  // possibly of another document) at the end and returns it.
  IXMLNode AppendCopy(IXMLNode Source);
  // Sets every attribute of Source on this element, in Source's order; one
  // already there keeps its place and takes Source's value.
  void CopyAttributes(IXMLNode Source);

  // Children in document order (elements and other nodes); null after the
  // last.
  IXMLNode FirstChild() const;
  IXMLNode NextSibling() const;
  // The first child element of that name, or null.
  IXMLNode FindNode(std::string_view Name) const;

  // The markup of the element and its subtree, without added whitespace.
  std::string XML() const;

  pugi::xml_node_struct* Handle() const { return FNode; }

  // Range over the children: for (IXMLNode child : node.ChildNodes()) ...
  using TChildIterator = TXMLChildIterator;
  using TChildRange = TXMLChildRange;
  TXMLChildRange ChildNodes() const;

 private:
  pugi::xml_node_struct* FNode = nullptr;
};

class TXMLChildIterator {
 public:
  explicit TXMLChildIterator(IXMLNode Node) : FNode(Node) {}
  IXMLNode operator*() const { return FNode; }
  TXMLChildIterator& operator++() {
    FNode = FNode.NextSibling();
    return *this;
  }
  bool operator==(const TXMLChildIterator& other) const {
    return FNode.Handle() == other.FNode.Handle();
  }

 private:
  IXMLNode FNode;
};

class TXMLChildRange {
 public:
  explicit TXMLChildRange(IXMLNode First) : FFirst(First) {}
  TXMLChildIterator begin() const { return TXMLChildIterator(FFirst); }
  TXMLChildIterator end() const { return TXMLChildIterator(IXMLNode()); }

 private:
  IXMLNode FFirst;
};

inline TXMLChildRange IXMLNode::ChildNodes() const {
  return TXMLChildRange(FirstChild());
}

// How a document is written: without added whitespace, or one element per
// line, indented by two spaces for each level, with a final line break.
// Elements holding text keep it on their line, unchanged. A tree nested more
// than 64 levels deep is written compact all the same.
enum class TXMLLayout { xlCompact, xlIndented };

// A document. One document may be reused for many parses; each load replaces
// the previous content and invalidates every node taken from it.
class TXMLDocument {
 public:
  TXMLDocument();
  ~TXMLDocument();
  TXMLDocument(const TXMLDocument&) = delete;
  TXMLDocument& operator=(const TXMLDocument&) = delete;

  // Parses a whole document from UTF-8 text; raises EXMLError when it is not
  // well-formed.
  void LoadFromXML(std::string_view Text);
  // Parses in place, without copying: the buffer must stay alive and
  // unchanged while nodes of this document are used.
  void LoadFromBufferInPlace(char* Buffer, size_t Size);
  // Parses a stream; the encoding comes from a byte-order mark or the
  // declaration. Comments are kept as nodes. A parse error names the line
  // and column where the text stops being well-formed.
  void LoadFromStream(std::istream& Stream);

  // The root element, or null.
  IXMLNode DocumentElement() const;
  // The node above the root: its children are the root and the comments
  // around it. AppendCopy on it adds a node after the root.
  IXMLNode DocumentNode() const;
  // Creates an element and makes it the root, replacing any earlier root.
  IXMLNode CreateDocumentElement(std::string_view Name);
  // Inserts the declaration <?xml version="1.0" encoding="..."?> as first node.
  void SetEncoding(std::string_view Encoding);
  // Writes the declaration and the tree.
  void SaveToStream(std::ostream& Stream, TXMLLayout Layout = TXMLLayout::xlCompact) const;
  std::string SaveToString(TXMLLayout Layout = TXMLLayout::xlCompact) const;

 private:
  std::unique_ptr<pugi::xml_document> FDocument;
};

// Conversions.
std::string XMLFloatToStr(double Value);
double XMLStrToFloatDef(std::string_view Text, double Default);
std::string XMLBoolToStr(bool Value);
// Integer and boolean text conversions used by the readers; false when the
// text does not convert.
bool XMLStrToInt(std::string_view Text, int32_t& Value);
bool XMLStrToBool(std::string_view Text, bool& Value);

// Element text.
std::string GetNodeString(IXMLNode Node, const std::string& Default);
int32_t GetNodeInteger(IXMLNode Node, int32_t Default);
float GetNodeFloat(IXMLNode Node, float Default);
bool GetNodeBoolean(IXMLNode Node, bool Default);
void SetNodeString(IXMLNode Node, std::string_view Value);
void SetNodeInteger(IXMLNode Node, int32_t Value);
void SetNodeFloat(IXMLNode Node, float Value);
void SetNodeBoolean(IXMLNode Node, bool Value);

// Attributes.
std::string GetAttributeString(IXMLNode Node, std::string_view Name, const std::string& Default);
int32_t GetAttributeInteger(IXMLNode Node, std::string_view Name, int32_t Default);
float GetAttributeFloat(IXMLNode Node, std::string_view Name, float Default);
bool GetAttributeBoolean(IXMLNode Node, std::string_view Name, bool Default);
void SetAttributeString(IXMLNode Node, std::string_view Name, std::string_view Value);

} // namespace trellink
