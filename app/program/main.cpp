// The tovik program: one tray application per user. Built with TOVIK_TEST_HOOKS it is tovik-test,
// the program with the test rig's hooks.
#include "app/files/MarkersQueue.h"
#include "app/files/RecordingsFolder.h"
#include "app/library/Library.h"
#include "app/library/LibraryLocations.h"
#include "app/library/SyncFolder.h"
#include "app/preferences/AppLanguage.h"
#include "app/preferences/LoginItem.h"
#include "app/program/AppMainMenu.h"
#include "app/program/BusyFolders.h"
#include "app/program/PlayerCovers.h"
#include "app/program/TranscriptionAdapter.h"
#include "app/recording/SystemAudioCheck.h"
#include "app/recording/SystemAudioSelfTest.h"
#include "app/shell/ApplicationAlerts.h"
#include "app/shell/ApplicationPlayer.h"
#include "app/shell/CaptureWarnings.h"
#include "app/shell/CommandLine.h"
#include "app/shell/DesktopNotices.h"
#include "app/shell/DisplayCheck.h"
#include "app/shell/RecordingAdapter.h"
#include "app/shell/RestartWait.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/TerminationSignals.h"
#include "app/threads/TaskPool.h"
#include "app/updates/SoftwareUpdater.h"
#ifdef TOVIK_TEST_HOOKS
#include "app/shell/TestHooks.h"
#include "app/ui/MainWindowSnapshot.h"

#include <nlohmann/json.hpp>
#endif
#include "app/library/InAppNotifications.h"
#include "app/library/LibraryWatcher.h"
#include "app/presentation/Activity.h"
#include "app/shell/SettingsBridge.h"
#include "app/shell/TovikApp.h"
#include "app/transcription/Transcriber.h"
#include "app/ui/AboutWindow.h"
#include "app/covers/CoverEmbedding.h"
#include "app/ui/MainMenu.h"
#include "app/ui/MainWindow.h"
#include "app/ui/MainWindowSelection.h"
#include "app/ui/DetailSummaryTabs.h"
#include "app/ui/DetailTranscriptPane.h"
#include "app/ui/RecordingDetailView.h"
#include "app/ui/ReduceMotion.h"
#include "app/ui/SearchField.h"
#include "app/ui/TranscriptView.h"
#include "app/ui/SettingsWindow.h"
#include "app/ui/StorageSettingsView.h"
#include "app/ui/UpdateDialog.h"
#include "playback/SharedPlayer.h"
#include "speech/runtime/sessions/TorchScriptSession.h"

#include <QApplication>
#include <QLayout>
#include <QPointer>
#include <QScrollBar>
#include <QScopeGuard>
#include <QSessionManager>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <malloc.h>
#include <cstdlib>

