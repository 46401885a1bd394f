// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Binds the main-thread layer to Qt's event loop: work that other threads
// queue for the main thread, and the window timers, run from Qt's loop on the
// thread that created the binding.
//
// Create one after the QApplication and keep it while the loop runs. Waiting
// loops (MainThread::ProcessUntil) do not need it: they sleep on the layer's
// own condition variable.
#pragma once

#include <atomic>
#include <memory>

#include <QObject>
#include <QTimer>

namespace trellink {

class TQtMainThread : public QObject {
  Q_OBJECT

 public:
  explicit TQtMainThread(QObject* Parent = nullptr);
  ~TQtMainThread() override;

 private:
  // Any thread: asks the loop to process, at most one request pending.
  void WakeUp();
  // Main thread: runs what is due and arms the timer for the next deadline.
  void Process();
  void ArmTimer();

  QTimer FTimer;
  std::atomic<bool> FPending{false};
};

} // namespace trellink
