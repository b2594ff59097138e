/*
 * Gathers the state of the application's parts into one StatusMenuInputs value and carries it to
 * the tray menu's rows, the tooltip, the icon and the clock. Control meets in refresh(): a library
 * change, an updater change and a menu about to open all end there. The device names and the
 * naming title are kept in fields, which a refresh copies and does not read anew. A chosen row
 * comes back through rowTriggered, which hands it to the part that does the work. build() must run
 * before statusMenu() is used; until then refresh() stops after its updates to Activity.
 */
#include "app/shell/TrayMenu.h"

#include "app/files/RecordingsFolder.h"
#include "app/library/LibraryWatcher.h"
#include "app/presentation/Activity.h"
#include "app/shell/CurrentRecording.h"
#include "app/shell/DeviceMenus.h"
#include "app/shell/Dictation.h"
#include "app/shell/DictationHost.h"
#include "app/shell/DisplayCheck.h"
#include "app/shell/PortalShortcuts.h"
#include "app/shell/StatusMenuView.h"
#include "app/shell/SummaryRequests.h"
#include "app/shell/TovikApp.h"
#include "app/strings/StringTable.h"
#include "app/transcripts/Transcript.h"
#include "app/updates/SoftwareUpdater.h"

#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace tovik {

// Makes no menu yet, so isBuilt() stays false until build(). The application object is held by
// reference and must outlive this one.
TrayMenu::TrayMenu(TovikApp& app, QObject* parent) : QObject(parent), app_(app) {}

// Defined here because the header only forward-declares QMenu, and the unique_ptr needs the
// complete type to delete it.
TrayMenu::~TrayMenu() = default;

void TrayMenu::build() {
    menu_ = std::make_unique<QMenu>();
    // Taller than a small screen at a high scale, the menu scrolls in one column (its arrows reach
    // the last rows) instead of breaking into columns whose last row the screen cuts off.
    menu_->setStyleSheet(QStringLiteral("QMenu { menu-scrollable: 1; }"));
    // The check item's badge follows the updater's pending mark.
    connect(&app_.updater(), &DirectUpdater::changed, this, [this] { refresh(); });
    // Walks the addresses of the four fields, so that one loop both fills and connects them. The
    // menu is their parent and deletes them; the fields are plain pointers.
    for (QMenu** submenu : {&submenus_.summarize, &submenus_.choose, &submenus_.microphone, &submenus_.output}) {
        *submenu = new QMenu(menu_.get());
        // The handler captures the menu itself, since the loop variable points at the field and
        // changes with each round.
        QMenu* opening = *submenu;
        connect(opening, &QMenu::aboutToShow, this, [this, opening] { menuNeedsUpdate(opening); });
    }
    connect(menu_.get(), &QMenu::aboutToShow, this, [this] { menuNeedsUpdate(menu_.get()); });
    connect(menu_.get(), &QMenu::aboutToHide, this, [this] {
        // The menu reports closing before the chosen row's action runs: the done line must
        // still be there for its own action.
        QTimer::singleShot(0, this, [this] { menuDidClose(menu_.get()); });
    });

    app_.help().readSubtitle();
    app_.hotKeys().refreshTexts();
    // Asked once, at build: opening the menu reads the device names again, but not this.
    pasteAllowed_ = displayHasXTest();
    statusMenu_ = std::make_unique<StatusMenu>();
    // Takes the submenu pointers by value, so the loop above must have filled them.
    view_ = new StatusMenuView(*menu_, *statusMenu_,
                               {{StatusRowId::summarize, submenus_.summarize},
                                {StatusRowId::choose, submenus_.choose},
                                {StatusRowId::microphone, submenus_.microphone},
                                {StatusRowId::output, submenus_.output}},
                               this);
    connect(view_, &StatusMenuView::triggered, this, [this](StatusRowId id) { rowTriggered(id); });

    // Has to come before the refresh below: without a made icon, showStatusIcon and setToolTip do
    // nothing. showInPanel follows that refresh, so the icon has its picture and tooltip when it
    // appears.
    app_.trayIcon().make(*menu_);
    connect(&LibraryWatcher::shared(), &LibraryWatcher::libraryChanged, this, [this] {
        // The current recording follows the library first, as the refresh reads its header and
        // transcript.
        app_.currentRecording().libraryChanged();
        refresh();
    });

    // The walk for the newest recording runs off the main thread, which shows the window
    // meanwhile. The icon shows now, before the window is placed: until the walk is back its
    // header names no recording.
    app_.currentRecording().findNewestInBackground(app_.context().libraryRoot());
    // Before the refresh, which copies the names from the fields.
    refreshDeviceNames();
    refresh();
    app_.trayIcon().showInPanel();
}