int main(int argc, char** argv) {
    // The usage and the version need no display and reach no running instance. An option that may
    // be the toolkit's own waits for the application, which takes those out.
    QStringList arguments;
    for (int index = 0; index < argc; ++index) arguments << QString::fromLocal8Bit(argv[index]);
    if (const auto status = tovik::answerCommandLine(tovik::readCommandLine(arguments), false)) return *status;
    tovik::chooseXcbPlatform();
    if (const auto message = tovik::missingDisplayMessage()) {
        std::fprintf(stderr, "tovik: %s\n", message->c_str());
        return 1;
    }
    // Process-wide settings for the speech models' graphs, once, before anything loads one.
    tovik::keepFreedMemoryForGraphs();
    // The library's scans, its search and the covers run on pools of threads, and glibc gives
    // each thread that allocates an arena of its own (up to eight per core), where what it frees
    // stays resident. Four arenas serve the threads that allocate at once: with 10,000 recordings
    // the program holds about 35 MB less after its launch.
    mallopt(M_ARENA_MAX, 4);
    // libtorch loads where a model first runs (the warm-up, off the main thread, after the window
    // or the tray shows), not here: a start, --help or --action pays nothing for it.
    tovik::prepareGraphRuntimeOnLoad(tovik::Int8Products::ownWhereSupported, [](const std::string& note) {
        std::fprintf(stderr, "tovik: %s\n", note.c_str());
    });
    QApplication application(argc, argv);
    QApplication::setApplicationName("Tovik");
    // The installed desktop entry (<identifier>.desktop): the desktop's name and icon for the windows.
    QGuiApplication::setDesktopFileName(QStringLiteral(TOVIK_DESKTOP_ID));
    QApplication::setQuitOnLastWindowClosed(false);

    const tovik::CommandLine commandLine = tovik::readCommandLine(QCoreApplication::arguments());
    if (const auto status = tovik::answerCommandLine(commandLine, true)) return *status;
    // A restart: the old instance still holds the session's name and the hot keys until it ends.
    if (const auto old = commandLine.restartAfter) {
        if (!tovik::waitForProcessExit(*old)) {
            std::fprintf(stderr, "tovik: the Tovik being restarted did not end within 10 seconds.\n");
        }
    }
    // `tovik --action NAME`: what a desktop's own shortcut runs where Tovik cannot take the keys.
    const auto action = commandLine.action;
    tovik::SingleInstance instance;
    // An instance on its way out lets go of its claim before its last work: a launch meanwhile
    // waits for that rather than give up.
    const auto claimed = instance.claimOrHandOver(
        [&action] {
            return action ? tovik::SingleInstance::handOverAction(QString::fromStdString(*action))
                          : tovik::SingleInstance::handOver();
        },
        std::chrono::seconds(30));
    if (claimed == tovik::SingleInstance::Outcome::handedOver) {
        if (!action) std::fprintf(stderr, "tovik: Tovik is running already; it was asked to come forward.\n");
        return 0;
    }
    if (claimed == tovik::SingleInstance::Outcome::noAnswer) {
        std::fprintf(stderr, "tovik: another Tovik runs for this user but does not answer.\n");
        return 1;
    }

    // The pools of the program's short jobs, each stopped at quit before what its jobs use goes:
    // the windows' file jobs and probes, the tray's jobs, the launch's passes over the library,
    // the system sounds, and the player's waits for files of the sync folder.
    tovik::TaskPool windowJobs("tovik-windows", 4);
    tovik::TaskPool shellJobs("tovik-shell", 4);
    tovik::TaskPool launchJobs("tovik-launch", 1);
    tovik::TaskPool sounds("tovik-sounds", 2);
    tovik::TaskPool fetches("tovik-fetches", 4);
    // Every cover is embedded by this one, on its own low-priority threads.
    tovik::CoverEmbedding covers;
    // Every marker change, the recorder's and the recording views', runs on this one queue: a
    // finalisation waits for the marks made before it.
    tovik::MarkersQueue markers;
    // The one player: the recording views, the window's keys and the desktop's media controls
    // drive it; it stays for the whole run.
    tovik::PlayerModel& player =
        tovik::makeApplicationPlayer(tovik::sharedDefaults(), tovik::applicationPlayerHooks(), fetches, &application);
    // The in-process notifications: the library watcher's change notice, which the library and the
    // recording views follow, and the menu bar's and the window's find, print and mark.
    tovik::InAppNotifications notifications;
    QObject::connect(&tovik::LibraryWatcher::shared(), &tovik::LibraryWatcher::libraryChanged, &notifications,
                     [&notifications] { notifications.post(QLatin1String(tovik::libraryChangedNotification)); });
    // The desktop's motion setting, which every cassette follows.
    tovik::ReduceMotion reduceMotion;
    // Every part asks its questions through the application's alerts: the recording controller,
    // the transcriptions and the application object made from them.
#ifdef TOVIK_TEST_HOOKS
    tovik::ApplicationAlerts alerts(tovik::TestHooks::scriptedAlerts());
#else
    tovik::ApplicationAlerts alerts;
#endif
    const auto ask = [&alerts](const tovik::Alert& alert) { return alerts.ask(alert); };
    tovik::AlertPrompts prompts(ask);
    tovik::SyncFolder sync(tovik::sharedDefaults(), tovik::stagingFolder());
    // The transcriptions look for their recordings where the recording publishes them.
    tovik::TranscriptionAdapter transcription(ask,
                                              [&sync] { return tovik::libraryRoot(sync, tovik::sharedDefaults()); });
    // One busy test for everything that moves, renames or trashes recording folders: the
    // transcriptions and the tray's summaries. The launch's publishing is the first to ask.
    tovik::BusyFolders busy(transcription.queue());
    // The library is its accessor's; what it does with the program's other services is set
    // before it lists anything, which it starts at the launch.
    tovik::Library::shared().isBusy = busy.test();
    tovik::Library::shared().embedCover = [&covers](const tovik::Recording& item, bool refresh,
                                                    std::function<void()> done) {
        covers.embedCover(item.folder, refresh, std::move(done));
    };
    auto environment = tovik::RecordingEnvironment::system();
#ifdef TOVIK_TEST_HOOKS
    tovik::TestHooks::adjustRecording(environment);
#endif
    // Finished and recovered recordings carry their cover before they are published; the
    // library's cover pass keeps the covers in step with renames and colours.
    auto recording = std::make_shared<tovik::RecordingAdapter>(
        tovik::sharedDefaults(), &sync, prompts, transcription, markers, environment, busy.test(),
        [&covers](const std::filesystem::path& folder, std::function<void()> done) {
            covers.embedCover(folder, true, std::move(done));
        });
    QObject::connect(&recording->controller(), &tovik::RecordingController::recordingStarting, &player,
                     [&player] { player.pause(tovik::PauseReason::recordingStarted); });

    // What the main window shows, which the recording views and the menu bar follow.
    tovik::MainWindowSelection selection;
    tovik::ShellServices services;
    services.recording = recording;
    services.alerts = &alerts;
    services.isBusy = busy.test();
    services.sync = &sync;
    services.player = &player;
    services.jobs = &shellJobs;
    services.launchJobs = &launchJobs;
    services.sounds = &sounds;
    services.systemAudioCheck = std::make_shared<tovik::SystemAudioSelfTestAs<tovik::SystemAudioCheck>>();
    // The queue lives as long as the application object on this stack.
    services.transcription = std::shared_ptr<tovik::ShellTranscription>(&transcription, [](auto*) {});
    // The warm-up and the transcription queue share the one transcriber: a recogniser the warm-up
    // loaded is the one the first transcription finds.
    services.warmUp = [] { tovik::Transcriber::shared().loadSpeechModel({}); };
    services.speechModelLoads = [] {
        const auto& transcriber = tovik::Transcriber::shared();
        return tovik::SpeechModelLoads{transcriber.recogniserLoads(), transcriber.labellerLoads()};
    };
    services.modelsFolder = tovik::Transcriber::modelsFolder();
    services.transcribeDictation = [](std::vector<float> samples, double rate) {
        return tovik::Transcriber::shared().transcribe(std::move(samples), rate);
    };
    services.missingModelsMessage = [] { return tovik::Transcriber::missingModelsMessage(); };
    services.showAbout = [] { tovik::showAboutWindow(); };
    services.updater = std::make_shared<tovik::DirectUpdater>();
    services.updater->setPresenter([](const tovik::UpdateCheckResult& result, std::function<void()> dismissed) {
        tovik::showUpdateDialog(result, std::move(dismissed));
    });
    // The application owns the shared library: it lists from launch, so the window opens on a
    // loaded list. The window is made on first open and kept for the rest of the run.
    // The search texts stay in the user's cache folder between launches.
    tovik::Library::shared().keepSearchTextsIn(
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation).toStdString() + "/Tovik/library-search.sqlite");
    services.listLibrary = [&notifications] { tovik::Library::shared().startObserving(notifications); };
    // The one main window. Its actions are the application object's, which is made from what opens
    // the window: the window is given its services once that object exists, before the launch
    // that may first open it.
    tovik::MainWindowHost mainWindow;
    services.openMainWindow = [&mainWindow] { mainWindow.open(); };
    services.openMainWindowOn = [&mainWindow](const std::filesystem::path& file, bool nameSpeakers) {
        mainWindow.open(file, nameSpeakers);
    };
    services.revealInMainWindow = [&mainWindow](const std::filesystem::path& file, bool open) {
        mainWindow.reveal(file, open);
    };
    // The window's selection follows a recording that moved, whoever moved it.
    QObject::connect(&tovik::Library::shared(), &tovik::Library::moved, &selection,
                     &tovik::MainWindowSelection::selectFolder);
    // A finished recording shows in the window.
    QObject::connect(&recording->controller(), &tovik::RecordingController::recordingFinished,
                     [&mainWindow](const QString& audio) { mainWindow.reveal(audio.toStdString(), true); });
    // So does the first recording that imported files made.
    QObject::connect(&recording->controller(), &tovik::RecordingController::importFinished,
                     [&mainWindow](const QString& audio) {
                         if (!audio.isEmpty()) mainWindow.reveal(audio.toStdString(), true);
                     });
    // So does a recording whose transcript was written, also when the window was closed meanwhile.
    QObject::connect(&transcription, &tovik::TranscriptionAdapter::transcriptReady,
                     [&mainWindow](const QString& json) { mainWindow.reveal(json.toStdString(), true); });
    // The menu bar's find and print, which the recording view that shows answers.
    tovik::WindowNotices notices;
    QObject::connect(&notices, &tovik::WindowNotices::find, &notifications,
                     [&notifications] { notifications.post(QStringLiteral("tovikFind")); });
    QObject::connect(&notices, &tovik::WindowNotices::print, &notifications,
                     [&notifications] { notifications.post(QStringLiteral("tovikPrint")); });
