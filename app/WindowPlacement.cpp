// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/WindowPlacement.h"

#include <algorithm>

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace trellink {

namespace {

// The frame a window manager adds, where it is not known before the window
// is on the screen (X11): enough for a title bar and borders.
constexpr QMargins GuessedFrame(8, 32, 8, 8);

// Watches its window for the first show that the program asks for, places
// the window and goes.
class TFirstShowPlacer : public QObject {
 public:
  explicit TFirstShowPlacer(QWidget& Window) : QObject(&Window), FWindow(Window) {}

  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Watched == &FWindow && Event->type() == QEvent::Show && !Event->spontaneous()) {
      FWindow.removeEventFilter(this);
      PlaceWithinScreen(FWindow);
      deleteLater();
    }
    return false;
  }

 private:
  QWidget& FWindow;
};

} // namespace

void PlaceWithinScreenOnFirstShow(QWidget& Window) {
  Window.installEventFilter(new TFirstShowPlacer(Window));
}

void PlaceWithinScreen(QWidget& Window) {
  const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen)
    screen = Window.screen();
  if (!screen)
    return;
  const QRect area = screen->availableGeometry();
  // Windows knows the frame once the native window exists.
  QMargins frame;
  if (const QWindow* window = Window.windowHandle())
    frame = window->frameMargins();
  if (frame.isNull())
    frame = GuessedFrame;
  const QSize room = area.size().shrunkBy(frame);
  const QSize size = Window.size().boundedTo(room).expandedTo(Window.minimumSize());
  if (size != Window.size())
    Window.resize(size);
  QRect outer(QPoint(), size.grownBy(frame));
  outer.moveCenter(area.center());
  // A window that cannot fit keeps its title bar on the screen.
  outer.moveTopLeft(QPoint(std::max(outer.left(), area.left()), std::max(outer.top(), area.top())));
  Window.move(outer.topLeft());
}

} // namespace trellink
