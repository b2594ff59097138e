#include "app/ui/WindowFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace tovik {

WindowFit fitWindow(QSize wanted, QSize minimum, QSize room) {
    if (room.isEmpty()) return {minimum, wanted};
    const QSize fittedMinimum = minimum.boundedTo(room);
    return {fittedMinimum, wanted.boundedTo(room).expandedTo(fittedMinimum)};
}

QMargins windowChrome(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect content = window.geometry();
    if (frame != content)
        return {content.left() - frame.left(), content.top() - frame.top(), frame.right() - content.right(),
                frame.bottom() - content.bottom()};
    // Before the window manager framed the window its frame is unknown: room for a title bar
    // and a thin border, except where no window manager frames anything.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    return {2, 30, 2, 2};
}

QRect availableArea(const QWidget& window) {
    QScreen* screen = window.screen();
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

QSize contentRoom(const QWidget& window) {
    const QRect available = availableArea(window);
    if (available.isEmpty()) return {};
    const QMargins chrome = windowChrome(window);
    return available.size().shrunkBy(chrome);
}

QRect keptOnScreen(QRect geometry, QRect available, QMargins chrome) {
    if (available.isEmpty()) return geometry;
    const QRect inner = available.marginsRemoved(chrome);
    geometry.setSize(geometry.size().boundedTo(inner.size()));
    if (geometry.right() > inner.right()) geometry.moveRight(inner.right());
    if (geometry.bottom() > inner.bottom()) geometry.moveBottom(inner.bottom());
    if (geometry.left() < inner.left()) geometry.moveLeft(inner.left());
    if (geometry.top() < inner.top()) geometry.moveTop(inner.top());
    return geometry;
}

}  // namespace tovik
