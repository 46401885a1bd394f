// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Deleting a widget from a timer or a signal while a nested event loop runs
// (a message box, a dialog) can free it under one of its own handlers: the
// box was opened from a click on that very widget, and the click's handler
// resumes when the box closes. QObject::deleteLater() alone does not help
// there: called from inside the nested loop, it deletes as soon as control
// returns to that loop, while the box is still open.
//
// Main thread only.
#pragma once

class QObject;

namespace trellink {

// How often a deletion put off by a nested loop looks again.
inline constexpr int NestedLoopRecheckInterval = 100;

// Deletes Object with deleteLater() once control is back in the program's
// main event loop (Qt's loop level 1, or none running); while a nested loop
// runs on top of it, the deletion waits. Hide a window before handing it
// over: it stays alive, unseen, until then.
void DeleteLaterOutsideNestedLoops(QObject* Object);

} // namespace trellink
