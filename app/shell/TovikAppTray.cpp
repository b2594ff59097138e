// The tray icon and its menu: building it, the refresh that carries the application's state to
// the rows, the tooltip and Activity, and the menu's opening and closing.
#include "app/shell/TovikApp.h"

#include "app/preferences/PreferenceKeys.h"
#include "app/shell/Dictation.h"

#include "app/files/RecordingsFolder.h"
#include "app/library/LibraryWatcher.h"
#include "app/models/ModelDownloader.h"
#include "app/preferences/AppLanguage.h"
#include "app/presentation/Activity.h"
#include "app/presentation/ShortcutModel.h"
#include "app/shell/CaptureWarnings.h"
#include "app/shell/DeviceMenus.h"
#include "app/shell/DisplayCheck.h"
#include "app/shell/HotKeyPortal.h"
#include "app/shell/SpeechModels.h"
#include "app/shell/StatusMenuView.h"
#include "app/strings/StringTable.h"
#include "app/transcription/TranscriptionActivity.h"
#include "app/transcripts/Transcript.h"
#include "app/updates/SoftwareUpdater.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

namespace tovik {
namespace {

// The windows' icon: a cassette reel, drawn so that it needs no icon theme.
QIcon applicationIcon() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is 5 wide and centred on the outline, so the circle of radius 27 reaches 29.5 from
    // the middle and stays inside the 64-pixel square.
    painter.setPen(QPen(QColor(40, 40, 40), 5));
    painter.setBrush(QColor(235, 235, 235));
    painter.drawEllipse(QPointF(32, 32), 27, 27);
    painter.setBrush(QColor(40, 40, 40));
    for (int spoke = 0; spoke < 3; ++spoke) {
        // Each spoke starts from the saved, untransformed state; otherwise the shifts and
        // rotations would add up. The first hole lands at (32, 18), and the other two follow at
        // 120 and 240 degrees around the centre.
        painter.save();
        painter.translate(32, 32);
        painter.rotate(spoke * 120);
        painter.drawEllipse(QPointF(0, -14), 6, 6);
        painter.restore();
    }
    painter.drawEllipse(QPointF(32, 32), 5, 5);
    return QIcon(pixmap);
}

// False for a missing file, for a folder, and when the file system reports an error; the error
// code keeps the call from throwing.
bool fileExists(const std::filesystem::path& file) {
    std::error_code error;
    return std::filesystem::is_regular_file(file, error);
}

}  // namespace

void TovikApp::buildStatusMenu() {
    menu_ = std::make_unique<QMenu>();
    // The check item's badge follows the updater's pending mark.
    connect(&DirectUpdater::shared(), &DirectUpdater::changed, this, [this] { refreshStatusMenu(); });
    // The loop goes over the addresses of the members, so each one is assigned its own submenu.
    // The submenus belong to menu_ and get their rows only when they are about to open.
    for (QMenu** submenu : {&summarizeMenu_, &chooseMenu_, &micMenu_, &outputMenu_}) {
        *submenu = new QMenu(menu_.get());
        // The handler keeps the menu's pointer by value, because the loop variable is gone by the
        // time the signal arrives.
        QMenu* opening = *submenu;
        connect(opening, &QMenu::aboutToShow, this, [this, opening] { menuNeedsUpdate(opening); });
    }
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { menuNeedsUpdate(menu_.get()); });
    connect(menu_.get(), &QMenu::aboutToHide, this, [this] {
        // The menu reports closing before the chosen row's action runs: the done line must
        // still be there for its own action.
        QTimer::singleShot(0, this, [this] { menuDidClose(menu_.get()); });
    });

    helpSubtitle_ = !sharedDefaults().boolValue(PreferenceKey::helpOpened).value_or(false);
    refreshHotKeyTexts();
    pasteAllowed_ = displayHasXTest();
    // From here on refreshStatusMenu no longer returns early and uses statusView_, trayIcon_ and
    // clock_ without a check. Nothing may call it until all of them have been made further down.
    statusMenu_ = std::make_unique<StatusMenu>();
    statusView_ = new StatusMenuView(*menu_, *statusMenu_,
                                     {{StatusRowId::summarize, summarizeMenu_},
                                      {StatusRowId::choose, chooseMenu_},
                                      {StatusRowId::microphone, micMenu_},
                                      {StatusRowId::output, outputMenu_}},
                                     this);
    connect(statusView_, &StatusMenuView::triggered, this, [this](StatusRowId id) { rowTriggered(id); });
    deviceMenus_ = std::make_unique<DeviceMenus>(
        sharedDefaults(), [this] { return services_.recording->recorder() != nullptr; },
        [this] { refreshDeviceNames(); refreshStatusMenu(); });
    connect(deviceMenus_.get(), &DeviceMenus::alert, this, [this](const Alert& alert) { ask(alert); });

    // A window icon that has been set already is kept.
    if (QGuiApplication::windowIcon().isNull()) QGuiApplication::setWindowIcon(applicationIcon());
    trayIcon_ = new QSystemTrayIcon(this);
    trayIcon_->setContextMenu(menu_.get());
    // The menu opens on a left click as well.
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only the plain click is handled here; the context menu set above covers the other
        // button.
        if (reason == QSystemTrayIcon::Trigger) {
            menu_->popup(QCursor::pos());
        }
    });
    connect(&LibraryWatcher::shared(), &LibraryWatcher::libraryChanged, this, [this] {
        latestFolderStale_ = true;
        refreshStatusMenu();
    });
    // The clock line and the tooltip follow the clock while recording or dictating; twice a
    // second, so that a dictation's last half minute blinks.
    clock_ = new QTimer(this);
    clock_->setInterval(500);
    reelTimer_ = new QTimer(this);
    reelTimer_->setInterval(100);
    connect(reelTimer_, &QTimer::timeout, this, [this] { advanceReel(); });
    connect(clock_, &QTimer::timeout, this, [this] { refreshStatusMenu(); });

    // Found on disk, so that a recording from an earlier session is at hand before this one has
    // made any.
    lastRecording_ = newestAudioFile(libraryRoot());
    latestFolderStale_ = true;
    refreshDeviceNames();
    refreshStatusMenu();
    trayIcon_->show();
}

