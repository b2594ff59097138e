// The Qt application of commands whose work hands results back through the main thread's
// event loop: made on first use, or the one that exists already.
#pragma once

#include <QCoreApplication>
#include <QGuiApplication>

namespace tovik::devtool {

inline QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "tovik-devtool";
    static char* argv[] = {name, nullptr};
    static auto* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return app ? *app : *QCoreApplication::instance();
}

// Drawing needs a Gui application: made on the offscreen platform, before anything makes the
// Core one above.
inline QGuiApplication& guiApplication() {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "tovik-devtool";
    static char* argv[] = {name, nullptr};
    static auto* app = new QGuiApplication(argc, argv);
    return *app;
}

}  // namespace tovik::devtool
