// The application delegate: lives for the whole run on the main thread, runs the launch
// sequence, owns the tray icon and its menu, installs the actions of Activity, runs the launch
// task, follows the speech-model download and warms the models, and ends the process without
// losing a recording (the quit question, a finalisation still running, a signal at logout).
// Its members are defined by seam: TovikApp.cpp (the launch sequence), TovikAppTray.cpp,
// TovikAppLaunchTask.cpp, TovikAppTermination.cpp, TovikAppSpeechModels.cpp, and stateSnapshot()
// with the test hooks (TestHooks.cpp).
#pragma once

#include "app/presentation/SettingsActions.h"
#include "app/presentation/StatusClock.h"
#include "app/presentation/StatusIcon.h"
#include "app/presentation/StatusMenu.h"
#include "app/recording/SystemAudioCheck.h"
#include "app/shell/DictationControls.h"
#include "app/shell/GlobalHotKeys.h"
#include "app/shell/ShellServices.h"
#include "app/shell/SystemSounds.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <chrono>
#include <map>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QTimer;

namespace tovik {

class CaptureWarnings;
class Dictation;
class HotKeyPortal;
struct LanguageModelSettings;
class LanguageModel;
class SummaryRunReports;
class SummaryRuns;
class DeviceMenus;
class ModelDownloader;
class StatusMenuView;
class ShareMenu;
class SyncFolder;
class StorageSwitching;
struct StagedMove;
struct PendingPublish;

// The help page in `language` among the resources (else the English one, else the Dutch one).
std::optional<std::filesystem::path> helpPage(const std::filesystem::path& resources, const std::string& language);

// Whether the language model's server answers (its properties, else its model list), refusing a
// server on another computer unless the user allowed one. Blocks for a few seconds at most.
bool probeLanguageModel(const LanguageModelSettings& settings);

// The NAME of `--action NAME` among the program's arguments; "record", "dictate" and "mark" are
// the hot keys' actions.
std::optional<std::string> actionArgument(const std::vector<std::string>& arguments);
bool isHotKeyAction(const std::string& name);

class TovikApp : public QObject {
    Q_OBJECT
public:
    struct Services {
        std::shared_ptr<ShellRecording> recording = std::make_shared<NoShellRecording>();
        AlertPresenter alert;                       // default: a modal message box
        SpeechModelWarmUp warmUp = [] {};           // loads the recogniser
        // The transcriber's loads so far; answers at once, also while a load runs.
        std::function<SpeechModelLoads()> speechModelLoads = [] { return SpeechModelLoads{}; };
        // The folder the transcriber loads its models from; default: the application's.
        std::optional<std::filesystem::path> modelsFolder;
        std::function<void()> openMainWindow = [] {};  // the main window with nothing selected
        // The main window on the recording that holds `file`; `nameSpeakers` asks for its naming sheet.
        std::function<void(const std::filesystem::path& file, bool nameSpeakers)> openMainWindowOn =
            [](const std::filesystem::path&, bool) {};
        // Selects the recording that holds `file` in the main window; a hidden window opens only
        // with `open`.
        std::function<void(const std::filesystem::path& file, bool open)> revealInMainWindow =
            [](const std::filesystem::path&, bool) {};
        // A recording folder moved (published from staging): a window showing it follows.
        std::function<void(const std::filesystem::path& from, const std::filesystem::path& to)> recordingMoved =
            [](const std::filesystem::path&, const std::filesystem::path&) {};
        std::function<void()> showAbout = [] {};       // the About window
        SyncFolder* sync = nullptr;                 // default: one of the application's own
        // Whether the application is busy with a recording folder (transcribing, summarising or
        // queued): the launch's publishing leaves such folders where they are.
        std::function<bool(const std::filesystem::path&)> isBusy = [](const std::filesystem::path&) { return false; };
        std::shared_ptr<ShellTranscription> transcription = std::make_shared<NoShellTranscription>();
        std::shared_ptr<SystemAudioCheck> systemAudioCheck = std::make_shared<NoSystemAudioCheck>();
        // The settings window, on the tab given (none: the one it showed last).
        std::function<void(std::optional<int> tab)> openSettings = [](std::optional<int>) {};
        // Opens a file or folder with the desktop's application for it; false when that fails.
        std::function<bool(const std::filesystem::path&)> openWithDesktop;
        // Files the user picks in an open panel: (message, prompt, start folder, filters, several).
        std::function<std::vector<std::filesystem::path>(const std::string&, const std::string&,
                                                         const std::filesystem::path&, const std::string&, bool)>
            choose;
        // Starts the new instance of a restart, given this process's id; false when it did not start.
        std::function<bool(int64_t pid)> relaunch;
        // The language model that writes summaries, and whether it answers now (off the main thread).
        std::function<std::unique_ptr<LanguageModel>()> makeLanguageModel;
        std::function<bool()> probeLanguageModel;
        // The microphone can be used: the sound server answers and has a source that is no monitor.
        std::function<bool()> microphoneUsable;
        // Opens the desktop's sound settings; false when it has none that Tovik knows.
        std::function<bool()> openSoundSettings;
        // A folder the user picks in a panel: (message, prompt, start folder); none when cancelled.
        std::function<std::optional<std::filesystem::path>(const std::string&, const std::string&,
                                                           const std::filesystem::path&)>
            chooseFolder;
        // Dictation's recognition (off the main thread; throws MessageError) and the text that
        // says why the recogniser's files are missing.
        std::function<std::string(std::vector<float>, double)> transcribeDictation;
        std::function<std::string()> missingModelsMessage;
        // Dictation's own settings, for tests: how long it may listen, and its clock.
        std::optional<std::chrono::milliseconds> dictationLimit;
        // Plays a short sound by its name ("Tink"), without waiting for it.
        std::function<void(const std::string&)> playSound = [](const std::string& name) { playSystemSound(name); };
        // The wall clock of the tray's clock line and the paste hint.
        std::function<StatusTime()> now = [] { return std::chrono::system_clock::now(); };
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
    // The tray's summaries, once they have been started; none before.
    const SummaryRuns* summaryRuns() const { return summaryRuns_.get(); }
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

