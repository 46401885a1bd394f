// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Where the program's windows open: on the screen of the tray click (the
// cursor), centred in its available area (without task bars and panels) and
// no larger than that area, frame included, whatever the display scaling.
#pragma once

class QWidget;

namespace trellink {

// Sizes Window down to the available area where needed (never below its
// minimum size) and centres it there. Called on a window's first show.
void PlaceWithinScreen(QWidget& Window);

// Calls PlaceWithinScreen on Window's first show; a window coming back from
// the task bar keeps where the user put it. Call once, at construction.
void PlaceWithinScreenOnFirstShow(QWidget& Window);

} // namespace trellink
