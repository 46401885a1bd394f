// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The debug window: the raw traffic the bridge receives, every Rocrail
// message as readable XML (one element to a line) in the upper half and every
// simulator event as one line in the lower half. It records while hidden;
// each memo keeps the newest lines only (it grows to 1001 lines, then drops
// to the newest 900).
//
// The window shows a traffic log (bridge/RocTrafficLog.h): the program's,
// which records for the whole run, or one of its own. The log builds the
// texts on the controller's reader threads and keeps the newest within its
// bound without waiting; the main thread takes the lines it has not
// shown into the memos only while the window is shown. What the log dropped
// before the window took it, the memo counts, so neither a busy window nor a
// hidden one slows the bridge or grows without bound.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <QWidget>

#include "bridge/RocTrafficLog.h"
#include "foundation/Common.Classes.h"
#include "foundation/SharedTypes.h"
#include "foundation/Utils.XML.h"

class QPlainTextEdit;

namespace Ui {
class DebugForm;
}

namespace trellink {

class TRocControl;

class TDebugForm : public QWidget, public TObject {
  Q_OBJECT

 public:
  // Each memo holds at most this many lines before it is trimmed...
  static constexpr int MaxLines = 1000;
  // ...to this many, the newest.
  static constexpr int TrimmedLines = 900;
  // Each text put in a memo is cut to this many bytes, with a line saying
  // how much was left out: a 4 MB plan must not stall the main thread.
  static constexpr size_t MaxTextBytes = TRocTrafficLog::MaxTextBytes;
  // The texts waiting for the main thread, both memos together, hold at most
  // this many bytes of memory (their buffers, not their lengths); when more
  // arrive, the oldest are dropped. The window's own log has this bound.
  static constexpr size_t MaxQueuedBytes = TRocTrafficLog::DefaultMaxBytes;

  explicit TDebugForm(QWidget* Owner = nullptr);
  ~TDebugForm() override;

  // The log the window shows. Not owned: it must outlive the window (or be
  // replaced first). Null stands for the window's own log. A new log shows
  // from the oldest line it holds.
  TRocTrafficLog* TrafficLog() const { return FLog; }
  void SetTrafficLog(TRocTrafficLog* Value);

  // The controller the window's log is attached to. Setting one attaches the
  // log to it (and from any other); setting none detaches it.
  TRocControl* RocControl() const;
  void SetRocControl(TRocControl* Value);

  // Traffic handlers, called on the controller's reader threads: they add to
  // the window's log.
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
  // Shared with the wake-ups on the reader threads; Form is cleared when the
  // window goes (both on the main thread), so a queued take-over never finds
  // a destroyed window.
  struct TWake {
    std::atomic<bool> Shown{false};
    std::atomic<bool> TakeQueued{false};
    TDebugForm* Form = nullptr;
  };

  void FormCreate();
  void FormDestroy();
  void FormResize();
  // Main thread: moves the lines the window has not shown into the memos.
  void TakeBacklog();
  void AppendLines(TRocTrafficSide Memo, const std::vector<TRocTrafficLine>& Lines,
                   uint64_t Dropped);
  QPlainTextEdit* MemoOf(TRocTrafficSide Memo) const;

  std::unique_ptr<Ui::DebugForm> FUi;
  std::unique_ptr<TRocTrafficLog> FOwnLog;
  TRocTrafficLog* FLog = nullptr;
  // The last line of the log the memos took.
  TRocTrafficCursor FCursor;
  std::shared_ptr<TWake> FWake;
  // The log's wake-up while the window watches it.
  std::shared_ptr<const TRocTrafficLog::TAddedFunc> FWatch;
  // Whether a memo's first line is in use (an empty memo still holds one
  // empty line, which the first text fills).
  std::array<bool, 2> FUsed{};
};

} // namespace trellink
