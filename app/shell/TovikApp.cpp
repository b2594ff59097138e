// The delegate: its services, the launch sequence, the alerts and a second launch.
#include "app/shell/TovikApp.h"

#include "app/capture/AudioDevices.h"
#include "app/files/RecordingsFolder.h"
#include "app/library/SyncFolder.h"
#include "app/preferences/AppLanguage.h"
#include "app/shell/Activity.h"
#include "app/shell/LaunchDecisions.h"
#include "app/strings/StringTable.h"

#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#ifndef TOVIK_BUILD_NUMBER
#define TOVIK_BUILD_NUMBER ""
#endif

namespace tovik {
namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

int messageBoxAlert(const Alert& alert) {
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setText(qt(alert.title));
    box.setInformativeText(qt(alert.text));
    std::vector<QPushButton*> buttons;
    for (const auto& title : alert.buttons) {
        buttons.push_back(box.addButton(qt(title), QMessageBox::AcceptRole));
    }
    if (!buttons.empty()) {
        box.setDefaultButton(buttons.front());
        box.setEscapeButton(buttons.back());
    }
    box.raise();
    box.activateWindow();
    box.exec();
    for (size_t index = 0; index < buttons.size(); ++index) {
        if (box.clickedButton() == buttons[index]) {
            return int(index);
        }
    }
    return -1;
}

}  // namespace

TovikApp::TovikApp(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {
    if (!services_.recording) {
        services_.recording = std::make_shared<NoRecordingControl>();
    }
    if (!services_.alert) {
        services_.alert = messageBoxAlert;
    }
    // A recording can also end by itself (a forced stop): the tray follows.
    services_.recording->setChangeHandler([this] { refreshTray(); });
}

TovikApp::~TovikApp() {
    services_.recording->setChangeHandler({});
}

std::optional<std::filesystem::path> TovikApp::lastRecording() const {
    // What this run recorded or converted is newer than what the launch found.
    if (auto recorded = services_.recording->lastRecording()) {
        return recorded;
    }
    return lastRecording_;
}

int TovikApp::ask(const Alert& alert) {
    alertTitles_.push_back(alert.title);
    Q_EMIT stateChanged();
    return services_.alert(alert);
}

std::filesystem::path TovikApp::libraryRoot() const {
    if (sync_ && sync_->isOn() && sync_->root()) {
        return *sync_->root();
    }
    return outputFolder();
}

void TovikApp::launch() {
    applyAppLanguage();
    setLanguage(storedLanguageChoice(standardDefaults()));
    setStoredMicrophoneReader([] { return sharedDefaults().stringValue("micUID"); });
    folderReachable_ = restoreOutputFolderAccess();
    buildTray();
    startModelDownloadIfNeeded();
    if (!folderReachable_) {
        ask({localizedText("folder.unreachable", "Opnamemap niet bereikbaar"),
             localizedText("folder.unreachable.text",
                           "De map die je koos in Instellingen is er niet (is de schijf aangesloten?). Nieuwe "
                           "opnames gaan nu naar ~/Music/Tovik. Sluit de schijf aan en start Tovik opnieuw, of kies "
                           "een andere map."),
             {"OK"}});
    }
    installActivityActions();
    QTimer::singleShot(0, this, [this] { runLaunchTask(); });
    decideWelcomeAndWindow();
    QTimer::singleShot(speechModelCheckDelayMs, this, [this] { checkSpeechModelsAfterLaunch(); });
    Q_EMIT stateChanged();
}

void TovikApp::decideWelcomeAndWindow() {
    auto& standard = standardDefaults();
    LaunchFacts facts;
    facts.loginItem = qEnvironmentVariable("TOVIK_LOGIN_ITEM") == "1";
    facts.firstRun = standard.integerValue("onboardingVersion").value_or(0) < 1;
    const std::string build = TOVIK_BUILD_NUMBER;
    const auto storedBuild = standard.stringValue("lastLaunchedBuild");
    facts.buildChanged = storedBuild && *storedBuild != build;
    standard.setInteger("onboardingVersion", 1);
    standard.setString("lastLaunchedBuild", build);
    // There is no capture permission on this platform: the microphone always counts as allowed.
    facts.microphoneAuthorised = true;
    facts.showWindowAtLaunch = sharedDefaults().boolValue("showWindowAtLaunch").value_or(true);

    const auto decision = decideLaunch(facts);
    auto& activity = Activity::shared();
    activity.setShowsWelcome(decision.showsWelcome);
    activity.setWelcomeStep(decision.welcomeStep);
    if (decision.opensMainWindow) {
        services_.openMainWindow();
    }
    permissionCheckScheduled_ = decision.permissionCheck;
}

void TovikApp::installActivityActions() {
    auto& activity = Activity::shared();
    auto recording = services_.recording;
    activity.toggleRecording = [this, recording] {
        recording->toggleRecording();
        refreshTray();
    };
    activity.level = [recording] { return recording->level(); };
}

void TovikApp::reopen() {
    ++reopens_;
    services_.openMainWindow();
    Q_EMIT stateChanged();
}

}  // namespace tovik
