#include "app/shell/LibraryStorage.h"

#include "app/files/RecordingsFolder.h"
#include "app/library/Library.h"
#include "app/library/LibraryWatcher.h"
#include "app/library/StagedPublishing.h"
#include "app/library/StorageSwitching.h"
#include "app/library/SyncFolder.h"
#include "app/preferences/AppLanguage.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/preferences/Preferences.h"
#include "app/presentation/Activity.h"
#include "app/shell/CurrentRecording.h"
#include "app/shell/ShellContext.h"
#include "app/shell/SummaryRequests.h"
#include "app/shell/Termination.h"
#include "app/strings/StringTable.h"
#include "app/summaries/SummaryTemplates.h"
#include "playback/LibraryPlayback.h"
#include "playback/PlayerModel.h"

#include <QGuiApplication>

namespace tovik {

LibraryStorage::LibraryStorage(ShellContext& context, CurrentRecording& current, Termination& termination,
                               SummaryRequests& summaries, QObject* parent)
    : QObject(parent), context_(context), current_(current), termination_(termination), summaries_(summaries) {}

SyncFolder& LibraryStorage::start() {
    SyncFolder* sync = context_.services().sync;
    if (!sync) {
        sync = new SyncFolder(sharedDefaults(), stagingFolder(), this);
    }
    context_.setSync(sync);
    const ShellServices& services = context_.services();
    StorageSwitching::Hooks hooks;
    hooks.ask = [this](const StorageQuestion& question) {
        return context_.ask({question.title, question.text, question.buttons});
    };
    hooks.chooseFolder = services.chooseFolder;
    hooks.busyForFolder = [this] {
        return context_.services().recording->isRecording() || Activity::shared().transcribing() ||
               summaries_.summarizing();
    };
    hooks.busyForSync = [this] { return termination_.busyForSync(); };
    hooks.recordingOrFinishing = [this] {
        const auto& recording = *context_.services().recording;
        return recording.isRecording() || termination_.finishing() > 0 || recording.finishing() > 0;
    };
    hooks.isBusyFolder = services.isBusy;
    hooks.libraryMoved = [this] {
        current_.libraryChanged();
        startLibraryWatcher();
        Library::shared().refresh();
    };
    hooks.templatesFolder = [](const std::optional<std::filesystem::path>& documents) {
        return Summaries::templatesFolder(documents);
    };
    hooks.copyTemplates = Summaries::copyTemplates;
    hooks.followMoves = [this](const std::vector<StagedMove>& moves, const std::vector<PendingPublish>& pending) {
        followMovedRecordings(moves, pending);
        context_.refreshTray();
    };
    hooks.refreshStatusMenu = [this] { context_.refreshTray(); };
    switching_ = new StorageSwitching(sharedDefaults(), *sync, std::move(hooks), this);
    // The application comes to the front when one of its windows takes the focus.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) retryPendingMoves(true);
    });
    return *sync;
}

bool LibraryStorage::setSync(bool wanted) {
    if (!switching_) return PreferenceKey::syncChosen(sharedDefaults());
    return switching_->setSync(wanted);
}

bool LibraryStorage::chooseOutputFolder(bool useDefault) {
    if (!switching_ || !switching_->chooseOutputFolder(useDefault)) return false;
    current_.findNewest(context_.libraryRoot(), true);
    context_.refreshTray();
    return true;
}

bool LibraryStorage::chooseSyncFolder() { return switching_ && switching_->chooseSyncFolder(); }

bool LibraryStorage::retryPendingMoves(bool throttled) {
    return switching_ && switching_->retryPendingMoves(throttled);
}

void LibraryStorage::startLibraryWatcher() {
    auto& watcher = LibraryWatcher::shared();
    watcher.libraryFolder = [this] { return context_.libraryRoot(); };
    watcher.isSyncOn = [this] { return context_.sync() && context_.sync()->isOn(); };
    // The sync folder's first gathering: its templates have arrived, the examples may join them.
    watcher.installExampleTemplates = [] {
        Activity::shared().installExampleTemplates();
        Activity::shared().refreshTemplateNames();
    };
    watcher.start();
}

void LibraryStorage::followMovedRecordings(const std::vector<StagedMove>& moves,
                                           const std::vector<PendingPublish>& pending) {
    for (const auto& move : moves) {
        context_.services().recordingMoved(move.from, move.to);
        if (PlayerModel* player = context_.services().player) followRename(*player, move.from, move.to);
        Library::shared().redrawCoverAfterMove(move.from, move.to);
        current_.followMove(move.from, move.to);
    }
    if (!moves.empty()) {
        current_.libraryChanged();
        LibraryWatcher::shared().scheduleChange();
    }
    if (!pending.empty()) {
        showICloudPendingNotice(pending.front().folder,
                                pending.front().failure ? std::optional(pending.front().failure->code) : std::nullopt);
        return;
    }
    if (!moves.empty() || finishedStagedFolders(stagingFolder()).empty()) {
        sharedDefaults().remove(PreferenceKey::iCloudPendingNoticeShown);
    }
}

void LibraryStorage::showICloudPendingNotice(const std::filesystem::path&, std::optional<std::error_code> cause) {
    auto& shared = sharedDefaults();
    if (shared.boolValue(PreferenceKey::iCloudPendingNoticeShown).value_or(false)) {
        return;
    }
    shared.setBool(PreferenceKey::iCloudPendingNoticeShown, true);
    const std::string reason = context_.sync() ? context_.sync()->pendingUploadReason(cause) : std::string();
    context_.ask({localizedText("icloud.pending.title", "Nog niet in de synchronisatiemap"),
                  (reason.empty() ? "" : reason + " ") +
                      localizedText("icloud.pending.text",
                                    "Je opname staat veilig op deze computer en staat gewoon in Tovik: je kunt hem "
                                    "afspelen, transcriberen, hernoemen en verwijderen. Tovik zet hem in de "
                                    "synchronisatiemap zodra dat lukt."),
                  {"OK"}});
}

}  // namespace tovik

#include "moc_LibraryStorage.cpp"
