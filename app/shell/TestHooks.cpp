#include "app/shell/TestHooks.h"

#include "app/shell/Activity.h"
#include "speech/runtime/FileOps.h"

#include <QAction>
#include <QCoreApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

namespace tovik {
namespace {

// TOVIK_TEST_ALERT_ANSWERS: the answers the test rig gives to the alerts, in order, separated by
// commas; once they run out every alert is closed without an answer.
AlertPresenter scriptedAlerts(const char* answers) {
    auto remaining = std::make_shared<std::vector<int>>();
    for (const auto& part : QString::fromUtf8(answers).split(',', Qt::SkipEmptyParts)) {
        remaining->push_back(part.trimmed().toInt());
    }
    return [remaining](const Alert&) {
        if (remaining->empty()) {
            return -1;
        }
        const int answer = remaining->front();
        remaining->erase(remaining->begin());
        return answer;
    };
}

}  // namespace

TestHooks::TestHooks(TovikApp::Services& services) : recording_(services.recording) {
    if (const char* answers = std::getenv("TOVIK_TEST_ALERT_ANSWERS")) {
        services.alert = scriptedAlerts(answers);
    }
    if (const char* file = std::getenv("TOVIK_TEST_STATE")) {
        stateFile_ = file;
    }
}

void TestHooks::attach(TovikApp& app) {
    QObject::connect(&Activity::shared(), &Activity::changed, &app, [this, &app] { writeState(app); });
    QObject::connect(&app, &TovikApp::stateChanged, &app, [this, &app] { writeState(app); });
    QObject::connect(&app, &TovikApp::launchTaskFinished, &app, [this, &app] { startRecording(app); });
}

// TOVIK_TEST_RECORD=SECONDS: the test rig's recording, started once the launch task is done and
// stopped SECONDS later (0: it runs until the process ends).
void TestHooks::startRecording(TovikApp& app) {
    bool valid = false;
    const int seconds = qEnvironmentVariableIntValue("TOVIK_TEST_RECORD", &valid);
    if (!valid || seconds < 0) {
        return;
    }
    Activity::shared().toggleRecording();
    if (seconds > 0) {
        QTimer::singleShot(seconds * 1000, &app, [recording = recording_] {
            if (recording && recording->isRecording()) {
                Activity::shared().toggleRecording();
            }
        });
    }
}

// The test state file: rewritten once per turn of the event loop in which anything changed.
void TestHooks::writeState(TovikApp& app) {
    if (stateFile_.empty() || statePending_) {
        return;
    }
    statePending_ = true;
    QTimer::singleShot(0, &app, [this, &app] {
        statePending_ = false;
        try {
            writeFileAtomically(stateFile_, app.stateSnapshot().dump(2));
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "Tovik: test state not written: %s\n", failure.what());
        }
    });
}

nlohmann::json TovikApp::stateSnapshot() const {
    const auto loads = services_.speechModelLoads();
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

}  // namespace tovik
