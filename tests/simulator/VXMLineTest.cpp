// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Line framing and field splitting of the simulator link, fed from memory.
#include "simulator/VXMClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace trellink {
namespace {

using TFields = std::vector<std::string>;

// Hands out Data in pieces of at most ChunkSize bytes, then reports the end.
class TMemorySource : public TVXMByteSource {
 public:
  TMemorySource(std::string Data, std::size_t ChunkSize)
      : FData(std::move(Data)), FChunk(ChunkSize) {}

  std::size_t Receive(char* Buffer, std::size_t Size) override {
    const std::size_t count = std::min({Size, FChunk, FData.size() - FPos});
    std::memcpy(Buffer, FData.data() + FPos, count);
    FPos += count;
    return count;
  }

 private:
  std::string FData;
  std::size_t FChunk;
  std::size_t FPos = 0;
};

// A peer that sends without end and never a line feed.
class TEndlessSource : public TVXMByteSource {
 public:
  std::size_t Receive(char* Buffer, std::size_t Size) override {
    std::memset(Buffer, 'x', Size);
    Received += Size;
    return Size;
  }
  std::size_t Received = 0;
};

TEST(VXMFields, SplitsAtEverySemicolon) {
  const struct {
    std::string Line;
    TFields Fields;
  } cases[] = {
      {"0;ok", {"0", "ok"}},
      {"0;", {"0"}},              // a trailing ";" adds no field
      {";x", {"", "x"}},          // a leading ";" gives an empty first field
      {"", {}},                   // an empty line has no fields
      {";", {""}},                //
      {";;", {"", ""}},           //
      {"a;;b", {"a", "", "b"}},   // two in a row give an empty field between them
      {"42", {"42"}},             //
      {"a b; c ", {"a b", " c "}} // spaces belong to the fields
  };
  TFields reused = {"stale", "stale", "stale", "stale"};
  for (const auto& c : cases) {
    EXPECT_EQ(SplitFields(c.Line), c.Fields) << '"' << c.Line << '"';
    SplitFields(c.Line, reused);
    EXPECT_EQ(reused, c.Fields) << '"' << c.Line << "\" into a used vector";
  }
}

TEST(VXMFields, EventLines) {
  const struct {
    std::string Line;
    bool Valid;
    int32_t ID;
    TFields Params;
  } cases[] = {
      {"12;a;1", true, 12, {"a", "1"}},
      {"12", true, 12, {}},
      {"12;", true, 12, {}},
      {"-3;;", true, -3, {""}},
      {"+7;x", true, 7, {"x"}},
      {"2147483647", true, 2147483647, {}},
      {"-2147483648", true, std::numeric_limits<int32_t>::min(), {}},
      {"x;1", false, 0, {}},
      {"", false, 0, {}},
      {";1", false, 0, {}},
      {" 12", false, 0, {}},
      {"12 ;a", false, 0, {}},
      {"2147483648", false, 0, {}},
      {"1.5", false, 0, {}},
      {"+-1", false, 0, {}},
  };
  for (const auto& c : cases) {
    TVXMEvent event{99, {"stale", "stale", "stale"}};
    ASSERT_EQ(ParseEventLine(c.Line, event), c.Valid) << '"' << c.Line << '"';
    if (c.Valid) {
      EXPECT_EQ(event.ID, c.ID) << c.Line;
      EXPECT_EQ(event.Params, c.Params) << c.Line;
    }
  }
}

// Reads every line of Data, in pieces of ChunkSize, until the end of the data.
TFields ReadAll(const std::string& Data, std::size_t ChunkSize, std::size_t BufferSize) {
  TMemorySource source(Data, ChunkSize);
  TVXMLineReader reader(source, VXMMaxLineLength, BufferSize);
  TFields lines;
  std::string line = "stale";
  for (;;) {
    try {
      reader.ReadLine(line);
    } catch (const EVXMConnectionClosed&) {
      return lines;
    }
    lines.push_back(line);
  }
}

TEST(VXMLineReader, LineEndsAndCutOffLines) {
  const struct {
    std::string Data;
    TFields Lines;
  } cases[] = {
      {"a;b\r\nc\n", {"a;b", "c"}}, // CR LF and LF alone read the same
      {"a\rb\n", {"a\rb"}},         // a CR inside the line stays
      {"a\r\r\n", {"a\r"}},         // only one CR before the LF goes
      {"\n\r\n", {"", ""}},
      {"\r", {}},
      {"abc", {}},                                            // no LF: not a line
      {"x\nabc", {"x"}},                                      // the last line was cut off
      {"x\r\ny\r", {"x"}},                                    //
      {"\xC3\xA4;\xE2\x82\xAC\n", {"\xC3\xA4;\xE2\x82\xAC"}}, // bytes pass unchanged
  };
  for (const auto& c : cases) {
    for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{5}, c.Data.size() + 1}) {
      for (std::size_t buffer : {std::size_t{1}, std::size_t{3}, TVXMLineReader::DefaultBufferSize})
        EXPECT_EQ(ReadAll(c.Data, chunk, buffer), c.Lines)
            << "data " << testing::PrintToString(c.Data) << ", pieces of " << chunk << ", buffer "
            << buffer;
    }
  }
}

