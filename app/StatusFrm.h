// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later
// The window that stands in for the tray icon where the desktop has no tray
// (GNOME without its tray extension, a bare window manager): the program's
// emblem, the connection state in the words of the tray hint (wrapped), and
// a button for every action of the tray menu, a check box for each option. Closing it ends the
// program, like Exit.
//
// Main thread only.
#pragma once

#include <functional>
#include <map>

#include <QIcon>
#include <QWidget>

class QAbstractButton;
class QAction;
class QCheckBox;
class QLabel;
class QMenu;

namespace trellink {

class TStatusForm : public QWidget {
  Q_OBJECT

 public:
  // Menu is not owned: its actions become the window's buttons, in order,
  // and the menu opens on a right click. OnClose runs when the user closes
  // the window.
  TStatusForm(QMenu* Menu, std::function<void()> OnClose, QWidget* Owner = nullptr);
  ~TStatusForm() override;

  // The state in words and the emblem that goes with it.
  void SetState(const QString& Text, const QIcon& Image);
  QString StateText() const;

  // The window's button for one of the menu's actions: a check box for an
  // option, a button for the others; null for an action it does not show.
  QAbstractButton* Button(const QAction* Action) const;

  // Hides the window without counting as the user closing it.
  void Dismiss();

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void contextMenuEvent(QContextMenuEvent* Event) override;

 private:
  QCheckBox* AddToggle(QAction* Action);

  QMenu* FMenu;
  std::function<void()> FOnClose;
  QLabel* FImageLabel = nullptr;
  QLabel* FStateLabel = nullptr;
  bool FDismissing = false;
  std::map<const QAction*, QCheckBox*> FToggles;
};

} // namespace trellink
