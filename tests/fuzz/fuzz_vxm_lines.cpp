// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The simulator line reader and field splitting on arbitrary bytes. The first
// byte chooses how the stream is handed out (piece and buffer size), the rest
// is the stream. The reader's lines and its end are checked against a plain
// reference cut of the whole stream, and every line is split and read as an
// event with the splitting rules checked.
#include "simulator/VXMClient.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace trellink;

// Small, so that the limit is passed often.
constexpr std::size_t MaxLine = 200;

enum class TEnd { Closed, TooLong };

class TPieceSource : public TVXMByteSource {
 public:
  TPieceSource(std::string_view Data, std::size_t Piece) : FData(Data), FPiece(Piece) {}
  std::size_t Receive(char* Buffer, std::size_t Size) override {
    const std::size_t count = std::min({Size, FPiece, FData.size()});
    std::memcpy(Buffer, FData.data(), count);
    FData.remove_prefix(count);
    return count;
  }

 private:
  std::string_view FData;
  std::size_t FPiece;
};

void Check(bool Condition) {
  if (!Condition)
    std::abort();
}

TEnd ReadAll(std::string_view Stream, std::size_t Piece, std::size_t BufferSize,
             std::vector<std::string>& Lines) {
  TPieceSource source(Stream, Piece);
  TVXMLineReader reader(source, MaxLine, BufferSize);
  std::string line;
  for (;;) {
    try {
      reader.ReadLine(line);
    } catch (const EVXMConnectionClosed&) {
      return TEnd::Closed;
    } catch (const EVXMLineTooLong&) {
      return TEnd::TooLong;
    }
    Lines.push_back(line);
  }
}

// The framing rules applied to the whole stream at once.
TEnd ReferenceCut(std::string_view Stream, std::vector<std::string>& Lines) {
  for (;;) {
    const std::size_t lineFeed = Stream.find('\n');
    const std::size_t length = lineFeed == std::string_view::npos ? Stream.size() : lineFeed;
    if (length > MaxLine)
      return TEnd::TooLong;
    if (lineFeed == std::string_view::npos)
      return TEnd::Closed;
    std::string_view line = Stream.substr(0, lineFeed);
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    Lines.emplace_back(line);
    Stream.remove_prefix(lineFeed + 1);
  }
}

void CheckFields(const std::string& Line) {
  const std::vector<std::string> fields = SplitFields(Line);
  std::string joined;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    Check(fields[i].find(';') == std::string::npos);
    if (i > 0)
      joined += ';';
    joined += fields[i];
  }
  // Joining the fields gives the line back, less a trailing ";".
  if (!Line.empty() && Line.back() == ';')
    joined += ';';
  Check(joined == Line);

  TVXMEvent event;
  if (ParseEventLine(Line, event)) {
    Check(!fields.empty());
    Check(event.Params.size() + 1 == fields.size());
    Check(std::equal(event.Params.begin(), event.Params.end(), fields.begin() + 1));
    // What the client would write for this event reads back the same, unless
    // a trailing empty field vanishes into a trailing ";".
    if (event.Params.empty() || !event.Params.back().empty()) {
      TVXMEvent again;
      Check(ParseEventLine(FormatCommand(event.ID, event.Params), again));
      Check(again.ID == event.ID && again.Params == event.Params);
    }
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, std::size_t Size) {
  if (Size == 0)
    return 0;
  const std::size_t piece = Data[0] % 64 + 1;
  const std::size_t buffer = (Data[0] >> 6) * 40 + 1;
  const std::string_view stream(reinterpret_cast<const char*>(Data + 1), Size - 1);

  std::vector<std::string> expected;
  const TEnd expectedEnd = ReferenceCut(stream, expected);
  std::vector<std::string> lines;
  const TEnd end = ReadAll(stream, piece, buffer, lines);
  Check(end == expectedEnd);
  Check(lines == expected);
  for (const std::string& line : lines) {
    Check(line.size() <= MaxLine && line.find('\n') == std::string::npos);
    CheckFields(line);
  }
  return 0;
}
