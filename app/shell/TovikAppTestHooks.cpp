// The test rig's hooks: a recording it starts and the state it reads back.
#include "app/shell/TovikApp.h"

#include "app/shell/Activity.h"
#include "speech/runtime/FileOps.h"

#include <QAction>
#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cstdio>

namespace tovik {

// TOVIK_TEST_RECORD=SECONDS: the test rig's recording, started once the launch task is done and
// stopped SECONDS later (0: it runs until the process ends).
void TovikApp::startTestRecording() {
    // An unset variable and one that is not a number both leave valid false, so a normal launch
    // stops here. Negative values are refused as well.
    bool valid = false;
    const int seconds = qEnvironmentVariableIntValue("TOVIK_TEST_RECORD", &valid);
    if (!valid || seconds < 0) {
        return;
    }
    Activity::shared().toggleRecording();
    if (seconds > 0) {
        QTimer::singleShot(seconds * 1000, this, [this] {
            // The toggle works both ways: if the recording has already ended, calling it now would
            // start a new one.
            if (services_.recording->isRecording()) {
                Activity::shared().toggleRecording();
            }
        });
    }
}

nlohmann::json TovikApp::stateSnapshot() const {
    const auto loads = services_.speechModelLoads();
    // Stays null while there is no tray icon, so a reader can tell "not built" from an icon that
    // exists but is not visible or has no picture.
    nlohmann::json tray = nullptr;
    if (trayIcon_) {
        tray = {{"systemTrayAvailable", QSystemTrayIcon::isSystemTrayAvailable()},
                {"visible", trayIcon_->isVisible()},
                {"tooltip", trayIcon_->toolTip().toStdString()},
                {"iconless", trayIcon_->icon().isNull()}};
    }
    return {
        {"pid", QCoreApplication::applicationPid()},
        {"tray", tray},
        {"modelsLine", modelsItem_ && modelsItem_->isVisible() ? nlohmann::json(modelsItem_->text().toStdString())
                                                                 : nlohmann::json(nullptr)},
        {"activity", Activity::shared().snapshot()},
        {"finishing", finishing_},
        {"speechModelWarmUps", warmUps_},
        {"speechModelLoads", {{"recogniser", loads.recogniser}, {"labeller", loads.labeller}}},
        {"reopens", reopens_},
        {"alerts", alertTitles_},
        {"launchTaskFinished", launchTaskDone_},
        {"permissionCheckScheduled", permissionCheckScheduled_},
        {"lastRecording", lastRecording() ? nlohmann::json(lastRecording()->string()) : nlohmann::json(nullptr)},
    };
}

void TovikApp::writeTestState() {
    // Without a file name nothing is written. While a write is pending, further calls are covered
    // by it, because the snapshot is taken only when the timer fires.
    if (testStateFile_.empty() || testStatePending_) {
        return;
    }
    testStatePending_ = true;
    // A zero delay waits until control is back in the event loop. Ten state changes within one
    // handler thus give one file, holding the state after the last of them.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the snapshot and also ahead of a possible failure, so an exception cannot
        // block later writes.
        testStatePending_ = false;
        try {
            writeFileAtomically(testStateFile_, stateSnapshot().dump(2));
        } catch (const std::exception& failure) {
            // A failed write is only reported; the application goes on, and a later call tries
            // again.
            std::fprintf(stderr, "Tovik: test state not written: %s\n", failure.what());
        }
    });
}

}  // namespace tovik