    // The tray menu: every change of what it, the tooltip or Activity shows calls the refresh;
    // it also runs once a second while recording.
    void refreshStatusMenu();
    const StatusMenu& statusMenu() const { return *statusMenu_; }
    // The menu about to open (the tray menu or one of its submenus) and the tray menu closed.
    void menuNeedsUpdate(QMenu* menu);
    void menuDidClose(QMenu* menu);
    QMenu* trayMenu() const { return menu_.get(); }
    QMenu* summarizeMenu() const { return summarizeMenu_; }
    QMenu* chooseMenu() const { return chooseMenu_; }
    QMenu* micMenu() const { return micMenu_; }
    QMenu* outputMenu() const { return outputMenu_; }
    DeviceMenus& deviceMenus() const { return *deviceMenus_; }
    CaptureWarnings& captureWarnings() const { return *captureWarnings_; }
    // The dictation controller (TovikAppDictation.cpp).
    Dictation& dictation() const { return *dictation_; }

    // The transcript the menus act on: the chosen one while its file exists, else the transcript
    // beside the latest recording.
    std::optional<std::filesystem::path> currentTranscript() const;
    std::optional<std::string> latestRecordingName() const;
    // The recording's name: the file's name without extension when it lies in the library root,
    // else its folder's name.
    std::string recordingTitle(const std::filesystem::path& file) const;
    // Makes the transcript the one the menus act on (and the audio beside it the latest recording).
    void chooseRecording(const std::optional<std::filesystem::path>& transcript);
    // The main window selected a recording folder: the menus act on it from now on.
    void selectRecording(const std::filesystem::path& folder);
    // The finished result the done line shows until the tray menu was opened and closed.
    void setDone(std::string title, std::filesystem::path file);

    // The tray icon and its clock. The refresh picks the icon, turns the reel while recording
    // (a 0.1 s timer) and runs the clock timer (0.5 s) while a clock shows; the title beside the
    // icon lives in the tooltip and the menu's clock line, which the refresh writes.
    void setReelAnimating(bool animating);
    void advanceReel();
    void updateStatusTitle() { refreshStatusMenu(); }
    // A dictation's text could not be pasted: " Ctrl+V" shows for three seconds, a clock first.
    void showPasteHint();
    // Runs 3.05 s after a hint was set; only the hint with this deadline is cleared.
    void pasteHintExpiryCheck(StatusTime deadline);
    // Dictation's share of the icon, the clock and the menu: a capture exists, since when it
    // listens, and whether its speech is being recognised. Dictation reports it here.
    void setDictationState(bool capturing, std::optional<StatusTime> listeningSince, bool recognising);
    double reelAngle() const { return reelAngle_; }
    bool reelAnimating() const;
    StatusIconKind statusIconKind() const { return iconKind_.value_or(StatusIconKind::idle); }
    const StatusTitle& statusTitle() const { return statusTitle_; }

