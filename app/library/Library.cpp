#include "app/library/Library.h"

#include "app/files/FileCoordination.h"
#include "app/files/RecordingNames.h"
#include "app/files/RecordingSidecar.h"
#include "app/files/RecordingsFolder.h"
#include "app/library/InAppNotifications.h"
#include "app/library/LibraryLocations.h"
#include "app/library/LibrarySearch.h"
#include "app/library/RecordingDurations.h"
#include "app/library/RecordingRename.h"
#include "app/library/StagedPublishing.h"
#include "app/preferences/AppLanguage.h"
#include "app/threads/HandOff.h"

#include <QCoreApplication>
#include <QPromise>
#include <QTimer>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

namespace fs = std::filesystem;

namespace tovik {

namespace {

template <typename T>
std::shared_ptr<QPromise<T>> startedPromise() {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    return promise;
}

template <typename T>
void fail(const std::shared_ptr<QPromise<T>>& promise, std::exception_ptr error) {
    promise->setException(error);
    promise->finish();
}

// White space and line ends of any script are trimmed from both ends.
std::string trimmedQuery(std::string_view query) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(query.data(), query.size()));
    int32_t first = 0;
    int32_t last = text.length();
    while (first < last && u_isUWhiteSpace(text.char32At(first))) first = text.moveIndex32(first, 1);
    while (last > first && u_isUWhiteSpace(text.char32At(text.moveIndex32(last, -1)))) last = text.moveIndex32(last, -1);
    std::string out;
    text.tempSubStringBetween(first, last).toUTF8String(out);
    return out;
}

bool sameFolderState(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
           a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// A folder replaced, or whose entries changed, while it was read would mix two states of the
// recording: it is read again, and left out of this scan when it will not hold still (the
// change that moved it brings another scan).
std::optional<Recording> loadWhole(const fs::path& folder) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        struct stat before {};
        struct stat after {};
        if (::lstat(folder.c_str(), &before) != 0 || !S_ISDIR(before.st_mode)) return std::nullopt;
        std::optional<Recording> recording;
        try {
            recording = Recording::load(folder);
        } catch (const std::exception&) {
        }
        if (::lstat(folder.c_str(), &after) != 0) return std::nullopt;
        if (sameFolderState(before, after)) return recording;
    }
    return std::nullopt;
}

// Runs body(0) ... body(count - 1) on a few threads; folders are read one by one from disk and
// their parsing is CPU work, so several at a time keep both busy.
template <typename Body>
void forEachIndex(size_t count, Body body) {
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    if (count < 32 || threads == 1) {
        for (size_t i = 0; i < count; ++i) body(i);
        return;
    }
    std::atomic<size_t> next = 0;
    std::vector<std::jthread> workers;
    for (size_t t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (size_t i = next++; i < count; i = next++) body(i);
        });
}

struct LoadedTexts {
    std::string searchText;
    std::string preview;
    std::string folded;
};

// The texts of each recording whose transcript reads, in list order.
std::vector<std::optional<LoadedTexts>> loadTexts(const std::vector<Recording>& recordings, bool folded) {
    std::vector<std::optional<LoadedTexts>> loaded(recordings.size());
    forEachIndex(recordings.size(), [&](size_t i) {
        if (!recordings[i].transcript) return;
        try {
            const TranscriptTexts transcript = readTranscriptTexts(*recordings[i].transcript);
            LoadedTexts texts{searchText(transcript), previewText(transcript), {}};
            if (folded) texts.folded = searchFolded(texts.searchText);
            loaded[i] = std::move(texts);
        } catch (const std::exception&) {
        }
    });
    return loaded;
}

}  // namespace

struct Library::Scanned {
    std::vector<Recording> recordings;
    std::vector<std::string> foldedTitles;
};

Library::Library(QObject* parent) : QObject(parent) {
    root = [] { return libraryRoot(sharedDefaults()); };
    isRootKnown = [] { return isLibraryRootKnown(sharedDefaults()); };
    staging = []() -> std::optional<fs::path> { return stagingFolder(); };
    workers_.setMaxThreadCount(4);
}

Library::~Library() { workers_.waitForDone(); }

Library& Library::shared() {
    static Library* instance = new Library(QCoreApplication::instance());
    return *instance;
}

void Library::startObserving() {
    if (observing_) return;
    observing_ = true;
    connect(&InAppNotifications::center(), &InAppNotifications::posted, this, [this](const QString& name) {
        if (name == QLatin1String(libraryChangedNotification) || name == QLatin1String(syncReadyNotification))
            refresh();
    });
    QTimer::singleShot(0, this, [this] { refresh(); });
}

