// What the shell's tests share: a private home for the preferences and recordings folder, set
// before anything reads them, and an offscreen application object.
#pragma once

#include "app/shell/ShellServices.h"
#include "tests/support/TestSupport.h"

#include <QApplication>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <filesystem>

namespace tovik::test {

// The home goes with the program's end.
inline const std::filesystem::path& privateHome() {
    static const TempDir folder;
    static const std::filesystem::path home = [] {
        const std::filesystem::path path = folder.path();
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

// Runs the event loop until the check passes; false after ten seconds.
inline bool processEventsUntil(const std::function<bool()>& ready) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        QCoreApplication::processEvents();
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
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

// Deletes the windows that closed themselves (deleteLater) before the test looks for them.
inline void deleteClosed() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A recording that the test starts and stops by hand.
class HandRecording final : public ShellRecording {
public:
    bool isRecording() const override { return recording; }
    std::optional<std::filesystem::path> captureFile() const override { return std::nullopt; }
    void stopRecording(std::function<void()> finished) override { finished(); }
    std::optional<std::filesystem::path> stopForTermination() override { return std::nullopt; }
    bool offerRecovery(std::function<void(const PublishResult&)>) override { return false; }
    std::optional<std::filesystem::path> lastRecording() const override { return last; }
    void setLastRecording(const std::optional<std::filesystem::path>& audio) override { last = audio; }
    float level() const override { return 0; }
    void toggleRecording() override { recording = !recording; }
    bool markMoment() override { return recording; }
    bool recording = false;
    std::optional<std::filesystem::path> last;
};

}  // namespace tovik::test
