// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/ErrorBox.h"

#include <QMessageBox>
#include <QString>

#include "app/Translation.h"

namespace trellink {

namespace {

// Turns an exception escaping a window handler into one message box, or into a call of the hook
// while one is set. RunGuarded catches the error and passes its text to ShowErrorBox, which builds
// caption and text and picks between hook and box. The hook is a function-local static, so it
// exists from its first use on.
TErrorBoxHook& Hook() {
  static TErrorBoxHook hook;
  return hook;
}

bool EndsInPunctuation(const std::string& Text) {
  // An empty message counts as finished, so ErrorBoxText does not turn it into a lone full stop.
  if (Text.empty())
    return true;
  switch (Text.back()) {
  case '.':
  case '!':
  case '?':
  case ':':
  case ';':
  case ',':
    return true;
  default:
    break;
  }
  // An ellipsis character (U+2026) ends a sentence as well.
  return Text.size() >= 3 && Text.compare(Text.size() - 3, 3, "\xE2\x80\xA6") == 0;
}

} // namespace

std::string ApplicationTitle() {
  return Translate("Trellink");
}

std::string ErrorBoxText(const std::string& Message) {
  return EndsInPunctuation(Message) ? Message : Message + ".";
}

void ShowErrorBox(QWidget* Parent, const std::string& Message) {
  const std::string caption = ApplicationTitle();
  const std::string text = ErrorBoxText(Message);
  if (Hook()) {
    Hook()(Parent, caption, text);
    return;
  }
  QMessageBox::critical(Parent, QString::fromStdString(caption), QString::fromStdString(text));
}

TErrorBoxHook SetErrorBoxHook(TErrorBoxHook Value) {
  TErrorBoxHook previous = std::move(Hook());
  // A moved-from std::function has no defined content; this assignment gives it one again.
  Hook() = std::move(Value);
  return previous;
}

void RunGuarded(QWidget* Parent, const std::function<void()>& Handler) {
  try {
    Handler();
  } catch (const std::exception& error) {
    ShowErrorBox(Parent, error.what());
  } catch (...) {
    ShowErrorBox(Parent, "Unknown error");
  }
}

} // namespace trellink
