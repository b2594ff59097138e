#include "app/ui/DetailRecording.h"

#include "app/export/Summaries.h"
#include "app/files/ErrorText.h"
#include "app/library/FolderWatch.h"
#include "app/library/Library.h"
#include "app/library/RecordingRename.h"
#include "app/presentation/Activity.h"
#include "app/threads/HandOff.h"
#include "app/transcripts/TranscriptDocuments.h"
#include "app/transcripts/TranscriptRewrites.h"
#include "playback/LibraryPlayback.h"
#include "playback/PlayerModel.h"

#include <QThreadPool>

#include <memory>

namespace fs = std::filesystem;

namespace tovik {

namespace {

bool sameFolder(const fs::path& a, const fs::path& b) {
    return a.lexically_normal().string() == b.lexically_normal().string() ||
           (a.lexically_normal() / "").string() == (b.lexically_normal() / "").string();
}

bool inFolder(const std::optional<fs::path>& file, const fs::path& folder) {
    return file && sameFolder(file->parent_path(), folder);
}

}  // namespace

DetailRecording::DetailRecording(const Recording& recording, PlayerModel& player, Library& library,
                                 Activity& activity, QObject* parent)
    : QObject(parent), recording_(recording), player_(player), library_(library), activity_(activity) {
    connect(&library_, &Library::recordingsChanged, this, &DetailRecording::libraryListChanged);
    watchFolder();
}

bool DetailRecording::isPlayerOnRecording() const {
    return player_.current() && isPlayerOn(player_, recording_.folder);
}

bool DetailRecording::isTranscribing() const { return inFolder(activity_.transcribing(), recording_.folder); }

bool DetailRecording::isSummarizing() const { return inFolder(activity_.summarizing(), recording_.folder); }

bool DetailRecording::isBusy() const {
    return library_.isBusy(recording_.folder) || isTranscribing() || isSummarizing();
}

void DetailRecording::reload() {
    const int generation = ++reloadGeneration_;
    const fs::path folder = recording_.folder;
    struct MarkerRead {
        Markers markers;
        bool canMark = false;
    };
    runFallibleInBackground(
        *QThreadPool::globalInstance(), this,
        [folder] {
            std::error_code ec;
            return MarkerRead{Markers::load(folder), fs::exists(folder / Markers::metaFileName, ec)};
        },
        [this, generation, folder](Outcome<MarkerRead> read) {
            if (generation != reloadGeneration_ || !read.ok()) return;
            Q_EMIT markersRead(read.get().markers, read.get().canMark);
            struct TranscriptRead {
                std::optional<fs::path> json;
                std::optional<Transcript> transcript;
                std::optional<std::string> error;
                std::vector<WebExport::Summary> summaries;
            };
            runFallibleInBackground(
                *QThreadPool::globalInstance(), this,
                [folder] {
                    TranscriptRead result;
                    result.json = transcriptFile(folder);
                    if (!result.json) return result;
                    try {
                        result.transcript = readTranscript(*result.json);
                    } catch (const std::exception& error) {
                        result.error = describeError(error);
                    }
                    result.summaries = summariesOfRecording(*result.json);
                    return result;
                },
                [this, generation](Outcome<TranscriptRead> read) {
                    if (generation != reloadGeneration_ || !read.ok()) return;
                    const auto& result = read.get();
                    if (result.transcript) {
                        auto turns = displayTurns(*result.transcript);
                        const bool same = loaded_ && loaded_->json == *result.json &&
                                          loaded_->transcript == *result.transcript;
                        if (!same) {
                            loaded_ = Loaded{*result.json, *result.transcript, std::move(turns)};
                            Q_EMIT transcriptRead();
                        }
                    } else {
                        loaded_.reset();
                    }
                    loadError_ = result.error;
                    summaries_ = result.summaries;
                    ++reloads_;
                    Q_EMIT changed();
                    Q_EMIT reloaded();
                });
        });
}

void DetailRecording::adoptRename(const Recording& renamed, const fs::path& from) {
    followRename(player_, from, renamed.folder);
    recording_ = renamed;
    Q_EMIT changed();
}

void DetailRecording::watchFolder() {
    delete watch_;
    fs::path root;
    if (library_.root) {
        try {
            root = library_.root();
        } catch (...) {
        }
    }
    watch_ = new FolderWatch(recording_.folder, root, this);
    watch_->onMove = [this](const fs::path& to) { folderMoved(to); };
    watch_->onChange = [this] { reload(); };
    watch_->onDelete = [this] { folderDeleted(); };
}

void DetailRecording::folderMoved(const fs::path& to) {
    const fs::path from = recording_.folder;
    // The player goes on with the moved file at once, without a break.
    followRename(player_, from, to);
    recording_.folder = to;
    if (recording_.audio) recording_.audio = to / recording_.audio->filename();
    if (recording_.transcript) recording_.transcript = to / recording_.transcript->filename();
    if (loaded_) loaded_->json = to / loaded_->json.filename();
    Q_EMIT changed();
    // A name given outside the application leaves the files under the old one; they follow
    // first, through the queue of transcript rewrites, and the host hears of the move after.
    const bool own = ownRename_;
    const std::string oldName = own ? to.filename().string() : from.filename().string();
    auto moved = std::make_shared<std::optional<Recording>>();
    runFallibleInBackground(
        transcriptRewrites(), this,
        [to, oldName, moved] {
            followFolderName(to, oldName);
            *moved = Recording::load(to);
        },
        [this, to, moved, own](std::exception_ptr) {
            // Moved again meanwhile: the later move finishes the work.
            if (recording_.folder != to) return;
            if (*moved) recording_ = **moved;
            followRename(player_, to, to);
            Q_EMIT changed();
            reload();
            if (!own) Q_EMIT movedElsewhere(to);
        });
}

void DetailRecording::folderDeleted() {
    player_.forget(playbackID(player_, recording_));
    deletedElsewhere_ = true;
    Q_EMIT changed();
}

void DetailRecording::libraryListChanged() {
    for (const auto& listed : library_.recordings()) {
        if (!sameFolder(listed.folder, recording_.folder)) continue;
        const bool transcriptChanged = listed.transcript != recording_.transcript;
        recording_ = listed;
        Q_EMIT changed();
        if (transcriptChanged) reload();
        return;
    }
}

}  // namespace tovik

#include "moc_DetailRecording.cpp"