void TrayMenu::refreshDeviceNames() {
    microphoneName_ = app_.deviceMenus().microphoneName();
    outputName_ = app_.deviceMenus().outputName();
}

// A snapshot for one refresh, changing nothing itself. currentHeader is not filled here; refresh()
// adds it.
StatusMenuInputs TrayMenu::statusInputs() const {
    StatusMenuInputs in;
    const auto& recording = *app_.context().services().recording;
    const auto& current = app_.currentRecording();
    const auto& clock = app_.clock();
    const auto& summaries = app_.summaries();
    const auto& keys = app_.hotKeys().texts();
    const auto& activity = Activity::shared();
    in.recording = recording.isRecording();
    in.recordingStarted = activity.recordingStarted();
    // Taken once, so that the clock and the rows of one refresh reckon with the same moment.
    in.now = app_.context().services().now();
    in.recordingFreeBytes = recording.recordingFreeBytes();
    in.transcribing = activity.transcribing().has_value();
    in.transcriptionStatus = activity.transcriptionStatus();
    in.transcriptionHint = activity.transcriptionHint();
    // Outside an import both fields keep their defaults. The row gets the file's name without its
    // folder, and a percentage cut down to a whole number.
    if (activity.importing()) {
        in.importing = activity.importing()->filename().string();
        in.importPercent = static_cast<int>(activity.importPercent());
    }
    in.summarizing = summaries.summarizing();
    in.summaryStatus = summaries.statusLine();
    // The clock holds what dictation last reported through setDictationState. Its start is empty
    // whenever nothing is being captured, so a dictation still being recognised shows no running
    // time.
    in.dictating = clock.dictation().capturing;
    in.dictationBusy = clock.dictation().recognising;
    in.dictationStart = clock.dictation().since;
    in.pasteHintUntil = clock.pasteHintUntil();
    in.pasteHintXOnly = app_.dictation().controller().lastWaylandClipboard() == WaylandClipboard::unreachable;
    in.modelsLine = app_.speechModels().menuLine();
    in.modelsRetry = app_.speechModels().offersRetry();
    // The pair's first part is the title shown; the second is what rowTriggered opens in the main
    // window.
    if (current.done()) {
        in.doneTitle = current.done()->first;
    }
    in.hasCurrentTranscript = current.currentTranscript().has_value();
    in.hasCurrentRecording = current.lastRecording().has_value();
    in.namingTitle = namingTitle_;
    in.summariesAvailable = summaries.summariesAvailable();
    in.microphoneName = microphoneName_;
    in.outputName = outputName_;
    in.pasteAllowed = pasteAllowed_;
    in.pasteAccessRequested = app_.dictation().pasteAccessRequested();
    in.hotKeyAdvice = app_.portal().message().has_value();
    in.helpSubtitle = app_.help().subtitleShows();
    in.updatePending = app_.updater().pending();
    in.recordKeys = keys.record;
    in.dictateKeys = keys.dictate;
    in.markKeys = keys.mark;
    return in;
}

void TrayMenu::refresh() {
    auto& current = app_.currentRecording();
    // Runs first, so that what it changes in the current recording is in the inputs and the header
    // read further down.
    current.takeFinished();
    const auto& summaries = app_.summaries();
    // The recording's and the transcription's fields have their adapters as writers; the
    // summary's lines are the shell's own.
    auto& activity = Activity::shared();
    activity.setSummaryStatus(summaries.statusLine());
    activity.setSummariesAvailable(summaries.summariesAvailable());
    // Before build() there is no view either, so nothing below may run; Activity has its summary
    // lines by now.
    if (!statusMenu_) {
        return;
    }
    auto in = statusInputs();
    in.currentHeader = current.header();
    auto& clock = app_.clock();
    // Must precede the menu's refresh: it removes an expired paste hint from the inputs as well as
    // from the clock, so the rows no longer see it. It also sets the title that follow() goes by.
    clock.update(in);
    statusMenu_->refresh(in);
    view_->apply();
    auto& icon = app_.trayIcon();
    // Stops the reel as well as starting it. Left turning after a recording, its next tick would
    // put the recording icon back over the one chosen below.
    icon.setReelAnimating(in.recording);
    // Speech being recognised for a dictation counts as transcribing here, so both give the same
    // icon.
    icon.showStatusIcon(statusIconKind(in.recording, in.transcribing || in.dictationBusy, in.summarizing,
                                       in.dictating, in.doneTitle.has_value()));
    icon.setToolTip(plainToolTip(statusMenu_->tooltip()));
    // Needs the title from update(): without a recording, the timer runs on only while that title
    // shows a clock.
    clock.follow(in.recording);
    app_.context().stateChanged();
}

