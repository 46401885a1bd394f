// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The debug window: the raw traffic the bridge receives, every Rocrail
// message as readable XML (one element to a line) in the upper half and every
// simulator event as one line in the lower half. It records while hidden;
// each memo keeps the newest lines only (it grows to 1001 lines, then drops
// to the newest 900).
//
// The controller calls the two traffic handlers on its reader threads. They
// build the text there, cut to MaxTextBytes, and put it in a backlog holding
// at most MaxQueuedBytes of memory without waiting; the main thread takes the backlog into
// the memos only while the window is shown. A flood the window cannot keep up
// with drops the oldest texts (the memo says how many), so neither a busy
// window nor a hidden one slows the bridge or grows without bound.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include <QWidget>

#include "foundation/Common.Classes.h"
#include "foundation/SharedTypes.h"
#include "foundation/Utils.XML.h"

class QPlainTextEdit;

namespace Ui {
class DebugForm;
}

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

class TDebugForm : public QWidget, public TObject {
  Q_OBJECT

 public:
  // Each memo holds at most this many lines before it is trimmed...
  static constexpr int MaxLines = 1000;
  // ...to this many, the newest.
  static constexpr int TrimmedLines = 900;
  // Each text put in a memo is cut to this many bytes, with a line saying
  // how much was left out: a 4 MB plan must not stall the main thread.
  static constexpr size_t MaxTextBytes = 64 * 1024;
  // The texts waiting for the main thread, both memos together, hold at most
  // this many bytes of memory (their buffers, not their lengths); when more
  // arrive, the oldest are dropped.
  static constexpr size_t MaxQueuedBytes = 1024 * 1024;

  explicit TDebugForm(QWidget* Owner = nullptr);
  ~TDebugForm() override;

  // Not owned. Setting a controller hooks the window to its traffic; setting
  // none (or another controller) unhooks it from the previous one.
  TRocControl* RocControl() const { return FRocControl; }
  void SetRocControl(TRocControl* Value);

  // Traffic handlers, called on the controller's reader threads.
  void VXMEvent(TObject* Sender, const TVXMEvent& Event);
  void RocMessage(TObject* Sender, IXMLNode XMLNode);

  QPlainTextEdit* RocMemo() const;
  QPlainTextEdit* VXMMemo() const;

  // Bytes waiting for the main thread, as counted against MaxQueuedBytes
  // (tests).
  size_t QueuedBytes() const;
  // The buffer sizes of the texts waiting, as allocated (tests).
  size_t QueuedCapacity() const;

 protected:
  void keyPressEvent(QKeyEvent* Event) override;
  void resizeEvent(QResizeEvent* Event) override;
  void showEvent(QShowEvent* Event) override;
  void hideEvent(QHideEvent* Event) override;

 private:
  enum class TMemo { mmRoc, mmVXM };
  struct TEntry {
    TMemo Memo;
    std::string Text;
    size_t LeftOut;
    // What the entry counts against MaxQueuedBytes: its buffer and overhead.
    size_t Held;
  };
  // Shared by the reader threads and the main thread; the window clears
  // Form when it goes, so a queued take-over never finds a destroyed window.
  struct TBacklog {
    mutable std::mutex Lock;
    TDebugForm* Form = nullptr;
    std::deque<TEntry> Entries;
    size_t Bytes = 0;
    std::array<uint64_t, 2> Dropped{};
    bool Shown = false;
    bool TakeQueued = false;
  };

  void FormCreate();
  void FormDestroy();
  void FormResize();
  void Enqueue(TMemo Memo, TCutText Text);
  // Main thread: moves the backlog into the memos.
  void TakeBacklog();
  void AppendLines(TMemo Memo, const std::deque<TEntry>& Entries, uint64_t Dropped);
  QPlainTextEdit* MemoOf(TMemo Memo) const;

  std::unique_ptr<Ui::DebugForm> FUi;
  TRocControl* FRocControl = nullptr;
  std::shared_ptr<TBacklog> FBacklog;
  // Copied by the reader threads; never reassigned while the window lives.
  const std::weak_ptr<TBacklog> FBacklogRef;
  // Whether a memo's first line is in use (an empty memo still holds one
  // empty line, which the first text fills).
  std::array<bool, 2> FUsed{};
};

} // namespace trellink