TEST(VXMLineReader, ManyLinesInOneRead) {
  std::string data;
  TFields expected;
  for (int i = 0; i < 1000; ++i) {
    expected.push_back(std::to_string(i) + ";x");
    data += expected.back() + (i % 2 ? "\r\n" : "\n");
  }
  EXPECT_EQ(ReadAll(data, data.size(), TVXMLineReader::DefaultBufferSize), expected);
}

TEST(VXMLineReader, LimitIsCountedBeforeTheLineFeedWithItsCarriageReturn) {
  const std::string full(VXMMaxLineLength, 'x');
  const struct {
    const char* Name;
    std::string Data;
    bool Accepted;
    std::size_t Length;
  } cases[] = {
      {"limit, LF", full + "\n", true, VXMMaxLineLength},
      {"limit less one, CR LF", full.substr(1) + "\r\n", true, VXMMaxLineLength - 1},
      {"limit, CR LF", full + "\r\n", false, 0},
      {"limit plus one, LF", full + "x\n", false, 0},
  };
  for (const auto& c : cases) {
    TMemorySource source(c.Data, 100000);
    TVXMLineReader reader(source);
    std::string line;
    if (c.Accepted) {
      ASSERT_NO_THROW(reader.ReadLine(line)) << c.Name;
      EXPECT_EQ(line.size(), c.Length) << c.Name;
      EXPECT_EQ(line.find_first_not_of('x'), std::string::npos) << c.Name;
    } else {
      EXPECT_THROW(reader.ReadLine(line), EVXMLineTooLong) << c.Name;
    }
  }
}

TEST(VXMLineReader, StopsReadingAsSoonAsTheLimitIsPassed) {
  for (const std::size_t limit : {std::size_t{16}, VXMMaxLineLength}) {
    TEndlessSource source;
    TVXMLineReader reader(source, limit, 4096);
    std::string line;
    EXPECT_THROW(reader.ReadLine(line), EVXMLineTooLong);
    EXPECT_LE(source.Received, limit + 4096) << "limit " << limit;
    EXPECT_LE(line.size(), limit);
  }
}

TEST(VXMLineReader, SourceErrorsReachTheCaller) {
  struct TBrokenSource : TVXMByteSource {
    std::size_t Receive(char*, std::size_t) override { throw std::runtime_error("broken"); }
  } source;
  TVXMLineReader reader(source);
  std::string line;
  EXPECT_THROW(reader.ReadLine(line), std::runtime_error);
}

TEST(VXMDiscovery, MarkerIsAGuidInRegistryForm) {
  const std::string_view marker = VXMDiscoveryMarker;
  ASSERT_EQ(marker.size(), 38u);
  for (std::size_t i = 0; i < marker.size(); ++i) {
    const char c = marker[i];
    if (i == 0)
      EXPECT_EQ(c, '{');
    else if (i == 37)
      EXPECT_EQ(c, '}');
    else if (i == 9 || i == 14 || i == 19 || i == 24)
      EXPECT_EQ(c, '-') << i;
    else
      EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << i;
  }
}

} // namespace
} // namespace trellink