void TrayMenu::refreshShortcutTexts() {
    app_.hotKeys().refreshTexts();
    refresh();
}

// Runs on aboutToShow, before the menu is visible. The tray menu reads its slower details again,
// while a submenu is rebuilt only when it opens itself.
void TrayMenu::menuNeedsUpdate(QMenu* menu) {
    if (menu == menu_.get()) {
        app_.storage().retryPendingMoves(true);
        app_.hotKeys().refreshTexts();
        // Emptied first, so that a transcript with no unnamed speakers, an unreadable one or none
        // at all does not keep the count of an earlier opening.
        namingTitle_.clear();
        if (const auto transcript = app_.currentRecording().currentTranscript()) {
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
        // A summary can be started from here: the examples are there by the time the
        // summarise submenu opens.
        Activity::shared().installExampleTemplates();
        // After the installation, so that newly placed examples are among the names.
        Activity::shared().refreshTemplateNames();
        // A server started since the last question shows its summarise row the next time.
        if (!app_.summaries().summariesAvailable()) app_.summaries().probeSummaries();
    } else if (menu == submenus_.microphone) {
        app_.deviceMenus().rebuildMicrophoneMenu(*submenus_.microphone);
    } else if (menu == submenus_.summarize) {
        app_.summaries().rebuildSummarizeMenu(*submenus_.summarize);
    } else if (menu == submenus_.output) {
        app_.deviceMenus().rebuildOutputMenu(*submenus_.output);
    } else if (menu == submenus_.choose) {
        app_.currentRecording().rebuildChooseMenu(*submenus_.choose);
    }
    // Carries the fields just read to the rows before the menu shows.
    refresh();
}

// Ends the done line's life: it lasts until the tray menu has closed once, and closing a submenu
// leaves it. build() calls this one turn of the event loop after the closing.
void TrayMenu::menuDidClose(QMenu* menu) {
    auto& current = app_.currentRecording();
    if (menu == menu_.get() && current.done()) {
        current.clearDone();
        refresh();
    }
    app_.context().stateChanged();
}

// Works from the state at the moment of the click, not from what the row showed when it was drawn.
void TrayMenu::rowTriggered(StatusRowId id) {
    using Id = StatusRowId;
    auto& commands = app_.commands();
    const auto& services = app_.context().services();
    switch (id) {
    case Id::record: commands.toggleRecording(); break;
    case Id::mark: commands.markMoment(); break;
    case Id::dictate: app_.dictation().controller().dictateFromMenu(); break;
    case Id::models: app_.speechModels().startModelDownloadIfNeeded(); break;
    case Id::transcribeFile: commands.transcribeFile(); break;
    case Id::done:
        // The finished item may be gone by now; the click then does nothing.
        if (const auto& done = app_.currentRecording().done()) services.openMainWindowOn(done->second, false);
        break;
    case Id::naming: commands.nameSpeakers(); break;
    case Id::openPlayer:
        if (const auto transcript = app_.currentRecording().currentTranscript()) {
            services.openMainWindowOn(*transcript, false);
        }
        break;
    case Id::share: commands.shareWebPage(); break;
    case Id::accessibility: app_.dictation().askForPasteAccess(); break;
    case Id::hotKeyAdvice: services.openSettings(1); break;  // the shortcut tab, which explains
    case Id::openWindow: services.openMainWindow(); break;
    case Id::settings: services.openSettings(std::nullopt); break;
    case Id::help: app_.help().showHelp(); break;
    case Id::about: services.showAbout(); break;
    case Id::updates: app_.updater().checkForUpdates(); break;
    case Id::quit: app_.termination().quit(); break;
    // Rows without an action of their own end here, among them the four that open a submenu.
    default: break;
    }
}

}  // namespace tovik

#include "moc_TrayMenu.cpp"
