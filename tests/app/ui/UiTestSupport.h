// What the window-piece tests share: an offscreen application (made once, before any widget or
// font) and a clock the tests move by hand.
#pragma once

#include "app/files/RecordingDates.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>

#include <unistd.h>

namespace tovik::test {

// The first call makes the application, with one screen of a desktop's size (1280 x 800) instead of
// the offscreen platform's 800 x 600: the same for every test of a program, whichever runs first.
inline QApplication& offscreenApplication() {
    std::string config;
    if (!QCoreApplication::instance()) {
        config = "/tmp/tovik-ui-screen-" + std::to_string(::getpid()) + ".json";
        std::ofstream(config) << R"({"screens": [{"name": "desk", "x": 0, "y": 0, "width": 1280, "height": 800, )"
                              << R"("logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
        ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
    }
    static int argc = 1;
    static char name[] = "tovik-ui-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    // The platform read the screen when the application started.
    if (!config.empty()) ::unlink(config.c_str());
    return *application;
}

// The dark palette the harness windows of the app rig show with --dark.
// A widget's centre on the screen, where xdotool clicks it (read as [x, y] in the harnesses' state).
inline std::pair<int, int> centre(const QWidget* widget) {
    const QPoint point = widget->mapToGlobal(widget->rect().center());
    return {point.x(), point.y()};
}

inline void useDarkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(36, 36, 40));
    palette.setColor(QPalette::WindowText, QColor(235, 235, 240));
    palette.setColor(QPalette::Base, QColor(28, 28, 30));
    palette.setColor(QPalette::Text, QColor(235, 235, 240));
    palette.setColor(QPalette::Button, QColor(58, 58, 62));
    palette.setColor(QPalette::ButtonText, QColor(235, 235, 240));
    palette.setColor(QPalette::PlaceholderText, QColor(150, 150, 155));
    palette.setColor(QPalette::Mid, QColor(80, 80, 86));
    QApplication::setPalette(palette);
}

// A moment some seconds after a fixed start.
inline Date at(double seconds) {
    using namespace std::chrono;
    const Date start = Date(sys_days(year(2026) / 3 / 2)) + hours(10);
    return start + round<Date::duration>(duration<double>(seconds));
}

}  // namespace tovik::test
