// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/QtMainThread.h"

#include <algorithm>
#include <chrono>
#include <climits>

#include <QMetaObject>

#include "foundation/MainThread.h"

namespace trellink {

TQtMainThread::TQtMainThread(QObject* Parent) : QObject(Parent) {
  FTimer.setSingleShot(true);
  FTimer.setTimerType(Qt::PreciseTimer);
  connect(&FTimer, &QTimer::timeout, this, &TQtMainThread::Process);
  MainThread::SetWakeUpHandler([this] { WakeUp(); });
  // Work queued before the binding existed, and timers already running.
  WakeUp();
}

TQtMainThread::~TQtMainThread() {
  // Once this returns no thread is inside WakeUp any more, so nothing posts
  // to this object while it goes away.
  MainThread::SetWakeUpHandler(nullptr);
}

void TQtMainThread::WakeUp() {
  // Many wake-ups between two passes of the loop need one pass only.
  if (!FPending.exchange(true))
    QMetaObject::invokeMethod(this, &TQtMainThread::Process, Qt::QueuedConnection);
}

void TQtMainThread::Process() {
  // Cleared first: work queued while this pass runs asks for the next pass.
  FPending.store(false);
  MainThread::ProcessQueued();
  ArmTimer();
}

void TQtMainThread::ArmTimer() {
  MainThread::TClock::time_point due;
  if (!MainThread::NextTimerDue(due)) {
    FTimer.stop();
    return;
  }
  using namespace std::chrono;
  const auto wait = ceil<milliseconds>(due - MainThread::Now()).count();
  FTimer.start(int(std::clamp<decltype(wait)>(wait, 0, INT_MAX)));
}

} // namespace trellink