#ifdef TOVIK_TEST_HOOKS
    tovik::TestHooks hooks(services);
    hooks.windowState = [&mainWindow] { return tovik::mainWindowSnapshot(mainWindow.window()); };
#endif
    tovik::TovikApp tovik(std::move(services));
    busy.followSummaries(tovik.summaries().summaryRuns());
    // A cycle: the covers are made before the application object, from whose services the
    // recordings and the library embed them, and they tell a new cover to that object's player and
    // media controls. They are joined once it exists, before its launch starts any cover.
    tovik::connectCoversToPlayer(covers, tovik);
    // The window and the settings are made on their first open, after the launch: their actions
    // reach the application object made above.
    tovik::MainWindowServices window;
    window.sync = &sync;
    window.player = &player;
    window.pasteAllowed = [] { return tovik::displayHasXTest(); };
    window.openSoundSettings = [] { return tovik::openSoundSettings(); };
    window.trayHost = [] { return tovik::trayHostAvailable(); };
    window.systemAudioCheck = tovik.context().services().systemAudioCheck;
    window.setLoginItem = [](bool on) {
        tovik::setLoginItem(on, QCoreApplication::applicationFilePath().toStdString());
    };
    window.quit = [&tovik] { tovik.termination().quit(); };
    window.selection = &selection;
    window.jobs = &windowJobs;
    window.reduceMotion = &reduceMotion;
    window.notifications = &notifications;
    window.menuBar = [&tovik, &notices, &selection] { return tovik::makeMainMenu(tovik, notices, selection); };
    // The tray's menus act on the recording the window selected.
    window.recordingSelected = [&tovik](const std::filesystem::path& folder) {
        tovik.currentRecording().select(folder);
    };
