// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Qt gives a top-level window made of a plain QWidget the accessible role of
// a client area ("filler" to a screen reader), not of a window. Windows of
// that kind call UseWindowRole once; from then on every such top-level
// QWidget of the program is told to assistive technology as a window.
// Dialogs and main windows keep the roles Qt gives them.
//
// Main thread only.
#pragma once

namespace trellink {

// Installs the accessible factory that gives top-level plain widgets the role
// of a window; later calls do nothing.
void UseWindowRole();

} // namespace trellink
