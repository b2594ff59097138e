// Where the library lives: the storage settings' actions (recordings folder, sync folder, the
// sync switch) and the retry of recordings that wait in staging for the sync folder.
#include "app/shell/TovikApp.h"

#include "app/files/RecordingsFolder.h"
#include "app/library/Library.h"
#include "app/library/StorageSwitching.h"
#include "app/library/SyncFolder.h"
#include "app/preferences/AppLanguage.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/preferences/Preferences.h"
#include "app/presentation/Activity.h"
#include "app/summaries/SummaryTemplates.h"

#include <QFileDialog>
#include <QGuiApplication>

namespace tovik {

namespace {

// Connects the storage settings to the application. startStorageSwitching fills a set of hooks
// through which the switching object asks questions, learns whether work is running and reports
// moved recordings, then hands them over when it makes storage_. The remaining methods are thin
// entries that pass a request on to storage_; before it exists they change nothing. A changed
// library folder also means that cached knowledge of the newest recording is dropped, so the tray
// menu looks in the new place.
std::optional<std::filesystem::path> chooseFolderInPanel(const std::string& message, const std::string& prompt,
                                                         const std::filesystem::path& start) {
    QFileDialog panel(nullptr, QString::fromStdString(message), QString::fromStdString(start.string()));
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly);
    panel.setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
    return std::filesystem::path(panel.selectedFiles().front().toStdString());
}

}  // namespace

void TovikApp::startStorageSwitching() {
    // A chooser supplied from outside goes first and the dialog is only the fallback. It is stored
    // in services_ because the hook below copies it from there.
    if (!services_.chooseFolder) services_.chooseFolder = chooseFolderInPanel;
    StorageSwitching::Hooks hooks;
    hooks.ask = [this](const StorageQuestion& question) { return ask({question.title, question.text, question.buttons}); };
    hooks.chooseFolder = services_.chooseFolder;
    hooks.busyForFolder = [this] {
        return services_.recording->isRecording() || Activity::shared().transcribing() || summarizing_;
    };
    hooks.busyForSync = [this] { return busyForSync(); };
    // Two counters matter here: finishing_ is the application's own, and the recording service
    // keeps another. Either one above zero counts as finishing, even when nothing is being
    // recorded.
    hooks.recordingOrFinishing = [this] {
        return services_.recording->isRecording() || finishing_ > 0 || services_.recording->finishing() > 0;
    };
    hooks.isBusyFolder = services_.isBusy;
    // The newest folder was cached for the old library root, so it is marked stale first; the next
    // header lookup then searches the current root.
    hooks.libraryMoved = [this] {
        latestFolderStale_ = true;
        startLibraryWatcher();
        Library::shared().refresh();
    };
    hooks.templatesFolder = [](const std::optional<std::filesystem::path>& documents) {
        return Summaries::templatesFolder(documents);
    };
    hooks.copyTemplates = Summaries::copyTemplates;
    hooks.followMoves = [this](const std::vector<StagedMove>& moves, const std::vector<PendingPublish>& pending) {
        followMovedRecordings(moves, pending);
        refreshStatusMenu();
    };
    hooks.refreshStatusMenu = [this] { refreshStatusMenu(); };
    // The hooks are moved away here, so each has to be filled in before this line. sync_ is
    // dereferenced and must therefore exist already.
    storage_ = new StorageSwitching(sharedDefaults(), *sync_, std::move(hooks), this);
    // The application comes to the front when one of its windows takes the focus.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive) retryPendingMoves(true);
    });
}

bool TovikApp::setSync(bool wanted) {
    // Without storage_ the stored choice is returned, so the caller gets the state that still
    // holds and not the one it asked for.
    if (!storage_) return PreferenceKey::syncChosen(sharedDefaults());
    return storage_->setSync(wanted);
}

bool TovikApp::chooseOutputFolder(bool useDefault) {
    if (!storage_ || !storage_->chooseOutputFolder(useDefault)) return false;
    // The remembered transcript belongs to the previous folder. With it cleared, currentTranscript
    // falls back to the JSON beside the newest audio file of the new root, which the next line
    // looks up.
    lastTranscript_.reset();
    lastRecording_ = newestAudioFile(libraryRoot());
    latestFolderStale_ = true;
    refreshStatusMenu();
    return true;
}

bool TovikApp::chooseSyncFolder() { return storage_ && storage_->chooseSyncFolder(); }

bool TovikApp::retryPendingMoves(bool throttled) { return storage_ && storage_->retryPendingMoves(throttled); }

}  // namespace tovik