// The names are kept in members because the menu refreshes twice a second while the clock runs.
// They are read again when the menu is built or opened and when the device menus report a change.
void TovikApp::refreshDeviceNames() {
    microphoneName_ = deviceMenus_->microphoneName();
    outputName_ = deviceMenus_->outputName();
}

// Collects the values for one refresh and changes nothing. The current header is absent because
// making it updates caches, which a const method cannot do; refreshStatusMenu adds it.
StatusMenuInputs TovikApp::statusInputs() const {
    StatusMenuInputs in;
    const auto& recording = *services_.recording;
    in.recording = recording.isRecording();
    in.dictating = dictation_->isCapturing();
    in.dictationBusy = dictation_->isBusy();
    in.recordingStarted = Activity::shared().recordingStarted();
    in.now = services_.now();
    in.recordingFreeBytes = recording.recordingFreeBytes();
    const auto& transcription = TranscriptionActivity::shared();
    in.transcribing = transcription.transcribing.has_value();
    in.transcriptionStatus = transcription.transcriptionStatus;
    in.transcriptionHint = transcription.transcriptionHint;
    in.summarizing = summarizing_;
    in.summaryStatus = summaryStatus_;
    in.dictating = dictating_;
    in.dictationBusy = dictationBusy_;
    in.dictationStart = dictationStart_;
    in.pasteHintUntil = pasteHintUntil_;
    // There is no downloader when the models ship with the application or before the download has
    // been started; the models fields then keep their defaults.
    if (downloader_) {
        in.modelsLine = modelMenuLine(downloader_->state());
        in.modelsRetry = downloader_->state().kind == ModelDownloader::State::Kind::failed;
    }
    if (done_) {
        in.doneTitle = done_->first;
    }
    in.hasCurrentTranscript = currentTranscript().has_value();
    in.namingTitle = namingTitle_;
    in.summariesAvailable = summariesAvailable_;
    in.microphoneName = microphoneName_;
    in.outputName = outputName_;
    in.pasteAllowed = pasteAllowed_;
    in.pasteAccessRequested = pasteAccessRequested_;
    in.helpSubtitle = helpSubtitle_;
    in.updatePending = DirectUpdater::shared().pending();
    in.recordKeys = recordKeys_;
    in.dictateKeys = dictateKeys_;
    in.markKeys = markKeys_;
    return in;
}

