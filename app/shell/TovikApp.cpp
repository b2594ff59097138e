#include "app/shell/TovikApp.h"

#include "app/capture/AudioDevices.h"
#include "app/files/RecordingDates.h"
#include "app/files/RecordingsFolder.h"
#include "app/library/Recording.h"
#include "app/library/StagedPublishing.h"
#include "app/library/SyncFolder.h"
#include "app/models/ModelDownloader.h"
#include "app/preferences/AppLanguage.h"
#include "app/shell/Activity.h"
#include "app/shell/LaunchDecisions.h"
#include "app/shell/SpeechModels.h"
#include "app/strings/StringTable.h"
#include "speech/runtime/FileOps.h"

#include <QAction>
#include <QApplication>
#include <QFuture>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QThreadPool>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

#ifndef TOVIK_BUILD_NUMBER
#define TOVIK_BUILD_NUMBER ""
#endif

namespace tovik {
namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The tray's idle picture: a cassette reel, drawn so that it needs no icon theme.
QIcon reelIcon() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 40, 40), 5));
    painter.setBrush(QColor(235, 235, 235));
    painter.drawEllipse(QPointF(32, 32), 27, 27);
    painter.setBrush(QColor(40, 40, 40));
    for (int spoke = 0; spoke < 3; ++spoke) {
        painter.save();
        painter.translate(32, 32);
        painter.rotate(spoke * 120);
        painter.drawEllipse(QPointF(0, -14), 6, 6);
        painter.restore();
    }
    painter.drawEllipse(QPointF(32, 32), 5, 5);
    return QIcon(pixmap);
}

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

template <typename Work, typename Done>
void runOffMainThread(QObject* context, Work work, Done done) {
    QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start([guard, work = std::move(work), done = std::move(done)]() mutable {
        auto result = work();
        if (!guard) {
            return;
        }
        QMetaObject::invokeMethod(guard.data(), [guard, done = std::move(done), result = std::move(result)]() mutable {
            if (guard) {
                done(std::move(result));
            }
        }, Qt::QueuedConnection);
    }, QThread::LowPriority);
}

}  // namespace

TovikApp::TovikApp(Services services, QObject* parent) : QObject(parent), services_(std::move(services)) {
    if (!services_.recording) {
        services_.recording = std::make_shared<NoRecordingControl>();
    }
    if (const char* answers = std::getenv("TOVIK_TEST_ALERT_ANSWERS")) {
        services_.alert = scriptedAlerts(answers);
    } else if (!services_.alert) {
        services_.alert = messageBoxAlert;
    }
    if (const char* file = std::getenv("TOVIK_TEST_STATE")) {
        testStateFile_ = file;
    }
    connect(&Activity::shared(), &Activity::changed, this, [this] { writeTestState(); });
    // A recording can also end by itself (a forced stop): the tray follows.
    services_.recording->setChangeHandler([this] { refreshTray(); });
    connect(this, &TovikApp::stateChanged, this, [this] { writeTestState(); });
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

void TovikApp::buildTray() {
    menu_ = std::make_unique<QMenu>();
    modelsItem_ = menu_->addAction(QString());
    modelsItem_->setVisible(false);
    connect(modelsItem_, &QAction::triggered, this, [this] { startModelDownloadIfNeeded(); });
    menu_->addSeparator();
    connect(menu_->addAction(qt(localizedText("menu.quit", "Stop Tovik"))), &QAction::triggered, this,
            [this] { quit(); });

    trayIcon_ = new QSystemTrayIcon(reelIcon(), this);
    trayIcon_->setContextMenu(menu_.get());
    // The menu opens on a left click as well.
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) {
            menu_->popup(QCursor::pos());
        }
    });
    refreshModelsItem();
    refreshTray();
    trayIcon_->show();
}

