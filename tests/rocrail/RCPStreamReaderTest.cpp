// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The receiving half of the Rocrail framing, fed from memory in reads of
// various sizes: what is delivered, what is dropped, and how the reader finds
// its way back after a broken header.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "rocrail/RCPClient.h"
#include "tests/fakes/FakeRocrailServer.h"

namespace trellink {
namespace {

using namespace std::string_literals;

// Framing as a real server writes it: indented header, payload + LF + NUL.
std::string Rocrail(const std::string& Xml) {
  return TFakeRocrailServer::FrameMessage(Xml);
}

// Framing as this client writes it: compact header, payload as is.
std::string Compact(const std::string& Xml) {
  return RCPFormatHeader(Xml.size()) + Xml;
}

std::string Header(const std::string& Size) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xmlh><xml size=\"" + Size + "\"/></xmlh>";
}

struct TReadResult {
  std::vector<std::string> Messages;
  size_t Dropped = 0;
  size_t BytesAsked = 0;
};

// Runs a reader over Bytes, handing out at most Chunk bytes per read, and
// collects the markup of every delivered message.
TReadResult ReadAll(const std::string& Bytes, size_t Chunk) {
  TReadResult result;
  size_t pos = 0;
  TRCPStreamReader reader([&](char* Buffer, size_t Size) {
    result.BytesAsked += Size;
    const size_t count = std::min({Size, Chunk, Bytes.size() - pos});
    std::memcpy(Buffer, Bytes.data() + pos, count);
    pos += count;
    return count;
  });
  IXMLNode node;
  while (reader.ReadMessage(node))
    result.Messages.push_back(node.XML());
  result.Dropped = reader.DroppedHeaders();
  return result;
}

constexpr size_t ChunkSizes[] = {1, 3, 70, 1 << 20};

TEST(RCPFormatHeader, IsTheFixedTemplate) {
  EXPECT_EQ(RCPFormatHeader(0),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xmlh><xml size=\"0\"/></xmlh>");
  EXPECT_EQ(RCPFormatHeader(1234567),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><xmlh><xml size=\"1234567\"/></xmlh>");
}

struct TStreamCase {
  const char* Name;
  std::string Bytes;
  std::vector<std::string> Expected;
  size_t Dropped;
  friend void PrintTo(const TStreamCase& Case, std::ostream* Stream) { *Stream << Case.Name; }
};

std::vector<TStreamCase> StreamCases() {
  const std::string after = Rocrail("<sw id=\"after\"/>");
  const std::vector<std::string> afterOnly = {"<sw id=\"after\"/>"};
  // A payload that a dropped header leaves behind, shaped to look like
  // anything but a header.
  const std::string orphan = "<lc id=\"orphan\">\n  <fn f1=\"true\"/>\n</lc>\n";
  return {
      {"RocrailStyle",
       Rocrail("<exception text=\"hi\" level=\"256\"/>"),
       {"<exception text=\"hi\" level=\"256\"/>"},
       0},
      {"CompactHeader",
       Compact("<sw id=\"a\" state=\"straight\"/>"),
       {"<sw id=\"a\" state=\"straight\"/>"},
       0},
      {"HeaderWithoutDeclaration", "<xmlh><xml size=\"6\"/></xmlh><a/>\n\0"s, {"<a/>"}, 0},
      {"SeveralInOrder",
       Rocrail("<a/>") + Compact("<b/>") + Rocrail("<plan>\n  <swlist/>\n</plan>"),
       {"<a/>", "<b/>", "<plan><swlist/></plan>"},
       0},
      {"NonAsciiByteCount",
       Compact("<fb id=\"Bahnübergang\" desc=\"5 €\"/>"),
       {"<fb id=\"Bahnübergang\" desc=\"5 €\"/>"},
       0},
      {"SizeZero", Header("0") + after, afterOnly, 1},
      {"SizeNegative", Header("-5") + after, afterOnly, 1},
      {"SizeNotANumber", Header("12a") + "<a/>" + after, afterOnly, 1},
      {"SizeMissing", "<?xml version=\"1.0\"?><xmlh><xml/></xmlh>" + orphan + after, afterOnly, 1},
      {"NoXmlChild", "<?xml version=\"1.0\"?><xmlh><xmm size=\"44\"/></xmlh>" + orphan + after,
       afterOnly, 1},
      {"XmlNotADirectChild",
       "<?xml version=\"1.0\"?><xmlh><a><xml size=\"44\"/></a></xmlh>" + orphan + after, afterOnly,
       1},
      {"HeaderDoesNotParse",
       "<?xml version=\"1.0\"?><xmlh><xml size=\"44\"></xmlh>" + orphan + after, afterOnly, 1},
      {"PayloadDoesNotParse", Compact("<a><b></a>") + after, afterOnly, 0},
      {"PayloadWithoutElement", Compact("<!-- nothing -->") + after, afterOnly, 0},
      // Were "</XMLH>" taken as the end, this header would not parse.
      {"CapitalEndTagInsideHeader",
       "<?xml version=\"1.0\"?><xmlh><xml size=\"4\"/><!-- </XMLH> --></xmlh><c/>",
       {"<c/>"},
       0},
      // The header never ends by its own tag; the text up to the next
      // "</xmlh>" is dropped, and that next header is read on its own.
      {"CapitalEndTagEndsNothing",
       "<?xml version=\"1.0\"?><XMLH><xml size=\"4\"/></XMLH><c/>" + after, afterOnly, 1},
      // A payload announced too short leaves bytes in front of the next header.
      {"InstructionIsNoDeclaration",
       "<?xml version=\"1.0\"?><?xml-stylesheet href=\"s\"?><xmlh><xml size=\"4\"/></xmlh><d/>",
       {"<d/>"},
       0},
      {"LeftOverBytesBeforeHeader",
       Header("4") + "<a/>junk>" + after,
       {"<a/>", "<sw id=\"after\"/>"},
       1},
      {"PayloadAnnouncedTooShort", Header("3") + "<a/>\n" + after, afterOnly, 1},
      {"CutOffInHeader", Rocrail("<a/>") + Rocrail("<b/>").substr(0, 30), {"<a/>"}, 0},
      {"CutOffInPayload", Rocrail("<a/>") + Rocrail("<b id=\"x\"/>").substr(0, 75), {"<a/>"}, 0},
      {"AbsurdSizeEndsTheStream", Rocrail("<a/>") + Header("300000000") + after, {"<a/>"}, 0},
      {"EmptyStream", "", {}, 0},
  };
}

class RCPStreamReaderCases : public testing::TestWithParam<TStreamCase> {};

TEST_P(RCPStreamReaderCases, DeliversWhatIsWholeForEveryReadSize) {
  const TStreamCase& c = GetParam();
  for (size_t chunk : ChunkSizes) {
    SCOPED_TRACE("reads of " + std::to_string(chunk));
    const TReadResult result = ReadAll(c.Bytes, chunk);
    EXPECT_EQ(result.Messages, c.Expected);
    EXPECT_EQ(result.Dropped, c.Dropped);
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, RCPStreamReaderCases, testing::ValuesIn(StreamCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(RCPStreamReader, TrailingLineFeedAndNulInsideTheSize) {
  const std::string payload = "<exception text=\"x\" level=\"1\"/>\n"s + '\0';
  const TReadResult result = ReadAll(Header(std::to_string(payload.size())) + payload, 1 << 20);
  EXPECT_EQ(result.Messages, std::vector<std::string>{"<exception text=\"x\" level=\"1\"/>"});
}

TEST(RCPStreamReader, ManyMessagesInOneReadAndOneMessageOverManyReads) {
  std::string bytes;
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    const std::string xml = "<exception text=\"line " + std::to_string(i) + "\" level=\"256\"/>";
    bytes += Rocrail(xml);
    expected.push_back(xml);
  }
  for (size_t chunk : {size_t{1}, size_t{13}, bytes.size()}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(ReadAll(bytes, chunk).Messages, expected);
  }
}

// A plan far larger than the read buffer, with a message right behind it: the
// payload read must stop at its end.
TEST(RCPStreamReader, LargePayloadFollowedByAnotherMessage) {
  std::string plan = "<plan>\n  <swlist>\n";
  for (int i = 0; i < 20000; ++i)
    plan += "    <sw id=\"sw" + std::to_string(i) + "\" state=\"straight\" desc=\"ä\"/>\n";
  plan += "  </swlist>\n</plan>";
  const std::string bytes = Rocrail(plan) + Rocrail("<after/>") + Rocrail("<last/>");
  for (size_t chunk : {size_t{4096}, size_t{1} << 30}) {
    SCOPED_TRACE(chunk);
    const TReadResult result = ReadAll(bytes, chunk);
    ASSERT_EQ(result.Messages.size(), 3u);
    EXPECT_EQ(std::count(result.Messages[0].begin(), result.Messages[0].end(), '/'), 20000 + 2);
    EXPECT_EQ(result.Messages[1], "<after/>");
    EXPECT_EQ(result.Messages[2], "<last/>");
  }
}

// Every byte behind a payload belongs to the next message, whatever the
// payload's size: sizes at and around each of the reader's internal
// boundaries, with two messages behind, delivered in one read, in typical
// segments, and cut at the points where a reader would lose its place.
class RCPStreamReaderPayloadSizes : public testing::TestWithParam<size_t> {};

std::string Behind() {
  return Rocrail("<sw id=\"one\"/>") + Rocrail("<sw id=\"two\"/>");
}

// Reads Bytes, never handing out bytes from both sides of a cut in one read.
std::vector<std::string> ReadWithCuts(const std::string& Bytes, std::vector<size_t> Cuts,
                                      size_t Chunk = SIZE_MAX) {
  Cuts.push_back(Bytes.size());
  std::sort(Cuts.begin(), Cuts.end());
  size_t pos = 0;
  TRCPStreamReader reader([&](char* Buffer, size_t Size) {
    if (pos == Bytes.size())
      return size_t{0};
    const size_t limit = *std::upper_bound(Cuts.begin(), Cuts.end(), pos);
    const size_t count = std::min({Size, Chunk, limit - pos});
    std::memcpy(Buffer, Bytes.data() + pos, count);
    pos += count;
    return count;
  });
  std::vector<std::string> names;
  IXMLNode node;
  while (reader.ReadMessage(node))
    names.push_back(std::string(node.NodeName()) + ":" +
                    std::to_string(node.NodeValue().value_or("").size()) +
                    std::string(node.Attribute("id").value_or("")));
  return names;
}

TEST_P(RCPStreamReaderPayloadSizes, NothingBehindAPayloadIsLost) {
  const size_t size = GetParam();
  // "<p>" filler "</p>" LF NUL, exactly size bytes, as Rocrail frames a plan.
  const size_t filler = size - std::string_view("<p></p>\n").size() - 1;
  std::string payload = "<p>" + std::string(filler, 'x') + "</p>\n";
  payload += '\0';
  ASSERT_EQ(payload.size(), size);
  const std::string header = TFakeRocrailServer::FrameHeader(size);
  const std::string bytes = header + payload + Behind();
  const std::vector<std::string> expected = {"p:" + std::to_string(filler), "sw:0one", "sw:0two"};

  const size_t end = header.size() + size;
  EXPECT_EQ(ReadWithCuts(bytes, {}), expected) << "in one read";
  EXPECT_EQ(ReadWithCuts(bytes, {}, 1460), expected) << "in segments";
  for (size_t cut :
       {header.size() - 3, header.size(), header.size() + 1, end - 1, end, end + 1, end + 40}) {
    EXPECT_EQ(ReadWithCuts(bytes, {cut}), expected) << "cut at " << cut << " of " << bytes.size();
  }
}

std::vector<size_t> PayloadSizes() {
  const size_t header = TFakeRocrailServer::FrameHeader(RCPReadBufferSize).size();
  // Between the first two boundaries the next messages arrive in the same
  // read as the payload, in whole or in part.
  std::vector<size_t> sizes = {100, 70000, 100000};
  for (size_t boundary : {RCPSmallPayloadSize, RCPReadBufferSize - header - Behind().size(),
                          RCPReadBufferSize - header, RCPReadBufferSize, RCPPayloadChunkSize}) {
    sizes.push_back(boundary - 1);
    sizes.push_back(boundary);
    sizes.push_back(boundary + 1);
  }
  sizes.push_back(3 * RCPPayloadChunkSize + 7);
  return sizes;
}

INSTANTIATE_TEST_SUITE_P(Boundaries, RCPStreamReaderPayloadSizes,
                         testing::ValuesIn(PayloadSizes()));

TEST(RCPStreamReader, HeaderPastTheBoundIsDropped) {
  const std::string after = Rocrail("<after/>");
  // Ends, but only after the bound.
  const std::string longHeader = "<?xml version=\"1.0\"?><xmlh><xml size=\"9\"/><!--" +
                                 std::string(RCPMaxHeaderSize, '-') + "--></xmlh><lost/>\n";
  // Never ends at all: garbage without any end tag.
  const std::string endless(3 * RCPMaxHeaderSize, 'x');
  // Garbage up to just before the bound, so that the next header straddles it
  // while it arrives.
  const std::string straddling(RCPMaxHeaderSize - 10, 'x');
  for (const std::string& bad : {longHeader, endless, straddling}) {
    for (size_t chunk : ChunkSizes) {
      SCOPED_TRACE(chunk);
      const TReadResult result = ReadAll(bad + after, chunk);
      EXPECT_EQ(result.Messages, std::vector<std::string>{"<after/>"});
      EXPECT_GE(result.Dropped, 1u);
    }
  }
  // Just within the bound is still a header.
  std::string filler = "<?xml version=\"1.0\"?><xmlh><xml size=\"8\"/><!----></xmlh>";
  filler.insert(filler.find("<!--") + 4, RCPMaxHeaderSize - filler.size(), '-');
  ASSERT_EQ(filler.size(), RCPMaxHeaderSize);
  EXPECT_EQ(ReadAll(filler + "<kept/>\n" + after, 1 << 20).Messages,
            (std::vector<std::string>{"<kept/>", "<after/>"}));
}

// The size is the peer's word only: a huge announcement followed by a few
// bytes must neither be allocated nor waited for beyond the stream's end.
TEST(RCPStreamReader, AnnouncedSizeIsNotAllocatedUpFront) {
  const std::string bytes = Header(std::to_string(RCPMaxPayloadSize)) + "<a>";
  const TReadResult result = ReadAll(bytes, 1 << 20);
  EXPECT_TRUE(result.Messages.empty());
  // What the reader asked for follows what arrived, not the 256 MiB announced.
  EXPECT_LT(result.BytesAsked, size_t{8} << 20);
}

} // namespace
} // namespace trellink