    // The actions behind Activity, the menus and (later) the hot keys.
    void toggleRecording();
    void markMoment();
    void transcribeFile();
    void nameSpeakers();
    void askForPasteAccess();
    void openTemplatesFolder();
    void restart();
    bool setSync(bool wanted);
    // The storage settings' actions: another recordings folder (or the default) and the sync
    // folder; true when the setting changed.
    bool chooseOutputFolder(bool useDefault);
    bool chooseSyncFolder();
    // Publishes the recordings waiting in staging while sync is on; throttled: at most once a
    // minute (the application becoming active, the tray menu opening). True when a run started.
    bool retryPendingMoves(bool throttled);
    // Made with the sync folder at the launch task; none before.
    StorageSwitching* storage() const { return storage_; }
    SyncFolder* syncFolder() const { return sync_; }
    void showSettings(std::optional<int> tab = std::nullopt);
    // The help pages in the browser: the first use marks the help as opened for good.
    void showHelp();
    void showTemplateHelp();
    void openHelp(const std::string& anchor);
    // Asks compact or as recorded, builds the page off the main thread, then offers the share menu.
    void shareWebPage();
    QMenu* shareMenu() const;
    // The library folder in the file manager (made first when missing).
    void openFolder();
    // A new summary template in the templates folder, opened in its editor.
    void newTemplate();
    // Reads the hot keys' texts again (a menu showing them is about to open) and refreshes.
    void refreshShortcutTexts();
    // What the settings window may ask of the delegate (TovikAppSettings.cpp).
    SettingsActions settingsActions();
    // Once, until recordings have left the staging folder again; `cause` tells why this one stays.
    void showICloudPendingNotice(const std::filesystem::path& folder, std::optional<std::error_code> cause = {});
    // A template chosen in the summarise submenu, and a summary asked for by a window.
    void summarizeLast(const std::string& templateName);
    void activitySummarize(const std::filesystem::path& transcript, const std::string& templateName);
    // Asks, off the main thread, whether the language model answers; the menu follows.
    void probeSummaries();
    int summaryProbes() const { return summaryProbes_; }
    // The launch permission check, two seconds after a launch that shows no welcome.
    void checkPermissionsAfterLaunch();
    void showLaunchPermissionAlert(bool systemAudioMissing);
    // Busy for a restart: recording, transcribing, summarising, dictating or finalising.
    bool busyForRestart() const;
    bool busyForSync() const;

    // The record and dictate combinations as global hot keys, and the mark combination while a
    // recording runs (or, with `markAlways`, tried and given back when none runs). Saves each
    // combination that registered; answers the messages for those that did not, record first.
    std::optional<std::string> registerHotKeys(const Shortcut& record, const Shortcut& dictate, const Shortcut& mark,
                                               bool markAlways);
    GlobalHotKeys& hotKeys();
    // The last status of each hot key's registration, and the launch's message.
    const std::map<HotKeyId, int>& hotKeyStatuses() const { return hotKeyStatus_; }
    // Dictation, once the program has one; without it the dictate key does nothing.
    void setDictationControls(DictationControls controls) { dictationControls_ = std::move(controls); }
    // Return, keypad Enter and Escape end or cancel a dictation while its capture runs.
    void setDictationStopKeys(bool active);
    // The dictate key is a toggle and, held `pushToTalkHold` or longer, push-to-talk. `at` is the
    // key event's time on its source's clock.
    void dictateKeyPressed(std::chrono::milliseconds at);
    void dictateKeyReleased(std::chrono::milliseconds at);
    static constexpr std::chrono::milliseconds pushToTalkHold{400};
    // On a Wayland session the keys also go through the desktop portal, when it has one; without
    // it the user is told how to bind the desktop's own shortcuts to `tovik --action NAME`.
    void bindPortalShortcuts();
    // A hot key's action handed over by `tovik --action NAME`: a press and release at once.
    void performAction(const std::string& name);