QFuture<void> Library::refresh() {
    auto done = startedPromise<void>();
    QFuture<void> future = done->future();
    if (!isRootKnown()) {
        done->finish();
        return future;
    }
    const int generation = ++refreshes_;
    const fs::path rootFolder = root();
    const std::optional<fs::path> stagingFolder = staging ? staging() : std::nullopt;
    auto scanned = std::make_shared<Scanned>();
    runInBackground(
        workers_, this,
        [scanned, scan = scanner, rootFolder, stagingFolder] {
            scanned->recordings = scan(rootFolder, stagingFolder);
            scanned->foldedTitles.reserve(scanned->recordings.size());
            for (const Recording& recording : scanned->recordings)
                scanned->foldedTitles.push_back(searchFolded(recording.title()));
        },
        [this, generation, scanned, done] { applyScan(generation, scanned, done); });
    return future;
}

void Library::applyScan(int generation, const std::shared_ptr<Scanned>& scanned,
                        const std::shared_ptr<QPromise<void>>& done) {
    if (generation != refreshes_) {
        done->finish();
        return;
    }
    foldedTitles_ = std::move(scanned->foldedTitles);
    if (recordings_ != scanned->recordings) {
        recordings_ = scanned->recordings;
        emit recordingsChanged();
    }
    if (!hasLoaded_) {
        hasLoaded_ = true;
        emit hasLoadedChanged();
    }
    scheduleCoverPass();
    backfill(recordings_);
    auto texts = std::make_shared<SearchTexts>();
    auto folded = std::make_shared<TextsByFolder>();
    runInBackground(
        workers_, this,
        [texts, folded, list = recordings_] {
            std::vector<std::optional<LoadedTexts>> loaded = loadTexts(list, true);
            for (size_t i = 0; i < list.size(); ++i) {
                if (!loaded[i]) continue;
                const std::string key = list[i].folder.string();
                texts->searchTexts[key] = std::move(loaded[i]->searchText);
                texts->previews[key] = std::move(loaded[i]->preview);
                (*folded)[key] = std::move(loaded[i]->folded);
            }
        },
        [this, generation, texts, folded, done] { applyTexts(generation, texts, folded, done); });
}

void Library::applyTexts(int generation, const std::shared_ptr<SearchTexts>& texts,
                         const std::shared_ptr<TextsByFolder>& folded, const std::shared_ptr<QPromise<void>>& done) {
    if (generation == refreshes_) {
        foldedSearchTexts_ = std::move(*folded);
        if (searchTexts_ != texts->searchTexts) {
            searchTexts_ = std::move(texts->searchTexts);
            emit searchTextsChanged();
        }
        if (previews_ != texts->previews) {
            previews_ = std::move(texts->previews);
            emit previewsChanged();
        }
    }
    done->finish();
}

std::vector<Recording> Library::scan(const fs::path& rootFolder, const std::optional<fs::path>& stagingFolder) {
    std::vector<fs::path> folders = recordingFolders(rootFolder);
    if (stagingFolder) {
        std::vector<fs::path> staged = finishedStagedFolders(*stagingFolder);
        folders.insert(folders.end(), staged.begin(), staged.end());
    }
    std::vector<std::optional<Recording>> loaded(folders.size());
    forEachIndex(folders.size(), [&](size_t i) { loaded[i] = loadWhole(folders[i]); });
    std::vector<Recording> found;
    found.reserve(folders.size());
    for (auto& recording : loaded)
        if (recording) found.push_back(std::move(*recording));
    std::stable_sort(found.begin(), found.end(), [](const Recording& a, const Recording& b) { return a.date > b.date; });
    return found;
}

Library::SearchTexts Library::loadSearchTexts(const std::vector<Recording>& recordings) {
    SearchTexts texts;
    std::vector<std::optional<LoadedTexts>> loaded = loadTexts(recordings, false);
    for (size_t i = 0; i < recordings.size(); ++i) {
        if (!loaded[i]) continue;
        const std::string key = recordings[i].folder.string();
        texts.searchTexts[key] = std::move(loaded[i]->searchText);
        texts.previews[key] = std::move(loaded[i]->preview);
    }
    return texts;
}

std::vector<Recording> Library::filtered(std::string_view query) const {
    const std::string wanted = trimmedQuery(query);
    if (wanted.empty()) return recordings_;
    const std::string folded = searchFolded(wanted);
    std::vector<Recording> found;
    for (size_t i = 0; i < recordings_.size(); ++i) {
        const Recording& recording = recordings_[i];
        const std::string title =
            i < foldedTitles_.size() ? foldedTitles_[i] : searchFolded(recording.title());
        bool matches = title.find(folded) != std::string::npos;
        if (!matches) {
            auto text = foldedSearchTexts_.find(recording.folder.string());
            matches = text != foldedSearchTexts_.end() && text->second.find(folded) != std::string::npos;
        }
        if (matches) found.push_back(recording);
    }
    return found;
}

std::optional<std::string> Library::preview(const fs::path& folder) const {
    auto found = previews_.find(folder.string());
    if (found == previews_.end()) return std::nullopt;
    return found->second;
}

void Library::backfill(const std::vector<Recording>& recordings) {
    if (backfilling_) return;
    std::vector<Recording> idle;
    for (const Recording& recording : recordings)
        if (!isBusy(recording.folder)) idle.push_back(recording);
    backfilling_ = true;
    runInBackground(workers_, this, [idle] { writeMissingDurations(idle); },
                    [this] {
                        backfilling_ = false;
                        emit backfillFinished();
                    });
}

