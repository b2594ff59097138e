// The launch task and what follows it: publishing the staged recordings, renaming legacy
// folders, removing leftovers, the recovery offer, and following recordings that publishing moved.
#include "app/shell/TovikApp.h"

#include "app/files/RecordingDates.h"
#include "app/files/RecordingsFolder.h"
#include "app/library/Library.h"
#include "app/library/LibraryWatcher.h"
#include "app/library/Recording.h"
#include "app/library/StagedPublishing.h"
#include "app/library/SyncFolder.h"
#include "app/preferences/AppLanguage.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/presentation/Activity.h"
#include "app/recording/RecordingController.h"
#include "app/strings/StringTable.h"
#include "app/threads/HandOff.h"
#include "playback/LibraryPlayback.h"
#include "playback/SharedPlayer.h"

#include <QThreadPool>

namespace tovik {

// Runs the launch work as a chain in which each step starts from the end of the one before,
// because each relies on what the last one left on disk. The slow disk work goes to the global
// thread pool with copies of its paths, and the follow-up steps then update the object's state,
// such as lastRecording_ and latestFolderStale_. followMovedRecordings is shared by the launch's
// publishing and by a recovery that ends later.
void TovikApp::runLaunchTask() {
    sync_ = services_.sync ? services_.sync : new SyncFolder(sharedDefaults(), stagingFolder(), this);
    startStorageSwitching();
    connect(sync_, &SyncFolder::ready, this, [this] {
        // Recordings whose audio was made but whose sidecar was never completed (a full disk)
        // are completed first, so that the publishing finds them finished.
        const std::vector<std::filesystem::path> folders{libraryRoot(), sync_->stagingFolder()};
        runInBackground(*QThreadPool::globalInstance(), this, [folders] { completeConvertedRecordings(folders); },
                        [this] {
            sync_->publishStaged(services_.isBusy).then(this, [this](const PublishResult& result) {
                followMovedRecordings(result.moved, result.pending);
                launchTaskAfterPublishing();
            });
        });
    });
    // Called after the connection above, so that a ready signal sent during this call is not
    // missed.
    sync_->prepareContainer();
}

void TovikApp::launchTaskAfterPublishing() {
    const auto root = libraryRoot();
    const std::string locale = interfaceLocale();
    runInBackground(*QThreadPool::globalInstance(), this, [root, locale] { return renameLegacyFolders(root, locale); },
                    [this, root](int count) {
        // Renamed folders make remembered paths invalid, so the newest recording is looked up
        // again and the cached transcript is dropped. With a count of 0 the paths still hold and
        // are kept.
        if (count > 0) {
            lastRecording_ = newestAudioFile(root);
            latestFolderStale_ = true;
            lastTranscript_.reset();
        }
        startLibraryWatcher();
        Activity::shared().refreshTemplateNames([this, root] {
            const std::vector<std::filesystem::path> folders{root, stagingFolder()};
            // Started only now, when publishing and renaming are done, so that the removal does
            // not run among folders still being moved.
            QThreadPool::globalInstance()->start([folders] { removeLeftoverFiles(folders); }, QThread::LowPriority);
            offerRecovery();
            refreshTray();
            // Set before the signals, so that a slot that reads the flag already sees the launch
            // as done.
            launchTaskDone_ = true;
            Q_EMIT launchTaskFinished();
            Q_EMIT stateChanged();
        });
    }, QThread::LowPriority);
}

// The watcher is shared and asks for the folder and the sync state through these callbacks, so
// they are set before it starts. Because they ask anew on each call, a changed library folder or
// sync choice is followed.
void TovikApp::startLibraryWatcher() {
    auto& watcher = LibraryWatcher::shared();
    watcher.libraryFolder = [this] { return libraryRoot(); };
    watcher.isSyncOn = [this] { return sync_ && sync_->isOn(); };
    watcher.start();
}

void TovikApp::offerRecovery() {
    QPointer<TovikApp> self(this);
    // True means that a conversion is under way; beginFinishing below then opens the finishing
    // state that the callback's endFinishing closes.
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

// Brings everything that remembers a recording's path along with its moved folder, then settles
// the notice about recordings that still wait.
void TovikApp::followMovedRecordings(const std::vector<StagedMove>& moves, const std::vector<PendingPublish>& pending) {
    for (const auto& move : moves) {
        services_.recordingMoved(move.from, move.to);
        followRename(sharedPlayer(), move.from, move.to);
        Library::shared().redrawCoverAfterMove(move.from, move.to);
        // Both the launch's newest recording and the one this run made, which the menus read first.
        const auto movedHere = [&](const std::optional<std::filesystem::path>& audio) {
            // A move names folders while the remembered paths name audio files, so the file's
            // parent is compared. For a move from /staged/A to /library/A, a remembered file
            // directly in /staged/A matches and is replaced by the audio file found in /library/A.
            // Standardizing both sides lets different spellings of one folder match.
            return audio && standardizedPath(audio->parent_path()) == standardizedPath(move.from);
        };
        if (movedHere(lastRecording_)) lastRecording_ = audioFile(move.to);
        if (movedHere(services_.recording->lastRecording())) services_.recording->setLastRecording(audioFile(move.to));
    }
    if (!moves.empty()) {
        latestFolderStale_ = true;
        LibraryWatcher::shared().scheduleChange();
    }
    // One notice speaks for all waiting recordings, using the first. The return keeps the stored
    // mark below from being removed while something still waits.
    if (!pending.empty()) {
        showICloudPendingNotice(pending.front().folder,
                                pending.front().failure ? std::optional(pending.front().failure->code) : std::nullopt);
        return;
    }
    // The mark that the notice was shown is removed once something moved or no finished folder is
    // left in staging. With no moves and finished folders still staged, it stays.
    if (!moves.empty() || finishedStagedFolders(stagingFolder()).empty()) {
        sharedDefaults().remove(PreferenceKey::iCloudPendingNoticeShown);
    }
}

}  // namespace tovik
