// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// Checks of a window as a keyboard user, a screen reader and a scaled screen
// meet it, shared by the window tests: each returns what it found wrong, one
// line per fault, so that a test shows them all at once.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMargins>
#include <QMenu>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <QWidget>
#include <QWidgetAction>

namespace trellink::test {

inline std::string Describe(const QObject* Object) {
  if (!Object)
    return "(no object)";
  const QString name = Object->objectName();
  return std::string(Object->metaObject()->className()) +
         (name.isEmpty() ? std::string() : " " + name.toStdString());
}

// Roles a screen reader can only say by a name: controls, tables, text panes
// and images.
inline bool NeedsName(QAccessible::Role Role) {
  switch (Role) {
  case QAccessible::PushButton:
  case QAccessible::CheckBox:
  case QAccessible::RadioButton:
  case QAccessible::ButtonMenu:
  case QAccessible::ButtonDropDown:
  case QAccessible::ComboBox:
  case QAccessible::SpinBox:
  case QAccessible::Slider:
  case QAccessible::EditableText:
  case QAccessible::Table:
  case QAccessible::Tree:
  case QAccessible::List:
  case QAccessible::Graphic:
  case QAccessible::Link:
  case QAccessible::MenuItem:
  case QAccessible::PageTab:
    return true;
  default:
    return false;
  }
}

inline void CollectNameProblems(QAccessibleInterface* Interface, std::vector<std::string>& Problems,
                                int Depth) {
  if (Depth > 50)
    return;
  for (int i = 0; i < Interface->childCount(); ++i) {
    QAccessibleInterface* child = Interface->child(i);
    if (!child || child->state().invisible)
      continue;
    if (NeedsName(child->role()) && child->text(QAccessible::Name).trimmed().isEmpty())
      Problems.push_back(Describe(child->object()) + ": no accessible name (role " +
                         std::to_string(int(child->role())) + ")");
    CollectNameProblems(child, Problems, Depth + 1);
  }
}

// Walks the window's tree through Qt's accessibility interfaces: the window
// must have the role of a window (or a dialog), and every visible control,
// table, text pane and image a name.
inline std::vector<std::string> AccessibilityProblems(QWidget* Window) {
  std::vector<std::string> problems;
  QAccessibleInterface* root = QAccessible::queryAccessibleInterface(Window);
  if (!root)
    return {Describe(Window) + ": no accessible interface"};
  if (root->role() != QAccessible::Window && root->role() != QAccessible::Dialog)
    problems.push_back(Describe(Window) + ": role " + std::to_string(int(root->role())) +
                       " instead of a window's");
  CollectNameProblems(root, problems, 0);
  return problems;
}

// The menu's items: each with a name and a key of its own.
inline std::vector<std::string> MenuProblems(const QMenu& Menu) {
  std::vector<std::string> problems;
  std::map<QString, QString> keys;
  for (const QAction* action : Menu.actions()) {
    // A widget in the menu (a state line) is no item to choose.
    if (action->isSeparator() || !action->isVisible() || qobject_cast<const QWidgetAction*>(action))
      continue;
    const QString key = QKeySequence::mnemonic(action->text()).toString();
    if (key.isEmpty())
      problems.push_back(action->text().toStdString() + ": no key");
    else if (!keys.emplace(key, action->text()).second)
      problems.push_back(action->text().toStdString() + ": key " + key.toStdString() + " also in " +
                         keys[key].toStdString());
  }
  return problems;
}

// The keys (underlined letters) of the window's visible buttons, group boxes
// and labels that lead to a control: each button has one, and no two share
// one.
inline std::vector<std::string> KeyProblems(QWidget* Window) {
  std::vector<std::string> problems;
  std::map<QString, QString> keys;
  const auto add = [&](const QString& Text, bool Required) {
    const QString key = QKeySequence::mnemonic(Text).toString();
    if (key.isEmpty()) {
      if (Required)
        problems.push_back(Text.toStdString() + ": no key");
    } else if (!keys.emplace(key, Text).second) {
      problems.push_back(Text.toStdString() + ": key " + key.toStdString() + " also in " +
                         keys[key].toStdString());
    }
  };
  for (QWidget* widget : Window->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(Window))
      continue;
    // A button that takes no focus (a table's corner, a field's clear
    // button) is no control of its own to reach by a key.
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
      add(button->text(), (button->focusPolicy() & Qt::TabFocus) != 0);
    else if (auto* label = qobject_cast<QLabel*>(widget); label && label->buddy())
      add(label->text(), false);
    else if (auto* group = qobject_cast<QGroupBox*>(widget))
      add(group->title(), false);
  }
  return problems;
}

// The widgets Tab visits, from the first in the focus chain round to it
// again (at most Limit presses); the window is shown and active.
inline std::vector<QWidget*> TabCycle(QWidget* Window, int Limit = 100) {
  QWidget* first = Window->nextInFocusChain();
  while (first != Window && !((first->focusPolicy() & Qt::TabFocus) && first->isVisibleTo(Window) &&
                              first->isEnabled() && first->window() == Window))
    first = first->nextInFocusChain();
  std::vector<QWidget*> cycle;
  if (first == Window)
    return cycle;
  first->setFocus(Qt::TabFocusReason);
  cycle.push_back(first);
  for (int i = 0; i < Limit; ++i) {
    QWidget* before = Window->focusWidget();
    QTest::keyClick(before, Qt::Key_Tab);
    QWidget* now = Window->focusWidget();
    if (now == first)
      return cycle;
    // A label with several links keeps the focus while it moves between them.
    if (now != before)
      cycle.push_back(now);
  }
  cycle.push_back(nullptr);
  return cycle;
}

