// What the shell's tests share: a private home for the preferences and recordings folder, set
// before anything reads them, and an offscreen application object.
#pragma once

#include "tests/support/TestSupport.h"

#include <QApplication>

#include <cstdlib>
#include <filesystem>

namespace tovik::test {

inline const std::filesystem::path& privateHome() {
    static const std::filesystem::path home = [] {
        char pattern[] = "/tmp/tovik-shell-home-XXXXXX";
        const std::filesystem::path path = ::mkdtemp(pattern);
        ::setenv("HOME", path.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (path / ".config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (path / ".local/share").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (path / "runtime").c_str(), 1);
        std::filesystem::create_directories(path / "runtime");
        std::filesystem::create_directories(path / "Music");
        return path;
    }();
    return home;
}

inline QApplication& offscreenApplication() {
    privateHome();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "tovik-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* application = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return *application;
}

}  // namespace tovik::test
