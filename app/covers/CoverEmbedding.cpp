/*
 * Brings one folder's cover up to date in up to three steps that share a Job: a worker reads the
 * folder, the main thread plans, and a worker then embeds the picture or clears the key. The main
 * thread alone touches inFlight_ and attempted_, so neither has a lock; the stop flag is atomic
 * because workers read it. Once a folder is entered in inFlight_, every path leads to finish(),
 * which frees the folder and tells the caller.
 */
#include "app/covers/CoverEmbedding.h"

#include "app/drawing/CoverArt.h"
#include "app/files/FileCoordination.h"
#include "app/files/LibraryUtilities.h"
#include "app/files/RecordingSidecar.h"
#include "app/files/RecordingsFolder.h"
#include "app/library/ArtworkRemux.h"
#include "app/library/Recording.h"
#include "app/library/RecordingDurations.h"
#include "app/threads/HandOff.h"
#include "speech/runtime/platform/FileOps.h"

#include <QThread>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace fs = std::filesystem;

namespace tovik {

namespace {

void logFailure(const std::string& description) {
    std::fprintf(stderr, "Tovik: cover not embedded: %s\n", description.c_str());
}

void removeQuietly(const fs::path& path) {
    // With an error_code, a file that is already gone or can't be deleted raises no exception, so
    // this can be called inside the catch blocks below.
    std::error_code ignored;
    fs::remove(path, ignored);
}

std::string lowered(std::string text) {
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

// One request's data, kept alive by the shared pointers in the queued lambdas. The worker and the
// main thread take turns with it, one stage after the other, so its fields need no lock.
struct CoverEmbedding::Job {
    fs::path folder;
    std::string id;  // the standardised folder's text
    fs::path audio;
    bool refresh = false;
    std::function<void()> done;
    bool audioDownloaded = false;
    // Read off the main thread:
    double duration = 0;
    std::optional<RecordingMeta> meta;
    bool sidecarLocal = false;
    std::chrono::sys_seconds created{};
    // Decided here:
    std::string key;
    TapeColor color = TapeColor::red;
};

CoverEmbedding::CoverEmbedding(const DownloadStatusProvider& provider, QObject* parent)
    : QObject(parent), provider_(provider) {}

CoverEmbedding::~CoverEmbedding() {
    stopWork();
    workers_.waitForDone();
}

// The flag is read when a request enters and when the reading and the embedding stages start, not
// in between, so an embedding past that point runs to its end. Nothing sets it back to false.
void CoverEmbedding::stopWork() { stopped_->store(true); }

void CoverEmbedding::finishWork() {
    stopWork();
    workers_.waitForDone();
}

bool CoverEmbedding::isEmbedding(const fs::path& folder) const {
    // Uses the same standardised text as embedCover() enters, so two spellings of one path meet in
    // the same entry.
    return inFlight_.contains(standardizedPath(folder).string());
}

void CoverEmbedding::storeKey(const fs::path& folder, std::chrono::sys_seconds created, const std::string& key) {
    writeSidecarCoverKey(folder, key, created);
}

void CoverEmbedding::embedCover(const fs::path& folder, bool refresh, std::function<void()> done) {
    auto job = std::make_shared<Job>();
    job->folder = standardizedPath(folder);
    job->id = job->folder.string();
    job->refresh = refresh;
    job->done = std::move(done);
    // A request turned away here calls done directly and not through finish(), which would erase
    // the entry of the job still running for this folder.
    if (inFlight_.contains(job->id) || stopped_->load()) {
        if (job->done) job->done();
        return;
    }
    inFlight_.insert(job->id);

    // Everything that touches the folder runs on the workers: a pass over a whole library asks
    // for thousands of folders, and the main thread only keeps the books.
    const DownloadStatusProvider& provider = provider_;
    runInBackground(
        workers_, this,
        [job, &provider, stopped = stopped_] {
            if (stopped->load()) return;
            const std::optional<fs::path> audio = audioFile(job->folder);
            // Capture files, conversions that failed and imported formats get no cover.
            if (!audio || lowered(audio->extension().string()) != ".m4a") return;
            // Only the program's own recordings carry its sidecar: audio that someone else made
            // (a music folder chosen as the recordings folder) is never rewritten.
            if (!isOwnRecordingAudio(job->folder, *audio)) return;
            // Set only after all the checks above have passed: an empty path tells the main thread
            // that there is nothing to plan.
            job->audio = *audio;
            job->audioDownloaded = isFileDownloaded(job->audio, provider);
            // An unreadable sidecar leaves meta empty; plan() then works with no stored key and
            // the colour red.
            try {
                job->meta = RecordingMeta::read(job->folder);
            } catch (const std::exception&) {
            }
            job->duration = recordingDuration(job->audio, job->meta, transcriptFile(job->folder), provider);
            job->sidecarLocal = isFileDownloaded(job->folder / sidecarFileName, provider);
            const std::string title = job->folder.filename().string();
            // Used as the creation date if the sidecar has to be written anew when a key is stored
            // or cleared.
            job->created = std::chrono::floor<std::chrono::seconds>(recordingDate(job->folder / (title + ".json")));
        },
        [this, job] {
            if (job->audio.empty()) return finish(job);
            plan(job);
        });
}

void CoverEmbedding::plan(const std::shared_ptr<Job>& job) {
    const std::string title = job->folder.filename().string();
    if (job->meta && job->meta->color) job->color = tapeColorNamed(*job->meta->color).value_or(TapeColor::red);
    job->key = coverKey(title, job->duration, job->color);
    const std::optional<std::string> stored = job->meta ? usableCoverKey(job->meta->coverKey) : std::nullopt;
    // A cover needs a positive length to show and audio that is present locally to copy.
    const bool possible = job->duration > 0 && job->audioDownloaded;
    switch (CoverPolicy::plan(stored, job->key, job->refresh, job->sidecarLocal, possible)) {
        case CoverPolicy::Plan::leave: return finish(job);
        case CoverPolicy::Plan::clearKey: return clearKey(job);
        case CoverPolicy::Plan::embed: return embed(job);
    }
}

void CoverEmbedding::clearKey(const std::shared_ptr<Job>& job) {
    runInBackground(
        workers_, this,
        [job] {
            try {
                writeSidecarCoverKey(job->folder, std::nullopt, job->created);
            } catch (const std::exception&) {
            }
        },
        [this, job] { finish(job); });
}

void CoverEmbedding::embed(const std::shared_ptr<Job>& job) {
    // insert() reports false when this key was already begun for the folder, and the job ends
    // without drawing. The key is noted before the work starts, so a failed attempt isn't repeated
    // at the next request; a change that yields another key gets its own attempt.
    if (!attempted_[job->id].insert(job->key).second) return finish(job);
    const std::string title = job->folder.filename().string();

    // The worker's two results, read by the main-thread step after it. Both stay unset when the
    // work ends early without an exception, and then nothing is logged and the player isn't told.
    auto failure = std::make_shared<std::optional<std::string>>();
    auto embedded = std::make_shared<bool>(false);
    const DownloadStatusProvider& provider = provider_;
    runInBackground(
        workers_, this,
        [job, failure, embedded, title, &provider, stopped = stopped_] {
            if (stopped->load()) return;
            // The drawing paints an image, no window: it is made here, off the main thread.
            const std::optional<QByteArray> picture = renderCoverJPEG(title, job->duration, job->color);
            if (!picture) return;
            const QByteArray& jpeg = *picture;
            const fs::path cover = job->folder / coverFileName(job->key);
            // The unique name keeps the unfinished copy apart from the recording and from
            // leftovers of other attempts.
            const fs::path temporary =
                job->folder / (".embedding-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() +
                               ".m4a");
            // The new cover file stays only while the sidecar names it.
            const auto discardNewCover = [&] {
                // When the stored key equals the new one, the sidecar already names this very
                // file, and deleting it would leave that name pointing at nothing.
                if (!(job->meta && job->meta->coverKey == job->key)) removeQuietly(cover);
            };
            // Only a view: the bytes belong to picture, which lives until the lambda ends, and
            // serve both the cover file and the artwork.
            const std::string_view bytes(jpeg.constData(), static_cast<size_t>(jpeg.size()));
            try {
                coordinateWriting(cover, [&](const fs::path& path) { writeFileAtomically(path, bytes); });
            } catch (const std::exception& error) {
                discardNewCover();
                *failure = error.what();
                return;
            }
            try {
                writeM4AWithArtwork(job->audio, bytes, coverPixels, coverPixels, title, temporary);
            } catch (const std::exception& error) {
                // A failed write may have left part of a copy behind.
                removeQuietly(temporary);
                discardNewCover();
                *failure = error.what();
                return;
            }
            // Looked at again just before the audio is replaced: the folder may have changed
            // hands since the job was planned.
            if (!isFileDownloaded(job->folder / sidecarFileName, provider) || !isFileDownloaded(job->audio, provider) ||
                !isOwnRecordingAudio(job->folder, job->audio)) {
                removeQuietly(temporary);
                discardNewCover();
                return;
            }
            try {
                replaceFileWithItem(job->audio, temporary);
            } catch (const std::exception& error) {
                removeQuietly(temporary);
                discardNewCover();
                *failure = error.what();
                return;
            }
            // The key first: were the old covers deleted before it is stored and the store
            // failed, the sidecar would name a file that is gone.
            try {
                storeKey(job->folder, job->created, job->key);
            } catch (const std::exception& error) {
                // The audio already holds the new picture at this point and keeps it; just the
                // cover file is taken back.
                discardNewCover();
                *failure = error.what();
                return;
            }
            // Removes the covers of earlier keys, sparing by name the one just stored.
            for (const std::string& name : folderEntryNames(job->folder, true)) {
                if (name.starts_with(".cover-") && name != cover.filename().string()) removeQuietly(job->folder / name);
            }
            *embedded = true;
        },
        [this, job, failure, embedded] {
            if (*failure) logFailure(**failure);
            if (*embedded && updatePlayingArtwork) updatePlayingArtwork(job->folder);
            finish(job);
        });
}

void CoverEmbedding::finish(const std::shared_ptr<Job>& job) {
    // Erased before done runs, so that a callback asking for the same folder again is accepted and
    // not turned away as already in flight.
    inFlight_.erase(job->id);
    if (job->done) job->done();
}

}  // namespace tovik

#include "moc_CoverEmbedding.cpp"
