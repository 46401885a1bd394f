// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The Rocrail stream reader against a plain reference unframer. The input
// chooses a stream of well-framed messages (headers as Rocrail and as this
// client write them, payloads of every size class, some announced a few bytes
// wrong) mixed with broken headers and junk, and then how the stream is cut
// into reads. Whatever the cuts, the reader must deliver exactly what the
// reference finds in the whole stream at once.
//
// The reference shares only the XML layer with the reader (parsing a header
// or payload is not what is tested here); the framing is written out anew.
// Junk and broken headers stay short, so no header text nears the header
// bound, which the reference leaves out.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/Utils.XML.h"
#include "rocrail/RCPClient.h"

namespace {

using namespace trellink;

constexpr std::string_view EndTag = "</xmlh>";

// ---------------------------------------------------------------------------
// The reference

bool IsDeclarationAt(std::string_view Stream, size_t Pos, size_t To) {
  if (Pos + 6 > To || Stream.compare(Pos, 5, "<?xml") != 0)
    return false;
  const char next = Stream[Pos + 5];
  return next == ' ' || next == '\t' || next == '\r' || next == '\n';
}

// The payload size a header announces; 0 when it is to be dropped.
int32_t HeaderSize(std::string Text) {
  try {
    TXMLDocument document;
    document.LoadFromBufferInPlace(Text.data(), Text.size());
    const IXMLNode xml =
        document.DocumentElement() ? document.DocumentElement().FindNode("xml") : IXMLNode();
    return xml ? std::max<int32_t>(GetAttributeInteger(xml, "size", 0), 0) : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

// A header runs from the read position to the first end tag, but starts at
// the last declaration in it, if any. After a dropped header, reading goes on
// at the next declaration. A payload is the announced number of bytes after
// its header; one that parses and has an element is delivered.
std::vector<std::string> ReferenceUnframe(std::string_view Stream) {
  std::vector<std::string> messages;
  size_t pos = 0;
  bool resync = false;
  for (;;) {
    if (resync) {
      while (pos < Stream.size() && !IsDeclarationAt(Stream, pos, Stream.size()))
        ++pos;
      if (pos == Stream.size())
        return messages;
      resync = false;
    }
    const size_t tag = Stream.find(EndTag, pos);
    if (tag == std::string_view::npos)
      return messages;
    const size_t headerEnd = tag + EndTag.size();
    size_t headerBegin = pos;
    for (size_t at = pos + 1; at < headerEnd; ++at)
      if (IsDeclarationAt(Stream, at, headerEnd))
        headerBegin = at;
    const int32_t size =
        HeaderSize(std::string(Stream.substr(headerBegin, headerEnd - headerBegin)));
    pos = headerEnd;
    if (size == 0) {
      resync = true;
      continue;
    }
    if (size > RCPMaxPayloadSize || Stream.size() - pos < static_cast<size_t>(size))
      return messages;
    std::string payload(Stream.substr(pos, static_cast<size_t>(size)));
    pos += static_cast<size_t>(size);
    try {
      TXMLDocument document;
      document.LoadFromBufferInPlace(payload.data(), payload.size());
      if (const IXMLNode root = document.DocumentElement())
        messages.push_back(root.XML());
    } catch (const std::exception&) {
    }
  }
}

// ---------------------------------------------------------------------------
// The stream

std::string Escaped(std::string_view Text) {
  std::string result;
  for (char c : Text) {
    switch (c) {
    case '<':
      result += "&lt;";
      break;
    case '&':
      result += "&amp;";
      break;
    case '"':
      result += "&quot;";
      break;
    default:
      result += c;
    }
  }
  return result;
}

std::string RocrailHeader(size_t Size) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xmlh>\n  <xml size=\"" +
         std::to_string(Size) + "\"/>\n</xmlh>\n";
}

std::string Payload(FuzzedDataProvider& In) {
  static constexpr const char* Names[] = {"sw", "fb", "lc", "plan", "exception", "fn"};
  std::string xml = "<";
  xml += Names[In.ConsumeIntegralInRange<size_t>(0, std::size(Names) - 1)];
  xml += " id=\"" + Escaped(In.ConsumeRandomLengthString(24)) + "\"";
  // Size classes around the reader's buffers: small, around the in-buffer
  // limit and the read buffer, and beyond.
  size_t filler = 0;
  switch (In.ConsumeIntegralInRange(0, 9)) {
  case 0:
    filler = RCPSmallPayloadSize - 64 + In.ConsumeIntegralInRange<size_t>(0, 128);
    break;
  case 1:
    filler = RCPReadBufferSize - 400 + In.ConsumeIntegralInRange<size_t>(0, 800);
    break;
  case 2:
    filler = In.ConsumeIntegralInRange<size_t>(0, 2 * RCPReadBufferSize);
    break;
  default:
    filler = In.ConsumeIntegralInRange<size_t>(0, 64);
    break;
  }
  if (filler == 0)
    return xml + "/>";
  xml += ">";
  xml.append(filler, 'x');
  return xml + "</" + xml.substr(1, xml.find(' ') - 1) + ">";
}

std::string BrokenHeader(FuzzedDataProvider& In) {
  static constexpr const char* Headers[] = {
      "<?xml version=\"1.0\"?><xmlh><xml size=\"0\"/></xmlh>",
      "<?xml version=\"1.0\"?><xmlh><xml size=\"-5\"/></xmlh>",
      "<?xml version=\"1.0\"?><xmlh><xml size=\"12a\"/></xmlh>",
      "<?xml version=\"1.0\"?><xmlh><xml/></xmlh>",
      "<?xml version=\"1.0\"?><xmlh><xmm size=\"20\"/></xmlh>",
      "<?xml version=\"1.0\"?><xmlh><a><xml size=\"20\"/></a></xmlh>",
      "<?xml version=\"1.0\"?><xmlh><xml size=\"20\"></xmlh>",
      "<?xml version=\"1.0\"?><XMLH><xml size=\"4\"/></XMLH>",
      "<?xml-stylesheet href=\"a\"?><xmlh><xml size=\"4\"/></xmlh>",
  };
  std::string header = Headers[In.ConsumeIntegralInRange<size_t>(0, std::size(Headers) - 1)];
  // What would have been its payload, looking like anything but a header.
  return header + "<lc id=\"" + Escaped(In.ConsumeRandomLengthString(40)) + "\"/>\n";
}

std::string MakeStream(FuzzedDataProvider& In) {
  std::string stream;
  const int items = In.ConsumeIntegralInRange(0, 10);
  for (int i = 0; i < items && In.remaining_bytes() > 0; ++i) {
    switch (In.ConsumeIntegralInRange(0, 4)) {
    case 0:
    case 1: {
      std::string payload = Payload(In);
      const bool rocrail = In.ConsumeBool();
      if (rocrail) {
        payload += '\n';
        payload += '\0';
      }
      // Now and then announced a few bytes wrong.
      size_t size = payload.size();
      if (In.ConsumeIntegralInRange(0, 7) == 0)
        size = std::max<int64_t>(0, static_cast<int64_t>(size) + In.ConsumeIntegralInRange(-3, 3));
      stream += (rocrail ? RocrailHeader(size) : RCPFormatHeader(size)) + payload;
      break;
    }
    case 2:
      stream += BrokenHeader(In);
      break;
    case 3:
      stream += In.ConsumeRandomLengthString(300);
      break;
    default: {
      // The start of a message cut off by the end of the stream.
      const std::string message = RocrailHeader(20) + "<sw id=\"cut\"/>\n";
      stream += message.substr(0, In.ConsumeIntegralInRange<size_t>(0, message.size()));
      break;
    }
    }
  }
  return stream;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  FuzzedDataProvider in(Data, Size);
  const std::string stream = MakeStream(in);
  // The rest of the input gives the read sizes; when it runs out, each read
  // takes what it is offered.
  std::vector<size_t> reads;
  while (in.remaining_bytes() > 0)
    reads.push_back(size_t{1} << in.ConsumeIntegralInRange(0, 18));

  size_t pos = 0;
  size_t next = 0;
  TRCPStreamReader reader([&](char* Buffer, size_t Wanted) {
    size_t count = std::min(Wanted, stream.size() - pos);
    if (next < reads.size())
      count = std::min(count, reads[next++]);
    std::memcpy(Buffer, stream.data() + pos, count);
    pos += count;
    return count;
  });
  std::vector<std::string> delivered;
  IXMLNode node;
  while (reader.ReadMessage(node))
    delivered.push_back(node.XML());

  const std::vector<std::string> expected = ReferenceUnframe(stream);
  if (delivered != expected) {
    std::fprintf(stderr, "reader delivered %zu messages, the reference %zu\n", delivered.size(),
                 expected.size());
    for (size_t i = 0; i < std::max(delivered.size(), expected.size()); ++i) {
      const std::string got = i < delivered.size() ? delivered[i].substr(0, 80) : "(none)";
      const std::string want = i < expected.size() ? expected[i].substr(0, 80) : "(none)";
      if (got != want)
        std::fprintf(stderr, "  #%zu: reader %s\n       reference %s\n", i, got.c_str(),
                     want.c_str());
    }
    std::abort();
  }
  return 0;
}