void Library::writeMissingDurations(const std::vector<Recording>& recordings) {
    for (const Recording& recording : recordings) {
        try {
            const RecordingMeta meta = RecordingMeta::read(recording.folder);
            if (meta.duration || meta.recording.value_or(false) || !recording.audio) continue;
            const auto seconds = audioFileDuration(*recording.audio);
            if (!seconds) continue;
            const auto tenths = sidecarDuration(*seconds);
            if (!tenths) continue;
            updateSidecarDictionary(recording.folder / sidecarFileName, true, std::nullopt,
                                    [&](nlohmann::json& sidecar) { return insertDurationIfMissing(*tenths, sidecar); });
        } catch (const std::exception&) {
        }
    }
}

void Library::scheduleCoverPass() {
    coversAgain_ = true;
    if (coverPassRunning_ || !embedCover) return;
    coverPassRunning_ = true;
    coverPass();
}

void Library::coverPass() {
    if (!coversAgain_) {
        coverPassRunning_ = false;
        return;
    }
    coversAgain_ = false;
    coverNext(std::make_shared<std::vector<Recording>>(recordings_), 0);
}

void Library::coverNext(std::shared_ptr<std::vector<Recording>> list, size_t index) {
    while (index < list->size() && isBusy((*list)[index].folder)) ++index;
    if (index >= list->size() || !embedCover) {
        coverPass();
        return;
    }
    const Recording& recording = (*list)[index];
    const bool refresh = ownChanges.erase(standardizedPath(recording.folder).string()) > 0;
    embedCover(recording, refresh, [this, list, index] {
        // Yields to other work of the main thread between recordings.
        QTimer::singleShot(0, this, [this, list, index] { coverNext(list, index + 1); });
    });
}

template <typename T>
QFuture<T> Library::edit(const Recording& recording, std::function<void()> work,
                         std::function<void(const std::shared_ptr<QPromise<T>>&)> then) {
    auto done = startedPromise<T>();
    QFuture<T> future = done->future();
    if (isBusy(recording.folder)) {
        fail(done, std::make_exception_ptr(BusyError()));
        return future;
    }
    auto error = std::make_shared<std::exception_ptr>();
    runInBackground(
        workers_, this,
        [work = std::move(work), error] {
            try {
                work();
            } catch (...) {
                *error = std::current_exception();
            }
        },
        [error, done, then = std::move(then)] {
            if (*error) return fail(done, *error);
            then(done);
        });
    return future;
}

QFuture<void> Library::setColor(TapeColor color, const Recording& recording) {
    const fs::path folder = recording.folder;
    return edit<void>(recording, [color, folder] { writeColor(color, folder); },
                      [this, folder](const std::shared_ptr<QPromise<void>>& done) {
                          ownChanges.insert(standardizedPath(folder).string());
                          refresh().then(this, [done] { done->finish(); });
                      });
}

void Library::writeColor(TapeColor color, const fs::path& folder) {
    const Date fallback = recordingDate(folder / (folder.filename().string() + ".json"));
    updateSidecarDictionary(folder / sidecarFileName, false, std::chrono::floor<std::chrono::seconds>(fallback),
                            [color](nlohmann::json& sidecar) {
                                if (color == TapeColor::red) sidecar.erase("color");
                                else sidecar["color"] = tapeColorName(color);
                                return true;
                            });
}

QFuture<Recording> Library::rename(const Recording& recording, const std::string& title) {
    auto renamed = std::make_shared<fs::path>();
    return edit<Recording>(
        recording, [folder = recording.folder, title, renamed] { *renamed = renameRecordingFolder(folder, title); },
        [this, recording, renamed](const std::shared_ptr<QPromise<Recording>>& done) {
            const std::string wanted = standardizedPath(*renamed).string();
            ownChanges.insert(wanted);
            refresh().then(this, [this, recording, renamed, wanted, done] {
                auto listed = std::find_if(recordings_.begin(), recordings_.end(), [&](const Recording& item) {
                    return standardizedPath(item.folder).string() == wanted;
                });
                if (listed != recordings_.end()) {
                    done->addResult(*listed);
                } else {
                    // The refresh was overtaken: what is known without reading the folder again.
                    Recording fallback;
                    fallback.folder = *renamed;
                    fallback.audio = audioFile(*renamed);
                    fallback.date = recording.date;
                    fallback.duration = recording.duration;
                    done->addResult(fallback);
                }
                done->finish();
            });
        });
}

QFuture<void> Library::trash(const Recording& recording) {
    // Off the main thread: the trash of another volume copies the whole folder.
    return edit<void>(recording, [folder = recording.folder] { trashItem(folder); },
                      [this](const std::shared_ptr<QPromise<void>>& done) {
                          refresh().then(this, [done] { done->finish(); });
                      });
}

}  // namespace tovik
