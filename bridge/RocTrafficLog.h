// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The raw traffic the bridge receives, as its readers show it: every Rocrail
// message as readable XML (one element to a line) and every simulator event
// as one line, numbered in the order they arrived. The log keeps the newest
// lines within a bound in bytes of memory and drops the oldest; a reader asks
// for the lines after the last one it has and learns how many it missed.
//
// The controller calls the log on its reader threads, which build the text
// there; adding a line never waits for a reader of the log (a reader holds
// the lock only to take references to the lines, and copies them after).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Common.Classes.h"
#include "foundation/SharedTypes.h"
#include "foundation/Utils.XML.h"

namespace trellink {

class TRocControl;

// A text cut to a limit: what is kept, and how many bytes were left out.
struct TCutText {
  std::string Text;
  size_t LeftOut = 0;
};

// The element as indented XML, each element on its own line, cut at a line
// break (or, for one overlong line, at a character boundary) so that at most
// Limit bytes remain.
TCutText FormatXMLForDisplay(IXMLNode Node, size_t Limit);
// Text cut at a character boundary so that at most Limit bytes remain.
TCutText CutText(std::string Text, size_t Limit);

enum class TRocTrafficSide { tsRocrail, tsSimulator };

struct TRocTrafficLine {
  // 1 for the first line the log took, then one more for each.
  uint64_t Seq = 0;
  TRocTrafficSide Side = TRocTrafficSide::tsRocrail;
  // Line breaks as '\n'; one text may hold many lines (a Rocrail message).
  std::string Text;
  // Bytes of the message as it arrived that Text leaves out (it was cut to
  // the log's text limit); a reader says so in its own words.
  size_t LeftOut = 0;
};

// Where a reader that shows the two sides apart stands: the last line it
// has, and how many of the lines up to it were Rocrail's.
struct TRocTrafficCursor {
  uint64_t Seq = 0;
  uint64_t RocrailLines = 0;
};

class TRocTrafficLog : public TObject {
 public:
  // Each text is cut to this many bytes (or to half the log's bound, if that
  // is less), with LeftOut saying how much was left out: a 4 MB plan must
  // not stall a reader.
  static constexpr size_t MaxTextBytes = 64 * 1024;
  // The bound a log has unless told otherwise: its texts' buffers and their
  // bookkeeping together.
  static constexpr size_t DefaultMaxBytes = 1024 * 1024;
  // What one line costs beyond its text's buffer, as counted against the
  // bound.
  static constexpr size_t LineOverhead = 64;

  // MaxBytes bounds the memory the lines hold (their buffers, not their
  // lengths); the newest line always stays.
  explicit TRocTrafficLog(size_t MaxBytes = DefaultMaxBytes);
  // Detaches.
  ~TRocTrafficLog() override;
  TRocTrafficLog(const TRocTrafficLog&) = delete;
  TRocTrafficLog& operator=(const TRocTrafficLog&) = delete;

  // Becomes the controller's traffic observer (detaching from any other
  // first). Detach gives the controller's observers up again, where they are
  // still the log's; once it returns, no reader thread is in the log for
  // that controller. Both from one thread at a time (the main thread).
  void Attach(TRocControl* Control);
  void Detach();
  TRocControl* Control() const;

  // Traffic observers, called on the controller's reader threads.
  void VXMEvent(TObject* Sender, const TVXMEvent& Event);
  void RocMessage(TObject* Sender, IXMLNode XMLNode);
  // Takes a text already built (line breaks of any form), from any thread.
  void Add(TRocTrafficSide Side, TCutText Text);

  // Lines after Seq, oldest first, at most MaxLines; Dropped: lines after
  // Seq that were dropped before they could be read. A reader that wants the
  // newest N lines asks after LastSeq() - N.
  std::vector<TRocTrafficLine> Since(uint64_t Seq, size_t MaxLines, uint64_t& Dropped) const;
  // The same for a reader that shows the sides apart: the lines after
  // Cursor, which moves past them (and past what was dropped); Dropped gets
  // the dropped lines of each side, indexed by TRocTrafficSide. A cursor
  // belongs to one log, and starts at {}.
  std::vector<TRocTrafficLine> Since(TRocTrafficCursor& Cursor, size_t MaxLines,
                                     std::array<uint64_t, 2>& Dropped) const;
  // The Seq of the newest line, 0 before the first.
  uint64_t LastSeq() const;

  // What the lines after Seq hold, as counted against the bound, and their
  // texts' buffers as allocated. They walk the lines under the lock: for
  // tests and reports, not for every line.
  size_t HeldBytes(uint64_t AfterSeq = 0) const;
  size_t HeldCapacity(uint64_t AfterSeq = 0) const;
  size_t MaxBytes() const { return FMaxBytes; }

  // Called on the adding thread after each line, outside the log's lock, for
  // as long as the function lives: a wake-up for a reader, which must
  // neither block nor throw. The log holds it weakly; a call under way may outlast the
  // reader's own reference, so it must hold what it touches itself.
  using TAddedFunc = std::function<void()>;
  void Watch(const std::shared_ptr<const TAddedFunc>& Func);

 private:
  struct TEntry {
    uint64_t Seq;
    TRocTrafficSide Side;
    // Rocrail's lines up to and including this one.
    uint64_t RocrailUpTo;
    std::shared_ptr<const std::string> Text;
    size_t LeftOut;
    // What the entry counts against the bound: its buffer and overhead.
    size_t Held;
  };
  using TWatchers = std::vector<std::weak_ptr<const TAddedFunc>>;

  // Under FLock: the index of the first line after Seq, and how many lines
  // after Seq were dropped.
  size_t FirstAfter(uint64_t Seq, uint64_t& Dropped) const;
  // Copies the lines from First on, at most MaxLines, releasing Guard (on
  // FLock) once it has references to them.
  std::vector<TRocTrafficLine> Take(size_t First, size_t MaxLines,
                                    std::unique_lock<std::mutex>& Guard) const;

  const size_t FMaxBytes;
  const size_t FTextLimit;
  mutable std::mutex FLock;
  std::deque<TEntry> FEntries;
  size_t FBytes = 0;
  uint64_t FLastSeq = 0;
  uint64_t FRocrailLines = 0;
  // Rocrail's lines among those dropped (all before the first kept).
  uint64_t FDroppedRocrail = 0;
  // Replaced, never changed, so that Add copies a reference only.
  std::shared_ptr<const TWatchers> FWatchers;

  mutable std::mutex FAttachLock;
  TRocControl* FControl = nullptr;
};

} // namespace trellink