#ifdef TOVIK_TEST_HOOKS
    window.stateChanged = [&hooks] { hooks.changed(); };
#endif
    // The detail column: a recording's own view, made anew for each selected recording (a move
    // of the one shown keeps its view). The menu bar's find and print and the window's mark key
    // reach the view that shows.
    window.recordingView = [&](const tovik::Recording& recording, tovik::MainWindow& main,
                               QWidget* parent) -> QWidget* {
        auto* view = new tovik::RecordingDetailView(recording, player, tovik::Library::shared(),
                                                    tovik::Activity::shared(), markers, windowJobs,
                                                    tovik::sharedDefaults(), reduceMotion, notifications, parent);
        view->onDeleted = [&selection] { selection.setFolder(std::nullopt); };
        view->syncIsOn = [&sync] { return sync.isOn(); };
        view->tabs().openHelp = [&tovik](const std::string& anchor) { tovik.help().openHelp(anchor); };
        // The tray's "Benoem sprekers…": for a view made for it and for the one already showing.
        const auto takeNameSpeakers = [view, &selection] {
            if (!selection.nameSpeakers()) return;
            selection.setNameSpeakers(false);
            QTimer::singleShot(0, view, [view] { view->requestNameSpeakers(); });
        };
        takeNameSpeakers();
        QObject::connect(&selection, &tovik::MainWindowSelection::changed, view,
                         [takeNameSpeakers](tovik::MainWindowSelection::Field field) {
                             if (field == tovik::MainWindowSelection::Field::nameSpeakers) takeNameSpeakers();
                         });
        QObject::connect(&main, &tovik::MainWindow::addMarkerRequested, view,
                         [&notifications] { notifications.post(QStringLiteral("tovikAddMarker")); });
        // The library's search carries into the recording chosen among its matches.
        view->setSearchQuery(main.searchField().text().toStdString());
#ifdef TOVIK_TEST_HOOKS
        for (auto signal : {&tovik::RecordingDetailView::reloaded, &tovik::RecordingDetailView::markersUpdated})
            QObject::connect(view, signal, [&hooks] { hooks.changed(); });
        QObject::connect(view->transcriptPane().transcriptView().verticalScrollBar(), &QScrollBar::valueChanged,
                         [&hooks] { hooks.changed(); });
#endif
        return view;
    };
    mainWindow.setServices(std::move(window));
    // One settings window, made with the application's actions when first opened: those are the
    // application object's own, so it is given the opener once it exists, before its launch.
    tovik.context().services().openSettings = [&tovik, &windowJobs](std::optional<int> tab) {
        tovik::SettingsActions settings = tovik::settingsActions(tovik);
        settings.jobs = &windowJobs;
        tovik::openSettings(settings, tab, [&tovik](QWidget* parent) -> QWidget* {
            tovik::SyncFolder* sync = tovik.context().sync();
            if (!sync) return nullptr;
            tovik::StorageSettingsView::Actions actions;
            actions.chooseFolder = [app = QPointer<tovik::TovikApp>(&tovik)](bool useDefault) {
                return app && app->storage().chooseOutputFolder(useDefault);
            };
            actions.setSync = [app = QPointer<tovik::TovikApp>(&tovik)](bool wanted) {
                return app && app->storage().setSync(wanted);
            };
            actions.chooseSyncFolder = [app = QPointer<tovik::TovikApp>(&tovik)] {
                return app && app->storage().chooseSyncFolder();
            };
            auto* tab = new tovik::StorageSettingsView(tovik::sharedDefaults(), *sync, std::move(actions), parent);
            tab->layout()->setContentsMargins(0, 0, 0, 0);
            return tab;
        });
    };
    // The main window lives until it is deleted, and its services reach the application and the
    // test hooks above: it goes before they do, not with QApplication, whose end still hands the
    // focus around and so calls into the window.
    const auto deleteMainWindow = qScopeGuard([&mainWindow] { delete mainWindow.window(); });
