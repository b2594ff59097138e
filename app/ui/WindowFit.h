// How a window fits the screen it opens on. A small screen or a high scale factor leaves less
// room than the window's usual size, and even than its usual minimum: both shrink to the room,
// so the whole window, title bar included, stays on the screen.
#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace tovik {

struct WindowFit {
    QSize minimum;
    QSize size;
};

// `room` is the screen's available area minus the window's frame.
WindowFit fitWindow(QSize wanted, QSize minimum, QSize room);

// The window's frame around its content: the window manager's once it has framed the window,
// else an allowance for a title bar where one will come.
QMargins windowChrome(const QWidget& window);

// The available area of the window's screen (the primary screen when it has none); empty
// without a screen.
QRect availableArea(const QWidget& window);

// The available area minus the frame.
QSize contentRoom(const QWidget& window);

// Keeps a restored frame on the screen: shrinks it to the room and moves it inside the
// available area.
QRect keptOnScreen(QRect geometry, QRect available, QMargins chrome);

}  // namespace tovik