// The one path by which state reaches the tray: it takes in finished work, passes the state to
// Activity, then updates rows, icon, tooltip and timers. Setters elsewhere change their members
// first and call this afterwards.
void TovikApp::refreshStatusMenu() {
    if (auto finished = services_.transcription->takeDone()) {
        // The new transcript is the one the menus act on.
        lastTranscript_ = finished->second;
        // Moved only after lastTranscript_ has copied the path out of it.
        done_ = std::move(finished);
    }
    const auto& recording = *services_.recording;
    // The service's last recording replaces ours only when it has one; otherwise the file found on
    // disk stays.
    if (recording.lastRecording() && recording.lastRecording() != lastRecording_) {
        lastRecording_ = recording.lastRecording();
        latestFolderStale_ = true;
    }
    auto& activity = Activity::shared();
    const auto capture = recording.captureFile();
    activity.setIsRecording(recording.isRecording());
    // The title is the name of the folder that holds the capture: for "Interview/audio.wav" it is
    // "Interview".
    activity.setRecordingTitle(capture ? std::optional(capture->parent_path().filename().string()) : std::nullopt);
    const auto& transcription = TranscriptionActivity::shared();
    activity.setTranscribing(transcription.transcribing);
    activity.setTranscriptionStatus(transcription.transcriptionStatus);
    activity.setTranscriptionHint(transcription.transcriptionHint);
    activity.setTranscriptionFraction(transcription.transcriptionFraction);
    activity.setSummaryStatus(summaryStatus_);
    activity.setSummariesAvailable(summariesAvailable_);
    // Activity has its values by now, so its readers are kept up to date even before the tray menu
    // is built.
    if (!statusMenu_) {
        return;
    }
    auto in = statusInputs();
    in.currentHeader = currentHeader();
    // A start time counts only while its own activity runs, so one left over cannot put a clock in
    // the title.
    statusTitle_ = tovik::statusTitle(in.recording ? in.recordingStarted : std::nullopt,
                                      in.dictating ? in.dictationStart : std::nullopt, in.pasteHintUntil, in.now);
    // The hint is cleared in the member and also in the local copy, as the rows below are filled
    // from that copy and would otherwise still show it.
    if (statusTitle_.pasteHintExpired) {
        pasteHintUntil_.reset();
        in.pasteHintUntil.reset();
    }
    statusMenu_->refresh(in);
    statusView_->apply();
    setReelAnimating(in.recording);
    showStatusIcon(tovik::statusIconKind(in.recording, in.transcribing || in.dictationBusy, in.summarizing,
                                         in.dictating, in.doneTitle.has_value()));
    trayIcon_->setToolTip(plainToolTip(statusMenu_->tooltip()));
    const bool ticking = in.recording || statusTitle_.clock;
    // The timer is touched only when its state has to change. Starting a running QTimer begins its
    // interval anew, so frequent refreshes would keep pushing the next tick away.
    if (ticking != clock_->isActive()) {
        ticking ? clock_->start() : clock_->stop();
    }
    Q_EMIT stateChanged();
}

void TovikApp::refreshHotKeyTexts() {
    recordKeys_ = displayText(storedShortcut(sharedDefaults(), PreferenceKey::recordShortcut));
    dictateKeys_ = displayText(storedShortcut(sharedDefaults(), PreferenceKey::dictateShortcut));
    markKeys_ = displayText(storedShortcut(sharedDefaults(), PreferenceKey::markShortcut));
    // Where the desktop portal bound a key, the desktop's own text for it.
    if (portal_ && portal_->state() == HotKeyPortal::State::bound) {
        // The pairs hold pointers to the members, so a match overwrites the text set above. An
        // action for which the portal has no trigger keeps the text of its stored shortcut.
        for (auto [id, text] : {std::pair{"record", &recordKeys_}, {"dictate", &dictateKeys_}, {"mark", &markKeys_}}) {
            if (const auto found = portal_->triggers().find(id); found != portal_->triggers().end()) {
                *text = found->second.toStdString();
            }
        }
    }
}

void TovikApp::menuNeedsUpdate(QMenu* menu) {
    if (menu == menu_.get()) {
        retryPendingMoves(true);
        refreshHotKeyTexts();
        // Emptied first, so the count of an earlier transcript does not linger when the current
        // one has no unnamed speakers, cannot be read or does not exist.
        namingTitle_.clear();
        if (const auto transcript = currentTranscript()) {
            try {
                const size_t unnamed = readTranscript(*transcript).unnamedSpeakers().size();
                if (unnamed > 0) {
                    namingTitle_ = localizedText("menu.nameSpeakers.count", "Benoem sprekers… (%@ zonder naam)",
                                                 {std::to_string(unnamed)});
                }
            } catch (const std::exception&) {
                // An unreadable transcript keeps the plain title.
            }
        }
        refreshDeviceNames();
    } else if (menu == micMenu_) {
        deviceMenus_->rebuildMicrophoneMenu(*micMenu_);
    } else if (menu == summarizeMenu_) {
        rebuildSummarizeMenu();
    } else if (menu == outputMenu_) {
        deviceMenus_->rebuildOutputMenu(*outputMenu_);
    } else if (menu == chooseMenu_) {
        rebuildChooseMenu();
    }
    // Every branch only prepares its own data; this one refresh then brings it to the rows.
    refreshStatusMenu();
}

