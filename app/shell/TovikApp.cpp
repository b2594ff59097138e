// The delegate: its services, the launch sequence, the alerts and a second launch.
#include "app/shell/TovikApp.h"

#include "app/preferences/PreferenceKeys.h"
#include "app/shell/Dictation.h"

#include "app/capture/AudioDevices.h"
#include "app/export/ShareTexts.h"
#include "app/files/RecordingsFolder.h"
#include "app/library/SyncFolder.h"
#include "app/preferences/AppLanguage.h"
#include "app/presentation/Activity.h"
#include "app/shell/CaptureWarnings.h"
#include "app/shell/DeviceMenus.h"
#include "app/shell/LaunchDecisions.h"
#include "app/shell/StatusMenuView.h"
#include "app/strings/StringTable.h"
#include "app/strings/WidgetText.h"
#include "app/summaries/LanguageModelClient.h"
#include "app/updates/BuildInfo.h"
#include "app/updates/SoftwareUpdater.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>
#include <QPushButton>
#include <QTimer>

namespace tovik {
namespace {

int messageBoxAlert(const Alert& alert) {
    QMessageBox box;
    box.setIcon(QMessageBox::Warning);
    box.setText(qs(alert.title));
    box.setInformativeText(qs(alert.text));
    std::vector<QPushButton*> buttons;
    for (const auto& title : alert.buttons) {
        buttons.push_back(box.addButton(qs(title), QMessageBox::AcceptRole));
    }
    if (!buttons.empty()) {
        box.setDefaultButton(buttons.front());
        box.setEscapeButton(buttons.back());
    }
    QCheckBox* suppression = nullptr;
    if (alert.offersSuppression) {
        suppression = new QCheckBox(qs(localizedText("alert.suppress", "Vraag dit niet meer")));
        box.setCheckBox(suppression);
    }
    box.raise();
    box.activateWindow();
    box.exec();
    const int suppressed = suppression && suppression->isChecked() ? Alert::suppressed : 0;
    for (size_t index = 0; index < buttons.size(); ++index) {
        if (box.clickedButton() == buttons[index]) {
            return int(index) + suppressed;
        }
    }
    return -1;
}

std::vector<std::filesystem::path> chooseFiles(const std::string& message, const std::string& prompt,
                                              const std::filesystem::path& start, const std::string& filter,
                                              bool several) {
    QFileDialog panel(nullptr, qs(message), QString::fromStdString(start.string()), qs(filter));
    panel.setFileMode(several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    panel.setLabelText(QFileDialog::Accept, qs(prompt));
    std::vector<std::filesystem::path> chosen;
    if (panel.exec() == QDialog::Accepted) {
        for (const QString& file : panel.selectedFiles()) {
            chosen.push_back(file.toStdString());
        }
    }
    return chosen;
}

// The new instance waits for this one to end before it takes the session's name and the keys.
bool relaunchAfter(int64_t pid) {
    return QProcess::startDetached(QCoreApplication::applicationFilePath(),
                                   {"--restart-after", QString::number(pid)});
}

}  // namespace

TovikApp::TovikApp(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {
    if (!services_.recording) {
        services_.recording = std::make_shared<NoShellRecording>();
    }
    if (!services_.alert) {
        services_.alert = messageBoxAlert;
    }
    if (!services_.transcription) {
        services_.transcription = std::make_shared<NoShellTranscription>();
    }
    if (!services_.systemAudioCheck) {
        services_.systemAudioCheck = std::make_shared<NoSystemAudioCheck>();
    }
    if (!services_.openWithDesktop) {
        services_.openWithDesktop = [](const std::filesystem::path& path) {
            return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string())));
        };
    }
    if (!services_.choose) {
        services_.choose = chooseFiles;
    }
    if (!services_.relaunch) {
        services_.relaunch = relaunchAfter;
    }
    if (!services_.makeLanguageModel) {
        services_.makeLanguageModel = []() -> std::unique_ptr<LanguageModel> {
            return std::make_unique<ChatServerModel>(languageModelSettings(sharedDefaults()));
        };
    }
    if (!services_.probeLanguageModel) {
        services_.probeLanguageModel = [] { return probeLanguageModel(languageModelSettings(sharedDefaults())); };
    }
    if (!services_.microphoneUsable) {
        services_.microphoneUsable = [] { return !inputDevices().empty(); };
    }
    if (!services_.openSoundSettings) {
        services_.openSoundSettings = [] { return tovik::openSoundSettings(); };
    }
    captureWarnings_ = std::make_unique<CaptureWarnings>(
        CaptureWarningEnvironment::system(
            [this](const std::string& uid) {
                if (deviceMenus_) {
                    deviceMenus_->setMicrophone(uid);
                }
            },
            [this] { openSoundSettingsOrExplain(); }, [this](const Alert& alert) { return ask(alert); }),
        *services_.systemAudioCheck);
    // A recording can also end by itself (a forced stop): the tray follows.
    services_.recording->setChangeHandler([this] { recordingChanged(); });
    services_.transcription->setChangeHandler([this] { refreshStatusMenu(); });
    startSummaryRuns();
    makeDictation();
}

