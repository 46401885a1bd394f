// SPDX-FileCopyrightText: 2026 The Trellink developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/WindowPlacement.h"

#include <algorithm>

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace trellink {

namespace {

// The frame a window manager adds, where it is not known before the window
// is on the screen (X11): enough for a title bar and borders. The room is
// also kept where the frame known beforehand is smaller: a window manager
// may put a frame of its own around the one reported (wine's windows).
constexpr QMargins GuessedFrame(8, 32, 8, 8);

QMargins Larger(const QMargins& A, const QMargins& B) {
  return {std::max(A.left(), B.left()), std::max(A.top(), B.top()), std::max(A.right(), B.right()),
          std::max(A.bottom(), B.bottom())};
}

// The frame as far as the platform knows it (Windows once the native
// window exists; elsewhere maybe not before the window is on the screen).
QMargins FrameOf(const QWidget& Window) {
  QMargins known;
  if (const QWindow* window = Window.windowHandle())
    known = window->frameMargins();
  return known;
}

// Watches its window for the first show that the program asks for, places
// the window and goes.
class TFirstShowPlacer : public QObject {
 public:
  explicit TFirstShowPlacer(QWidget& Window) : QObject(&Window), FWindow(Window) {}

  bool eventFilter(QObject* Watched, QEvent* Event) override {
    if (Watched == &FWindow && Event->type() == QEvent::Show && !Event->spontaneous()) {
      FWindow.removeEventFilter(this);
      PlaceWithinScreen(FWindow);
      // The frame as it turned out, once the window is on the screen.
      QTimer::singleShot(0, &FWindow, [Window = &FWindow] { KeepWithinScreen(*Window); });
      deleteLater();
    }
    return false;
  }

 private:
  QWidget& FWindow;
};

} // namespace

QSize AvailableClientSize(const QWidget& Window) {
  const QScreen* screen = Window.screen();
  if (!screen)
    return {};
  const QMargins frame = Larger(FrameOf(Window), GuessedFrame);
  return screen->availableGeometry().marginsRemoved(frame).size();
}

void PlaceWithinScreenOnFirstShow(QWidget& Window) {
  Window.installEventFilter(new TFirstShowPlacer(Window));
}

void KeepWithinScreen(QWidget& Window) {
  const QScreen* screen = Window.screen();
  if (!screen || !Window.isVisible())
    return;
  const QRect area = screen->availableGeometry();
  const QMargins known = FrameOf(Window);
  const QMargins frame = Larger(known, GuessedFrame);
  QRect outer = Window.geometry().marginsAdded(frame);
  const QSize excess(std::max(0, outer.width() - area.width()),
                     std::max(0, outer.height() - area.height()));
  if (!excess.isNull()) {
    Window.resize((Window.size() - excess).expandedTo(Window.minimumSize()));
    outer = Window.geometry().marginsAdded(frame);
  }
  const QPoint topLeft(
      std::max(area.left(), std::min(outer.left(), area.left() + area.width() - outer.width())),
      std::max(area.top(), std::min(outer.top(), area.top() + area.height() - outer.height())));
  if (topLeft != outer.topLeft())
    Window.move(topLeft + QPoint(frame.left() - known.left(), frame.top() - known.top()));
}

void PlaceWithinScreen(QWidget& Window) {
  const QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen)
    screen = Window.screen();
  if (!screen)
    return;
  const QRect area = screen->availableGeometry();
  const QMargins known = FrameOf(Window);
  const QMargins frame = Larger(known, GuessedFrame);
  const QSize room = area.size().shrunkBy(frame);
  const QSize size = Window.size().boundedTo(room).expandedTo(Window.minimumSize());
  if (size != Window.size())
    Window.resize(size);
  QRect outer(QPoint(), size.grownBy(frame));
  outer.moveCenter(area.center());
  // A window that cannot fit keeps its title bar on the screen.
  outer.moveTopLeft(QPoint(std::max(outer.left(), area.left()), std::max(outer.top(), area.top())));
  // move() places the known frame: within the room kept for the larger one.
  Window.move(outer.topLeft() + QPoint(frame.left() - known.left(), frame.top() - known.top()));
}

} // namespace trellink