void TovikApp::menuDidClose(QMenu* menu) {
    // The done line lasts until the main menu has closed once. Closing a submenu leaves it alone.
    if (menu == menu_.get() && done_) {
        done_.reset();
        refreshStatusMenu();
    }
    Q_EMIT stateChanged();
}

void TovikApp::setDone(std::string title, std::filesystem::path file) {
    done_ = {std::move(title), std::move(file)};
    refreshStatusMenu();
}

std::optional<std::filesystem::path> TovikApp::currentTranscript() const {
    // The remembered transcript wins as long as its file exists. Otherwise the JSON beside the
    // last recording is tried: for "talk.wav" that is "talk.json". With neither on disk there is
    // no current transcript.
    if (lastTranscript_ && fileExists(*lastTranscript_)) {
        return lastTranscript_;
    }
    if (const auto audio = lastRecording()) {
        auto transcript = *audio;
        transcript.replace_extension(".json");
        if (fileExists(transcript)) {
            return transcript;
        }
    }
    return std::nullopt;
}

std::string TovikApp::recordingTitle(const std::filesystem::path& file) const {
    // A file directly in the library root is named after itself; one in a folder of its own takes
    // the folder's name. Both paths are standardised first, so two spellings of the same folder
    // compare as equal.
    if (standardizedPath(file.parent_path()) == standardizedPath(libraryRoot())) {
        return file.stem().string();
    }
    return file.parent_path().filename().string();
}

std::optional<std::string> TovikApp::latestRecordingName() const {
    if (const auto transcript = currentTranscript()) {
        return recordingTitle(*transcript);
    }
    // Unlike lastRecording by itself, this requires that the audio still exists, so a deleted
    // recording gives no name.
    if (const auto audio = lastRecording(); audio && fileExists(*audio)) {
        return recordingTitle(*audio);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> TovikApp::latestRecordingFolder() {
    // Searching the library is left until someone asks, and repeated only after a change has
    // marked the result stale. An empty library is remembered too, as no folder.
    if (latestFolderStale_) {
        const auto newest = newestAudioFile(libraryRoot());
        latestFolder_ = newest ? std::optional(standardizedPath(newest->parent_path())) : std::nullopt;
        latestFolderStale_ = false;
    }
    return latestFolder_;
}

std::string TovikApp::currentHeader() {
    const auto name = latestRecordingName();
    // Uses the same order as latestRecordingName, transcript first and then audio, so that the
    // name and the date describe the same recording.
    auto file = currentTranscript();
    if (!file) {
        file = lastRecording();
    }
    if (!name || !file) {
        return localizedText("menu.current.none", "Nog geen opname");
    }
    const auto folder = standardizedPath(file->parent_path());
    // Tells whether the menu's recording is also the newest in the library. The answer is part of
    // the cache key below, since a newer recording changes the title while folder and name stay
    // the same.
    const bool latest = latestRecordingFolder() == folder;
    // The date comes from the folder's sidecar or transcript, and the title from date formatters:
    // both are made once per recording and name, not every second.
    if (!header_ || header_->folder != folder || header_->name != *name || header_->latest != latest) {
        // The JSON carries the folder's own name: for the folder "Interview" it is
        // "Interview/Interview.json".
        const Date date = recordingDate(folder / (folder.filename().string() + ".json"));
        header_ = HeaderCache{folder, *name, latest, currentHeaderTitle(*name, date, latest, preferredLocale())};
    }
    return header_->title;
}

void TovikApp::rowTriggered(StatusRowId id) {
    using Id = StatusRowId;
    switch (id) {
    case Id::record: toggleRecording(); break;
    case Id::mark: markMoment(); break;
    case Id::dictate: dictation_->dictateFromMenu(); break;
    // The models row leads to the same call as the launch, so choosing it after a failed download
    // tries again.
    case Id::models: startModelDownloadIfNeeded(); break;
    case Id::transcribeFile: transcribeFile(); break;
    case Id::done:
        // The row can be chosen just as the menu closes. The check covers a done line that has
        // been cleared in the meantime.
        if (done_) services_.openMainWindowOn(done_->second, false);
        break;
    case Id::naming: nameSpeakers(); break;
    case Id::openPlayer:
        if (const auto transcript = currentTranscript()) services_.openMainWindowOn(*transcript, false);
        break;
    case Id::share: shareWebPage(); break;
    case Id::accessibility: askForPasteAccess(); break;
    case Id::openWindow: services_.openMainWindow(); break;
    case Id::settings: showSettings(); break;
    case Id::help: showHelp(); break;
    case Id::about: services_.showAbout(); break;
    case Id::updates: DirectUpdater::shared().checkForUpdates(); break;
    case Id::quit: quit(); break;
    default: break;
    }
}

}  // namespace tovik