TovikApp::~TovikApp() {
    services_.recording->setChangeHandler({});
    services_.transcription->setChangeHandler({});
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
    setStoredMicrophoneReader([] { return sharedDefaults().stringValue(PreferenceKey::micUID); });
    folderReachable_ = restoreOutputFolderAccess();
    buildStatusMenu();
    startPlayback();
    DirectUpdater::shared().start();
    startModelDownloadIfNeeded();
    probeSummaries();
    registerHotKeysAtLaunch();
    if (!folderReachable_) {
        ask({localizedText("folder.unreachable", "Opnamemap niet bereikbaar"),
             localizedText("folder.unreachable.text",
                           "De map die je koos in Instellingen is er niet (is de schijf aangesloten?). Nieuwe "
                           "opnames gaan nu naar ~/Music/Tovik. Sluit de schijf aan en start Tovik opnieuw, of kies "
                           "een andere map."),
             {"OK"}});
    }
    installActivityActions();
    recordFirstLaunchDate(sharedDefaults());
    QTimer::singleShot(0, this, [this] { runLaunchTask(); });
    decideWelcomeAndWindow();
    QTimer::singleShot(speechModelCheckDelayMs, this, [this] { checkSpeechModelsAfterLaunch(); });
    Q_EMIT stateChanged();
}

void TovikApp::decideWelcomeAndWindow() {
    auto& standard = standardDefaults();
    LaunchFacts facts;
    facts.loginItem = qEnvironmentVariable("TOVIK_LOGIN_ITEM") == "1";
    facts.firstRun = standard.integerValue(PreferenceKey::onboardingVersion).value_or(0) < 1;
    const std::string build = applicationBuildNumber().value_or("");
    const auto storedBuild = standard.stringValue(PreferenceKey::lastLaunchedBuild);
    facts.buildChanged = storedBuild && *storedBuild != build;
    standard.setInteger(PreferenceKey::onboardingVersion, 1);
    standard.setString(PreferenceKey::lastLaunchedBuild, build);
    // There is no capture permission on this platform: the microphone always counts as allowed.
    facts.microphoneAuthorised = true;
    facts.showWindowAtLaunch = sharedDefaults().boolValue(PreferenceKey::showWindowAtLaunch).value_or(true);

    const auto decision = decideLaunch(facts);
    auto& activity = Activity::shared();
    activity.setShowsWelcome(decision.showsWelcome);
    activity.setWelcomeStep(decision.welcomeStep);
    if (decision.opensMainWindow) {
        services_.openMainWindow();
    }
    permissionCheckScheduled_ = decision.permissionCheck;
    if (decision.permissionCheck) {
        QTimer::singleShot(permissionCheckDelayMs, this, [this] { checkPermissionsAfterLaunch(); });
    }
}

void TovikApp::reopen() {
    ++reopens_;
    services_.openMainWindow();
    Q_EMIT stateChanged();
}

}  // namespace tovik

#include "moc_TovikApp.cpp"