void TovikApp::refreshTray() {
    if (!trayIcon_) {
        return;
    }
    const bool recording = services_.recording->isRecording();
    Activity::shared().setIsRecording(recording);
    trayIcon_->setToolTip(recording ? qt(localizedText("a11y.recording", "Tovik neemt op")) : "Tovik");
    Q_EMIT stateChanged();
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

// Launch task

void TovikApp::runLaunchTask() {
    sync_ = services_.sync ? services_.sync : new SyncFolder(sharedDefaults(), stagingFolder(), this);
    connect(sync_, &SyncFolder::ready, this, [this] {
        sync_->publishStaged().then(this, [this](const PublishResult& result) {
            followMovedRecordings(result.moved, result.pending);
            launchTaskAfterPublishing();
        });
    });
    sync_->prepareContainer();
}

void TovikApp::launchTaskAfterPublishing() {
    const auto root = libraryRoot();
    const std::string locale = interfaceLocale();
    runOffMainThread(this, [root, locale] { return renameLegacyFolders(root, locale); }, [this, root](int count) {
        if (count > 0) {
            lastRecording_ = newestAudioFile(root);
            latestFolderStale_ = true;
            lastTranscript_.reset();
        }
        Activity::shared().refreshTemplateNames([this, root] {
            const std::vector<std::filesystem::path> folders{root, stagingFolder()};
            QThreadPool::globalInstance()->start([folders] { removeLeftoverFiles(folders); }, QThread::LowPriority);
            offerRecovery();
            refreshTray();
            launchTaskDone_ = true;
            Q_EMIT launchTaskFinished();
            startTestRecording();
            Q_EMIT stateChanged();
        });
    });
}

void TovikApp::offerRecovery() {
    QPointer<TovikApp> self(this);
    const bool converting = services_.recording->offerRecovery([self](const PublishResult& result) {
        if (!self) {
            return;
        }
        self->latestFolderStale_ = true;
        self->followMovedRecordings(result.moved, result.pending);
        self->refreshTray();
        self->endFinishing();
    });
    if (converting) {
        beginFinishing();
    }
}

void TovikApp::followMovedRecordings(const std::vector<StagedMove>& moves, const std::vector<PendingPublish>& pending) {
    for (const auto& move : moves) {
        if (lastRecording_ && standardizedPath(lastRecording_->parent_path()) == standardizedPath(move.from)) {
            lastRecording_ = audioFile(move.to);
        }
    }
    if (!moves.empty()) {
        latestFolderStale_ = true;
    }
    if (!pending.empty()) {
        return;
    }
    if (!moves.empty() || finishedStagedFolders(stagingFolder()).empty()) {
        sharedDefaults().remove("iCloudPendingNoticeShown");
    }
}

// Speech models

void TovikApp::startModelDownloadIfNeeded() {
    if (speechModelsShipWithApplication()) {
        return;
    }
    downloader_ = ModelDownloader::shared();
    QPointer<TovikApp> self(this);
    retryModelDownload(*downloader_, [self] {
        if (!self) {
            return;
        }
        self->refreshModelsItem();
        if (self->downloader_->state().kind == ModelDownloader::State::Kind::ready) {
            self->warmSpeechModels();
        }
    });
    refreshModelsItem();
}

void TovikApp::refreshModelsItem() {
    if (!modelsItem_) {
        return;
    }
    const auto line = downloader_ ? modelMenuLine(downloader_->state()) : std::nullopt;
    if (line) {
        modelsItem_->setText(qt(*line));
        modelsItem_->setEnabled(downloader_->state().kind == ModelDownloader::State::Kind::failed);
    }
    modelsItem_->setVisible(line.has_value());
    Q_EMIT stateChanged();
}

void TovikApp::checkSpeechModelsAfterLaunch() {
    if (speechRecogniserFilesPresent(services_.modelsFolder)) {
        warmSpeechModels();
    }
}

void TovikApp::warmSpeechModels() {
    ++warmUps_;
    Q_EMIT stateChanged();
    auto warmUp = services_.warmUp;
    auto running = warmUpsRunning_;
    ++*running;
    QThreadPool::globalInstance()->start([warmUp, running] {
        try {
            warmUp();
        } catch (...) {
            // The next transcription reports a model that does not load.
        }
        --*running;
    }, QThread::LowPriority);
}

// Quit and termination

void TovikApp::beginFinishing() {
    ++finishing_;
    Q_EMIT stateChanged();
}

void TovikApp::endFinishing() {
    --finishing_;
    Q_EMIT stateChanged();
}

TovikApp::TerminateReply TovikApp::shouldTerminate() {
    auto& recording = *services_.recording;
    if (recording.isRecording()) {
        const int answer = ask({localizedText("quit.recording.title", "Tovik neemt op"),
                                localizedText("quit.recording.text",
                                              "Stop je Tovik nu, dan stopt ook de opname. Tovik bewaart hem eerst "
                                              "en stopt daarna."),
                                {localizedText("quit.recording.stop", "Stop opname en Tovik"),
                                 localizedText("button.cancel", "Annuleer")}});
        if (answer != 0 || !recording.isRecording()) {
            return TerminateReply::cancel;
        }
        beginFinishing();
        QPointer<TovikApp> self(this);
        recording.stopRecording([self] {
            if (self) {
                self->endFinishing();
            }
        });
        refreshTray();
        terminateWhenFinished();
        return TerminateReply::later;
    }
    if (finishing_ <= 0) {
        return TerminateReply::now;
    }
    terminateWhenFinished();
    return TerminateReply::later;
}

void TovikApp::quit() {
    if (waitingToTerminate_) {
        return;
    }
    if (shouldTerminate() == TerminateReply::now) {
        terminateAtOnce();
    }
}

void TovikApp::terminateWhenFinished() {
    waitingToTerminate_ = true;
    auto* poll = new QTimer(this);
    poll->setInterval(200);
    connect(poll, &QTimer::timeout, this, [this, poll] {
        if (finishing_ > 0) {
            ++terminationDeferrals_;
            return;
        }
        poll->stop();
        poll->deleteLater();
        terminateAtOnce();
    });
    poll->start();
}

void TovikApp::willTerminate() {
    if (terminated_) {
        return;
    }
    terminated_ = true;
    services_.recording->stopForTermination();
}

void TovikApp::terminateAtOnce() {
    willTerminate();
    QCoreApplication::exit(0);
}

void TovikApp::reopen() {
    ++reopens_;
    services_.openMainWindow();
    Q_EMIT stateChanged();
}

// Test hooks

// TOVIK_TEST_RECORD=SECONDS: the test rig's recording, started once the launch task is done and
// stopped SECONDS later (0: it runs until the process ends).
void TovikApp::startTestRecording() {
    bool valid = false;
    const int seconds = qEnvironmentVariableIntValue("TOVIK_TEST_RECORD", &valid);
    if (!valid || seconds < 0) {
        return;
    }
    Activity::shared().toggleRecording();
    if (seconds > 0) {
        QTimer::singleShot(seconds * 1000, this, [this] {
            if (services_.recording->isRecording()) {
                Activity::shared().toggleRecording();
            }
        });
    }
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

void TovikApp::writeTestState() {
    if (testStateFile_.empty() || testStatePending_) {
        return;
    }
    testStatePending_ = true;
    QTimer::singleShot(0, this, [this] {
        testStatePending_ = false;
        try {
            writeFileAtomically(testStateFile_, stateSnapshot().dump(2));
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "Tovik: test state not written: %s\n", failure.what());
        }
    });
}

}  // namespace tovik