#ifdef TOVIK_TEST_HOOKS
    hooks.attach(tovik);
#endif
    QObject::connect(&instance, &tovik::SingleInstance::reopenRequested, &tovik, &tovik::TovikApp::reopen);
    QObject::connect(&instance, &tovik::SingleInstance::actionRequested, &tovik,
                     [&tovik](const QString& name) { tovik.hotKeys().performAction(name.toStdString()); });
    tovik::handleTerminationSignals([&tovik] { tovik.termination().terminateAtOnce(); });
    // Ending, the library and the covers stop at their next file: nothing they were doing is
    // worth a wait, the next launch takes it up.
    QObject::connect(&tovik.termination(), &tovik::Termination::ending, [&covers] {
        tovik::Library::shared().stopWork();
        covers.stopWork();
    });
    // The end of the desktop session finalises a running recording like a termination signal.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &tovik,
                     [&tovik](QSessionManager&) { tovik.termination().willTerminate(); });
    tovik.launch();
    if (action) {
        tovik.hotKeys().performAction(*action);
    }
    const int status = QApplication::exec();
    tovik.termination().willTerminate();
    // The recording is safe: a launch from here on becomes the running instance, while this one
    // takes down what remains.
    instance.release();
    // The short jobs end before what they use goes (the markers queue, the sync folder, the
    // window): a wait for a file of the sync folder at once, the others when done.
    for (tovik::TaskPool* pool : {&fetches, &windowJobs, &shellJobs, &launchJobs, &sounds}) pool->stop();
    covers.finishWork();
    // A running transcription ends at its next step, writing nothing: the recording is complete and
    // stays due, so the next launch makes its transcript. A model download ends at its next file,
    // which the next launch takes up too. A model load that runs, the transcription's or the
    // warm-up's, takes seconds and is waited for.
    transcription.queue().stop();
    tovik.speechModels().stop();
    return status;
}
