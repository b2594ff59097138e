// The launch task and what follows it: publishing the staged recordings, renaming legacy
// folders, removing leftovers, the recovery offer, and following recordings that publishing moved.
#include "app/shell/TovikApp.h"

#include "app/files/RecordingDates.h"
#include "app/files/RecordingsFolder.h"
#include "app/library/Recording.h"
#include "app/library/StagedPublishing.h"
#include "app/library/SyncFolder.h"
#include "app/preferences/AppLanguage.h"
#include "app/shell/Activity.h"
#include "app/strings/StringTable.h"
#include "app/threads/HandOff.h"

#include <QThreadPool>

namespace tovik {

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
    runInBackground(*QThreadPool::globalInstance(), this, [root, locale] { return renameLegacyFolders(root, locale); },
                    [this, root](int count) {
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
            Q_EMIT stateChanged();
        });
    }, QThread::LowPriority);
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

}  // namespace tovik
