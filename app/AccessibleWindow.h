// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Qt gives a top-level window made of a plain QWidget the accessible role of
// a client area ("filler" to a screen reader), not of a window. Windows of
// that kind call UseWindowRole once; from then on every such top-level
// QWidget of the program is told to assistive technology as a window.
// Dialogs and main windows keep the roles Qt gives them.
//
// AnnounceText tells assistive technology that a widget's text (a count
// line, a status) changed, so that a screen reader says it anew.
//
// Main thread only.
#pragma once

#include <functional>

#include <QString>

class QAccessibleEvent;
class QWidget;

namespace trellink {

// Installs the accessible factory that gives top-level plain widgets the role
// of a window; later calls do nothing.
void UseWindowRole();

// Sends the name and value changes of Widget, whose text is now Text.
void AnnounceText(QWidget* Widget, const QString& Text);

// Sees every event AnnounceText sends, before Qt does (tests: Qt passes an
// event on only while a screen reader is listening, which a test cannot
// have). An empty hook removes it.
using TAccessibleEventHook = std::function<void(QAccessibleEvent* Event)>;
void SetAccessibleEventHook(TAccessibleEventHook Hook);

} // namespace trellink
