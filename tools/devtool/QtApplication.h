// The Qt application of commands whose work hands results back through the main thread's
// event loop: made on first use, or the one that exists already.
#pragma once

#include <QCoreApplication>

namespace tovik::devtool {

inline QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "tovik-devtool";
    static char* argv[] = {name, nullptr};
    static auto* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    return app ? *app : *QCoreApplication::instance();
}

}  // namespace tovik::devtool
