// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Where the program's windows open: on the screen of the tray click (the
// cursor), centred in its available area (without task bars and panels) and
// no larger than that area, frame included, whatever the display scaling.
#pragma once

class QSize;
class QWidget;

namespace trellink {

// Sizes Window down to the available area where needed (never below its
// minimum size) and centres it there. Called on a window's first show.
void PlaceWithinScreen(QWidget& Window);

// Makes the shown Window smaller where it reaches beyond the available
// area (never below its minimum size) and moves it into it, frame included.
// Called after a first show, once the frame is known, and by a window that
// grows by itself.
void KeepWithinScreen(QWidget& Window);

// The room the available area of Window's screen leaves inside a frame.
QSize AvailableClientSize(const QWidget& Window);

// Calls PlaceWithinScreen on Window's first show (and KeepWithinScreen once
// the window is on the screen); a window coming back from
// the task bar keeps where the user put it. Call once, at construction.
void PlaceWithinScreenOnFirstShow(QWidget& Window);

} // namespace trellink
