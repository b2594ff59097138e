// The application delegate: lives for the whole run on the main thread, runs the launch
// sequence, owns the tray icon and its menu, installs the actions of Activity, runs the launch
// task, follows the speech-model download and warms the models, and ends the process without
// losing a recording (the quit question, a finalisation still running, a signal at logout).
// Its members are defined by seam: TovikApp.cpp (the launch sequence), TovikAppTray.cpp,
// TovikAppLaunchTask.cpp, TovikAppTermination.cpp, TovikAppSpeechModels.cpp, and stateSnapshot()
// with the test hooks (TestHooks.cpp).
#pragma once

#include "app/shell/ShellServices.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace tovik {

class ModelDownloader;
class SyncFolder;
struct StagedMove;
struct PendingPublish;

class TovikApp : public QObject {
    Q_OBJECT
public:
    struct Services {
        std::shared_ptr<RecordingControl> recording = std::make_shared<NoRecordingControl>();
        AlertPresenter alert;                       // default: a modal message box
        SpeechModelWarmUp warmUp = [] {};           // loads the recogniser
        // The transcriber's loads so far; answers at once, also while a load runs.
        std::function<SpeechModelLoads()> speechModelLoads = [] { return SpeechModelLoads{}; };
        // The folder the transcriber loads its models from; default: the application's.
        std::optional<std::filesystem::path> modelsFolder;
        std::function<void()> openMainWindow = [] {};  // the main window with nothing selected
        SyncFolder* sync = nullptr;                 // default: one of the application's own
    };

    explicit TovikApp(Services services, QObject* parent = nullptr);
    ~TovikApp() override;

    // The launch sequence; the launch task and the delayed checks start after it has returned.
    void launch();

    // The menu's quit: asks while recording, waits for finalisations, then ends the main loop.
    void quit();
    // Asks whether the application may end now: "now", "cancel" or "later" (it then ends by
    // itself once every finalisation has ended).
    enum class TerminateReply { now, cancel, later };
    TerminateReply shouldTerminate();
    // The last work before the process ends: a recording still open is stopped, converted and
    // its sidecar completed, synchronously. Runs once.
    void willTerminate();
    // A termination signal or the end of the session: the last work, then the end of the loop.
    void terminateAtOnce();
    // A second launch handed over to this one.
    void reopen();
    // Shows the alert through the presenter and answers the chosen button's index.
    int ask(const Alert& alert);

    // Stopped recordings whose finalisation has not ended.
    int finishing() const { return finishing_; }
    // How often the wait to end looked, found a finalisation still running and went on waiting.
    int terminationDeferrals() const { return terminationDeferrals_; }
    // A speech-model warm-up is still loading.
    bool warmingUp() const { return *warmUpsRunning_ > 0; }
    void beginFinishing();
    void endFinishing();

    void startModelDownloadIfNeeded();
    void refreshModelsItem();
    void checkSpeechModelsAfterLaunch();
    void offerRecovery();
    void followMovedRecordings(const std::vector<StagedMove>& moves, const std::vector<PendingPublish>& pending);

    // The tray icon's state, its tooltip, the model line, Activity and the launch's counters.
    // Defined with the test hooks: only test builds have it.
    nlohmann::json stateSnapshot() const;
    QSystemTrayIcon* trayIcon() const { return trayIcon_; }
    // The newest recording's audio file: this run's, else the newest the launch found.
    std::optional<std::filesystem::path> lastRecording() const;

    // Seconds after the launch for the permission check and the speech-model check.
    static constexpr int permissionCheckDelayMs = 2000;
    static constexpr int speechModelCheckDelayMs = 3000;

signals:
    void stateChanged();
    void launchTaskFinished();

private:
    void buildTray();
    void refreshTray();
    void installActivityActions();
    void decideWelcomeAndWindow();
    void runLaunchTask();
    void launchTaskAfterPublishing();
    void warmSpeechModels();
    void terminateWhenFinished();
    std::filesystem::path libraryRoot() const;

    Services services_;
    QSystemTrayIcon* trayIcon_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    QAction* modelsItem_ = nullptr;
    SyncFolder* sync_ = nullptr;
    std::shared_ptr<ModelDownloader> downloader_;
    std::optional<std::filesystem::path> lastRecording_;
    std::optional<std::filesystem::path> lastTranscript_;
    bool latestFolderStale_ = true;
    bool folderReachable_ = true;
    int finishing_ = 0;
    int terminationDeferrals_ = 0;
    int warmUps_ = 0;
    std::shared_ptr<std::atomic<int>> warmUpsRunning_ = std::make_shared<std::atomic<int>>(0);
    int reopens_ = 0;
    bool terminated_ = false;
    bool waitingToTerminate_ = false;
    bool launchTaskDone_ = false;
    bool permissionCheckScheduled_ = false;
    std::vector<std::string> alertTitles_;
};

}  // namespace tovik
