// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "bridge/RocTrafficLog.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "bridge/RocControl.h"

namespace trellink {

namespace {

// The largest cut at or below Limit that does not split a UTF-8 sequence.
size_t CharacterBoundary(std::string_view Text, size_t Limit) {
  if (Limit >= Text.size())
    return Text.size();
  size_t cut = Limit;
  while (cut > 0 && (static_cast<unsigned char>(Text[cut]) & 0xC0) == 0x80)
    --cut;
  return cut;
}

// Every line break counts as one, whatever its form.
void NormaliseLineBreaks(std::string& Text) {
  if (Text.find('\r') == std::string::npos)
    return;
  std::string result;
  result.reserve(Text.size());
  for (size_t i = 0; i < Text.size(); ++i) {
    if (Text[i] != '\r') {
      result += Text[i];
      continue;
    }
    result += '\n';
    if (i + 1 < Text.size() && Text[i + 1] == '\n')
      ++i;
  }
  Text = std::move(result);
}

// Where the markup starting at Text[Begin] ('<') ends, one past its '>'; the
// end of the text when it never closes.
size_t MarkupEnd(std::string_view Text, size_t Begin) {
  const std::string_view rest = Text.substr(Begin);
  const auto closedBy = [&](std::string_view Terminator) {
    const size_t end = Text.find(Terminator, Begin);
    return end == std::string_view::npos ? Text.size() : end + Terminator.size();
  };
  if (rest.starts_with("<!--"))
    return closedBy("-->");
  if (rest.starts_with("<![CDATA["))
    return closedBy("]]>");
  if (rest.starts_with("<?"))
    return closedBy("?>");
  char quote = 0;
  for (size_t i = Begin + 1; i < Text.size(); ++i) {
    const char c = Text[i];
    if (quote) {
      if (c == quote)
        quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    }
  }
  return Text.size();
}

} // namespace

TCutText CutText(std::string Text, size_t Limit) {
  TCutText result;
  const size_t cut = CharacterBoundary(Text, Limit);
  result.LeftOut = Text.size() - cut;
  // A shortened string keeps its whole buffer: the part kept gets one of its
  // own size, or a 5 MB event would hold 5 MB for 64 KiB shown.
  if (result.LeftOut > 0)
    result.Text.assign(Text, 0, cut);
  else
    result.Text = std::move(Text);
  return result;
}

TCutText FormatXMLForDisplay(IXMLNode Node, size_t Limit) {
  // The compact text, then a line break before every tag that directly
  // follows another, indented by its depth. Text content stays on the line
  // of its element. Only as much as fits the limit is laid out.
  const std::string compact = Node.XML();
  TCutText result;
  std::string& out = result.Text;
  out.reserve(std::min(compact.size() + compact.size() / 4, Limit));
  int depth = 0;
  size_t pos = 0;
  bool afterTag = false;
  while (pos < compact.size()) {
    size_t end;
    std::string piece;
    size_t prefix = 0;
    if (compact[pos] == '<') {
      end = MarkupEnd(compact, pos);
      const std::string_view tag(compact.data() + pos, end - pos);
      const bool closing = tag.starts_with("</");
      const bool opening = !closing && !tag.starts_with("<!") && !tag.starts_with("<?") &&
                           !tag.ends_with("/>") && tag.ends_with(">");
      if (closing && depth > 0)
        --depth;
      if (afterTag)
        piece.assign(1, '\n').append(2 * static_cast<size_t>(depth), ' ');
      prefix = piece.size();
      piece += tag;
      if (opening)
        ++depth;
      afterTag = true;
    } else {
      end = compact.find('<', pos);
      if (end == std::string::npos)
        end = compact.size();
      piece.assign(compact, pos, end - pos);
      afterTag = false;
    }
    if (out.size() + piece.size() > Limit) {
      // Cut before the line break in reach, so that the last line shown is
      // a whole element; a line too long for the rest is cut at a character
      // boundary.
      const size_t room = Limit - out.size();
      const size_t lineBreak = piece.rfind('\n', room);
      const size_t taken =
          lineBreak != std::string::npos ? lineBreak : CharacterBoundary(piece, room);
      out.append(piece, 0, taken);
      // Counted in bytes of the message as it arrived.
      result.LeftOut = compact.size() - pos - (taken > prefix ? taken - prefix : 0);
      return result;
    }
    out += piece;
    pos = end;
  }
  return result;
}

TRocTrafficLog::TRocTrafficLog(size_t MaxBytes)
    : FMaxBytes(MaxBytes), FTextLimit(std::min(MaxTextBytes, MaxBytes / 2)),
      FWatchers(std::make_shared<const TWatchers>()) {}

TRocTrafficLog::~TRocTrafficLog() {
  Detach();
}

void TRocTrafficLog::Attach(TRocControl* Control) {
  Detach();
  if (!Control)
    return;
  const std::lock_guard guard(FAttachLock);
  FControl = Control;
  FControl->SetOnVXMEvent(TVXMEventFunc::Bind<&TRocTrafficLog::VXMEvent>(this));
  FControl->SetOnRocMessage(TRocMessageFunc::Bind<&TRocTrafficLog::RocMessage>(this));
}

void TRocTrafficLog::Detach() {
  const std::lock_guard guard(FAttachLock);
  if (!FControl)
    return;
  // Another observer set since stays.
  if (FControl->OnVXMEvent() == TVXMEventFunc::Bind<&TRocTrafficLog::VXMEvent>(this))
    FControl->SetOnVXMEvent(TVXMEventFunc());
  if (FControl->OnRocMessage() == TRocMessageFunc::Bind<&TRocTrafficLog::RocMessage>(this))
    FControl->SetOnRocMessage(TRocMessageFunc());
  FControl = nullptr;
}

TRocControl* TRocTrafficLog::Control() const {
  const std::lock_guard guard(FAttachLock);
  return FControl;
}

void TRocTrafficLog::VXMEvent(TObject* /*Sender*/, const TVXMEvent& Event) {
  Add(TRocTrafficSide::tsSimulator, CutText(FormatCommand(Event.ID, Event.Params), FTextLimit));
}

void TRocTrafficLog::RocMessage(TObject* /*Sender*/, IXMLNode XMLNode) {
  // The node lives only for this call; its text is taken now.
  Add(TRocTrafficSide::tsRocrail, FormatXMLForDisplay(XMLNode, FTextLimit));
}

void TRocTrafficLog::Add(TRocTrafficSide Side, TCutText Text) {
  NormaliseLineBreaks(Text.Text);
  if (Text.Text.size() > FTextLimit) {
    const size_t leftOut = Text.LeftOut;
    Text = CutText(std::move(Text.Text), FTextLimit);
    Text.LeftOut += leftOut;
  }
  // The bound is on what the log holds, which is the buffer, not the
  // length: a text with far more room than it uses moves into a buffer of
  // its size (whatever built it).
  // (Swapped, not assigned: a short copy assigned would keep the buffer.)
  if (Text.Text.capacity() - Text.Text.size() > Text.Text.size() / 4 + LineOverhead)
    std::string(Text.Text).swap(Text.Text);
  const size_t held = Text.Text.capacity() + LineOverhead;
  auto text = std::make_shared<const std::string>(std::move(Text.Text));
  std::shared_ptr<const TWatchers> watchers;
  {
    const std::lock_guard guard(FLock);
    const bool rocrail = Side == TRocTrafficSide::tsRocrail;
    if (rocrail)
      ++FRocrailLines;
    FBytes += held;
    FEntries.push_back(
        TEntry{++FLastSeq, Side, FRocrailLines, std::move(text), Text.LeftOut, held});
    // The newest line always stays.
    while (FBytes > FMaxBytes && FEntries.size() > 1) {
      const TEntry& oldest = FEntries.front();
      if (oldest.Side == TRocTrafficSide::tsRocrail)
        ++FDroppedRocrail;
      FBytes -= oldest.Held;
      FEntries.pop_front();
    }
    if (!FWatchers->empty())
      watchers = FWatchers;
  }
  if (watchers)
    for (const std::weak_ptr<const TAddedFunc>& watcher : *watchers)
      if (const std::shared_ptr<const TAddedFunc> func = watcher.lock())
        (*func)();
}

size_t TRocTrafficLog::FirstAfter(uint64_t Seq, uint64_t& Dropped) const {
  const uint64_t first = FEntries.empty() ? FLastSeq + 1 : FEntries.front().Seq;
  Dropped = Seq + 1 < first ? first - 1 - Seq : 0;
  return Seq + 1 <= first
             ? 0
             : static_cast<size_t>(std::min<uint64_t>(Seq + 1 - first, FEntries.size()));
}

std::vector<TRocTrafficLine> TRocTrafficLog::Take(size_t First, size_t MaxLines,
                                                  std::unique_lock<std::mutex>& Guard) const {
  const size_t count = std::min(MaxLines, FEntries.size() - First);
  struct TRef {
    uint64_t Seq;
    TRocTrafficSide Side;
    std::shared_ptr<const std::string> Text;
    size_t LeftOut;
  };
  std::vector<TRef> refs;
  refs.reserve(count);
  for (size_t i = First; i < First + count; ++i) {
    const TEntry& entry = FEntries[i];
    refs.push_back(TRef{entry.Seq, entry.Side, entry.Text, entry.LeftOut});
  }
  Guard.unlock();
  std::vector<TRocTrafficLine> lines;
  lines.reserve(refs.size());
  for (TRef& ref : refs)
    lines.push_back(TRocTrafficLine{ref.Seq, ref.Side, *ref.Text, ref.LeftOut});
  return lines;
}

std::vector<TRocTrafficLine> TRocTrafficLog::Since(uint64_t Seq, size_t MaxLines,
                                                   uint64_t& Dropped) const {
  std::unique_lock guard(FLock);
  const size_t first = FirstAfter(Seq, Dropped);
  return Take(first, MaxLines, guard);
}

std::vector<TRocTrafficLine> TRocTrafficLog::Since(TRocTrafficCursor& Cursor, size_t MaxLines,
                                                   std::array<uint64_t, 2>& Dropped) const {
  std::unique_lock guard(FLock);
  uint64_t dropped = 0;
  const size_t first = FirstAfter(Cursor.Seq, dropped);
  Dropped = {};
  if (dropped > 0) {
    const uint64_t rocrail =
        FDroppedRocrail > Cursor.RocrailLines ? FDroppedRocrail - Cursor.RocrailLines : 0;
    Dropped[static_cast<size_t>(TRocTrafficSide::tsRocrail)] = std::min(rocrail, dropped);
    Dropped[static_cast<size_t>(TRocTrafficSide::tsSimulator)] =
        dropped - std::min(rocrail, dropped);
    Cursor.Seq += dropped;
    Cursor.RocrailLines = FDroppedRocrail;
  }
  const size_t count = std::min(MaxLines, FEntries.size() - first);
  if (count > 0) {
    const TEntry& last = FEntries[first + count - 1];
    Cursor.Seq = last.Seq;
    Cursor.RocrailLines = last.RocrailUpTo;
  }
  return Take(first, MaxLines, guard);
}

uint64_t TRocTrafficLog::LastSeq() const {
  const std::lock_guard guard(FLock);
  return FLastSeq;
}

size_t TRocTrafficLog::HeldBytes(uint64_t AfterSeq) const {
  const std::lock_guard guard(FLock);
  uint64_t dropped = 0;
  size_t bytes = 0;
  for (size_t i = FirstAfter(AfterSeq, dropped); i < FEntries.size(); ++i)
    bytes += FEntries[i].Held;
  return bytes;
}

size_t TRocTrafficLog::HeldCapacity(uint64_t AfterSeq) const {
  const std::lock_guard guard(FLock);
  uint64_t dropped = 0;
  size_t capacity = 0;
  for (size_t i = FirstAfter(AfterSeq, dropped); i < FEntries.size(); ++i)
    capacity += FEntries[i].Text->capacity();
  return capacity;
}

void TRocTrafficLog::Watch(const std::shared_ptr<const TAddedFunc>& Func) {
  const std::lock_guard guard(FLock);
  auto watchers = std::make_shared<TWatchers>();
  for (const std::weak_ptr<const TAddedFunc>& watcher : *FWatchers)
    if (!watcher.expired())
      watchers->push_back(watcher);
  if (Func)
    watchers->push_back(Func);
  FWatchers = std::move(watchers);
}

} // namespace trellink
