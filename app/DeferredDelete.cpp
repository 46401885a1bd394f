// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/DeferredDelete.h"

#include <QObject>
#include <QThread>
#include <QTimer>

namespace trellink {

void DeleteLaterOutsideNestedLoops(QObject* Object) {
  if (!Object)
    return;
  // From the main loop, deleteLater() keeps its promise: the object goes
  // when control is back there, and a loop opened meanwhile does not delete
  // it.
  if (QThread::currentThread()->loopLevel() <= 1) {
    Object->deleteLater();
    return;
  }
  // Tied to Object: should it go some other way first, nothing is left
  // waiting.
  QTimer::singleShot(NestedLoopRecheckInterval, Object,
                     [Object] { DeleteLaterOutsideNestedLoops(Object); });
}

} // namespace trellink
