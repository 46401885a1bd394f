// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The standard error box of the program: the message of an error that ended a
// user-interface handler, with a full stop added where the message ends
// without punctuation, the application's title as caption and an error icon.
// The program goes on afterwards.
#pragma once

#include <exception>
#include <functional>
#include <string>

class QWidget;

namespace trellink {

// The application's title, the caption of the program's own boxes.
std::string ApplicationTitle();

// Message as the error box shows it: a full stop appended unless it already
// ends in punctuation.
std::string ErrorBoxText(const std::string& Message);

// Shows Message in the error box (modal to Parent, or to the application
// when Parent is null) and returns when the user has closed it.
void ShowErrorBox(QWidget* Parent, const std::string& Message);

// Replaces the box, for tests: the hook receives the owner, caption and the
// final text instead of a box being shown. An empty hook restores the box.
// Returns the hook it replaced.
using TErrorBoxHook =
    std::function<void(QWidget* Parent, const std::string& Caption, const std::string& Text)>;
TErrorBoxHook SetErrorBoxHook(TErrorBoxHook Hook);

// Runs Handler; an error escaping it is shown in the error box, so that a
// failing window handler leaves the program usable.
void RunGuarded(QWidget* Parent, const std::function<void()>& Handler);

} // namespace trellink