    // Seconds after the launch for the permission check and the speech-model check.
    static constexpr int permissionCheckDelayMs = 2000;
    static constexpr int speechModelCheckDelayMs = 3000;

signals:
    void stateChanged();
    void launchTaskFinished();

private:
    void buildStatusMenu();
    // The quit path's refresh.
    void refreshTray() { refreshStatusMenu(); }
    void rowTriggered(StatusRowId id);
    void refreshDeviceNames();
    // The combinations' texts in the current keyboard layout: asking the X server costs round
    // trips, so they are read when the menu is built and when it opens, not on every refresh.
    void refreshHotKeyTexts();
    void rebuildChooseMenu();
    void rebuildSummarizeMenu();
    StatusMenuInputs statusInputs() const;
    std::optional<std::filesystem::path> latestRecordingFolder();
    std::string currentHeader();
    std::optional<std::filesystem::path> chooseTranscript();
    void openOrExplain(const std::filesystem::path& folder);
    void openSoundSettingsOrExplain();
    void startLibraryWatcher();
    void startStorageSwitching();
    void recordingChanged();
    // The mark key follows the recording: taken when it starts, given back when it stops.
    void followMarkKey();
    int registerMarkKey();
    // Steps 8 to 11 of the launch: the stored combinations registered, a failure told.
    void registerHotKeysAtLaunch();
    void portalUnavailable();
    std::filesystem::path templatesFolder() const;
    // The templates folder with the example templates written, unless sync has not gathered yet.
    std::filesystem::path templatesFolderWithExamples() const;
    void startSummaryRuns();
    void startSummary(const std::filesystem::path& transcript, const std::string& templateName);
    void showSummaryProgress(int percent, const std::string& statusLine);
    void finishSummary(const std::string& doneTitle, const std::filesystem::path& transcript,
                       const std::optional<Alert>& failure);
    class SummaryReports;
    // Makes the shared player and its Now Playing controller.
    void startPlayback();
    void installActivityActions();
    void makeDictation();
    void decideWelcomeAndWindow();
    void runLaunchTask();
    void launchTaskAfterPublishing();
    void warmSpeechModels();
    void terminateWhenFinished();
    std::filesystem::path libraryRoot() const;

    Services services_;
    QSystemTrayIcon* trayIcon_ = nullptr;
    std::unique_ptr<QMenu> menu_;
    QMenu* summarizeMenu_ = nullptr;
    QMenu* chooseMenu_ = nullptr;
    QMenu* micMenu_ = nullptr;
    QMenu* outputMenu_ = nullptr;
    std::unique_ptr<StatusMenu> statusMenu_;
    StatusMenuView* statusView_ = nullptr;
    std::unique_ptr<DeviceMenus> deviceMenus_;
    std::unique_ptr<CaptureWarnings> captureWarnings_;
    std::unique_ptr<Dictation> dictation_;
    QTimer* clock_ = nullptr;
    // The status icon as last set, so that a refresh that changes nothing draws nothing.
    void showStatusIcon(StatusIconKind kind);
    QTimer* reelTimer_ = nullptr;
    double reelAngle_ = 0;
    std::optional<StatusIconKind> iconKind_;
    double iconAngle_ = 0;
    bool iconDark_ = false;
    StatusTitle statusTitle_;
    // Set by dictation; false and none until a dictation runs.
    bool dictating_ = false;
    bool dictationBusy_ = false;
    std::optional<StatusTime> dictationStart_;
    std::optional<StatusTime> pasteHintUntil_;
    std::optional<std::pair<std::string, std::filesystem::path>> done_;
    std::optional<std::filesystem::path> latestFolder_;
    struct HeaderCache {
        std::filesystem::path folder;
        std::string name;
        bool latest = false;
        std::string title;
    };
    std::optional<HeaderCache> header_;
    std::optional<std::string> microphoneName_;
    std::optional<std::string> outputName_;
    std::string namingTitle_;
    std::string recordKeys_, dictateKeys_, markKeys_;
    bool helpSubtitle_ = true;
    bool pasteAllowed_ = false;
    bool summarizing_ = false;
    std::string summaryStatus_;
    bool summariesAvailable_ = false;
    int summaryPercent_ = -1;
    bool probing_ = false;
    int summaryProbes_ = 0;
    bool pasteAccessRequested_ = false;
    const Recorder* lastRecorder_ = nullptr;
    bool permissionAlertShown_ = false;
    // Declared in this order so that the runs, which report to the reports, end first.
    std::shared_ptr<SummaryRunReports> summaryReports_;
    std::shared_ptr<SummaryRuns> summaryRuns_;
    SyncFolder* sync_ = nullptr;
    StorageSwitching* storage_ = nullptr;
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
    QPointer<ShareMenu> shareMenu_;
    std::unique_ptr<GlobalHotKeys> hotKeys_;
    std::map<HotKeyId, int> hotKeyStatus_;
    std::optional<std::string> hotKeyMessage_;
    DictationControls dictationControls_;
    std::optional<std::chrono::milliseconds> dictatePressedAt_;
    bool markKeyFollowsRecording_ = false;
    HotKeyPortal* portal_ = nullptr;
    std::optional<std::string> portalMessage_;
};

}  // namespace tovik
