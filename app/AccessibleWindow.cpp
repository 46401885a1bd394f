// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/AccessibleWindow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDialog>
#include <QMainWindow>
#include <QWidget>

namespace trellink {

namespace {

QAccessibleInterface* WindowRoleFactory(const QString& ClassName, QObject* Object) {
  // Asked for each class of the object, the most derived first: only that
  // first question is answered, so Qt's own interfaces serve everything
  // else.
  if (!Object || !Object->isWidgetType() ||
      ClassName != QLatin1String(Object->metaObject()->className()))
    return nullptr;
  auto* widget = static_cast<QWidget*>(Object);
  if (!widget->isWindow() || widget->windowType() != Qt::Window || qobject_cast<QDialog*>(widget) ||
      qobject_cast<QMainWindow*>(widget))
    return nullptr;
  // A class of Qt's own (a widget shown on its own) keeps its interface.
  if (ClassName.startsWith(QLatin1Char('Q')))
    return nullptr;
  return new QAccessibleWidget(widget, QAccessible::Window);
}

TAccessibleEventHook& EventHook() {
  static TAccessibleEventHook hook;
  return hook;
}

void Send(QAccessibleEvent& Event) {
  if (EventHook())
    EventHook()(&Event);
  QAccessible::updateAccessibility(&Event);
}

} // namespace

void SetAccessibleEventHook(TAccessibleEventHook Hook) {
  EventHook() = std::move(Hook);
}

void AnnounceText(QWidget* Widget, const QString& Text) {
  if (!Widget)
    return;
  // A label sends nothing by itself while no screen reader has asked
  // before; the name change is what updates a reader's copy, the value
  // change what has it said.
  QAccessibleEvent name(Widget, QAccessible::NameChanged);
  Send(name);
  QAccessibleValueChangeEvent value(Widget, Text);
  Send(value);
}

void UseWindowRole() {
  static const bool installed = [] {
    QAccessible::installFactory(&WindowRoleFactory);
    return true;
  }();
  (void)installed;
}

} // namespace trellink