// Top to bottom, and left to right within a row.
inline bool VisuallyBefore(const QWidget* A, const QWidget* B, const QWidget* Window) {
  const QRect a(A->mapTo(Window, QPoint()), A->size());
  const QRect b(B->mapTo(Window, QPoint()), B->size());
  if (a.bottom() < b.center().y() && a.center().y() < b.top())
    return true;
  const bool sameRow = a.top() < b.bottom() && b.top() < a.bottom();
  return sameRow && a.left() < b.left();
}

// Tab from the window's first control: every visible button is reached, in
// the order on screen, and the focus comes back to the first.
inline std::vector<std::string> TabProblems(QWidget* Window) {
  std::vector<std::string> problems;
  const std::vector<QWidget*> cycle = TabCycle(Window);
  if (cycle.empty())
    return {"nothing takes the focus"};
  if (!cycle.back()) {
    problems.push_back("Tab does not come back to " + Describe(cycle.front()));
    return problems;
  }
  for (size_t i = 1; i < cycle.size(); ++i)
    if (!VisuallyBefore(cycle[i - 1], cycle[i], Window))
      problems.push_back(Describe(cycle[i]) + " comes after " + Describe(cycle[i - 1]) +
                         " but is not after it on screen");
  for (QAbstractButton* button : Window->findChildren<QAbstractButton*>())
    if (button->isVisibleTo(Window) && button->isEnabled() &&
        std::find(cycle.begin(), cycle.end(), button) == cycle.end())
      problems.push_back(Describe(button) + " is not reached with Tab");
  return problems;
}

// The room a window manager's frame takes where it is not known before the
// window shows (as the program's placement assumes); where the frame the
// platform reports is smaller, a window manager may still add this one.
inline QMargins AssumedFrame() {
  return {8, 32, 8, 8};
}

// The shown window within its screen's available area, its frame included
// (the frame the platform reports, and at least the assumed one), and no
// text of a label or button cut: each is at least as large as its text
// needs (a wrapping label as high as its text at its width).
inline std::vector<std::string> FitProblems(QWidget* Window) {
  std::vector<std::string> problems;
  const QRect area = Window->screen()->availableGeometry();
  const QRect geometry = Window->geometry();
  const QRect reported = Window->frameGeometry();
  const QMargins assumed = AssumedFrame();
  const QRect outer = geometry.marginsAdded(
      QMargins(std::max(assumed.left(), geometry.left() - reported.left()),
               std::max(assumed.top(), geometry.top() - reported.top()),
               std::max(assumed.right(), reported.right() - geometry.right()),
               std::max(assumed.bottom(), reported.bottom() - geometry.bottom())));
  const auto describe = [](const QRect& Rect) {
    return std::to_string(Rect.x()) + "," + std::to_string(Rect.y()) + " " +
           std::to_string(Rect.width()) + "x" + std::to_string(Rect.height());
  };
  if (!area.contains(outer))
    problems.push_back(Describe(Window) + " at " + describe(geometry) + ", with its frame " +
                       describe(outer) + ", does not fit the available " + describe(area));
  for (QWidget* widget : Window->findChildren<QWidget*>()) {
    if (!widget->isVisibleTo(Window) || widget->window() != Window)
      continue;
    const QRect inWindow(widget->mapTo(Window, QPoint()), widget->size());
    if (!Window->rect().contains(inWindow))
      problems.push_back(Describe(widget) + " reaches beyond the window");
    if (auto* header = qobject_cast<QHeaderView*>(widget)) {
      // A column title cut short has its whole text, or more, in a tooltip.
      const QAbstractItemModel* model = header->model();
      for (int section = 0; model && section < header->count(); ++section)
        if (!header->isSectionHidden(section) &&
            header->sectionSize(section) < header->sectionSizeHint(section) &&
            model->headerData(section, header->orientation(), Qt::ToolTipRole).toString().isEmpty())
          problems.push_back(
              Describe(header) + ": the title \"" +
              model->headerData(section, header->orientation()).toString().toStdString() +
              "\" is cut and has no tooltip");
      continue;
    }
    if (auto* view = qobject_cast<QTableView*>(widget); view && view->model()) {
      // So is a cell's text.
      const QAbstractItemModel& model = *view->model();
      for (int row = 0; row < model.rowCount(); ++row)
        for (int column = 0; column < model.columnCount(); ++column) {
          const QModelIndex index = model.index(row, column);
          if (!view->isColumnHidden(column) &&
              view->sizeHintForIndex(index).width() > view->columnWidth(column) &&
              index.data(Qt::ToolTipRole).toString().isEmpty())
            problems.push_back(Describe(view) + ": the cell \"" +
                               index.data().toString().toStdString() +
                               "\" is cut and has no tooltip");
        }
    }
    QSize needed;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      if (label->text().isEmpty())
        continue;
      needed = label->wordWrap() ? QSize(0, label->heightForWidth(label->width()))
                                 : label->minimumSizeHint();
    } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
      needed = QSize(button->minimumSizeHint().width(), 0);
    } else {
      continue;
    }
    if (needed.width() > widget->width() || needed.height() > widget->height())
      problems.push_back(Describe(widget) + " is " + std::to_string(widget->width()) + "x" +
                         std::to_string(widget->height()) + " but needs " +
                         std::to_string(needed.width()) + "x" + std::to_string(needed.height()));
  }
  return problems;
}

// Shows the window and makes it the active one, as a user's click would.
inline void ShowActive(QWidget* Window) {
  Window->show();
  QApplication::setActiveWindow(Window);
}

} // namespace trellink::test
