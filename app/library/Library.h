// The library: the one list of recordings that the windows and the player read, newest first,
// with a search text and a transcript preview per recording. It rescans when the watcher or the
// sync folder announces a change, keeps the newest scan only, and carries the user's edits
// (rename, colour, trash). A Qt Core object of the main thread: the file work runs on its own
// worker threads and comes back with queued calls.
#pragma once

#include "app/library/Recording.h"
#include "app/strings/StringTable.h"
#include "speech/runtime/PlatformSupport.h"

#include <QFuture>
#include <QPromise>
#include <QObject>
#include <QThreadPool>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tovik {

class Library : public QObject {
    Q_OBJECT

public:
    // Keyed by the text of `Recording::folder`.
    using TextsByFolder = std::unordered_map<std::string, std::string>;

    struct SearchTexts {
        TextsByFolder searchTexts;
        TextsByFolder previews;
    };

    // A rename, colour change or trash of a recording that is being transcribed or summarised.
    class BusyError : public MessageError {
    public:
        BusyError()
            : message_(localizedText("window.busy", "Wacht tot de transcriptie of samenvatting van deze opname klaar is.")) {}
        const std::string& message() const override { return message_; }

    private:
        std::string message_;
    };

    using Scanner = std::function<std::vector<Recording>(const std::filesystem::path& root,
                                                         const std::optional<std::filesystem::path>& staging)>;
    // Draws a recording's cover (again, with refresh) and calls `done` on the main thread.
    using CoverEmbedder = std::function<void(const Recording&, bool refresh, std::function<void()> done)>;

    explicit Library(QObject* parent = nullptr);
    ~Library() override;

    // The application's library, made on first use on the main thread.
    static Library& shared();

    // --- What the windows read (main thread) ---
    const std::vector<Recording>& recordings() const { return recordings_; }
    const TextsByFolder& searchTexts() const { return searchTexts_; }
    const TextsByFolder& previews() const { return previews_; }
    // True once a refresh has been applied.
    bool hasLoaded() const { return hasLoaded_; }

    // The recordings whose title, or else whose search text, contains the query, ignoring case
    // and accents; the whole list for a query of white space.
    std::vector<Recording> filtered(std::string_view query) const;
    std::optional<std::string> preview(const std::filesystem::path& folder) const;

    // --- Where it looks; the application replaces these at launch ---
    std::function<std::filesystem::path()> root;
    // False while the root cannot be named yet; refreshes then change nothing.
    std::function<bool()> isRootKnown;
    std::function<std::optional<std::filesystem::path>()> staging;
    // Whether a recording folder is being transcribed, summarised or waits to be.
    std::function<bool(const std::filesystem::path&)> isBusy = [](const std::filesystem::path&) { return false; };
    Scanner scanner = &Library::scan;
    CoverEmbedder embedCover;

    // Refreshes on "tovikLibraryChanged" and "tovikICloudReady" and loads the list once; later
    // calls do nothing.
    void startObserving();

    // Rescans and applies the result unless a newer refresh started meanwhile; the future
    // finishes when the list and its search texts are applied or dropped.
    QFuture<void> refresh();
    int refreshes() const { return refreshes_; }

    // The recordings of the root and the finished staged ones, newest first; recordings of one
    // date keep the order of the listing (library folders by name, then staged ones by name).
    static std::vector<Recording> scan(const std::filesystem::path& root,
                                       const std::optional<std::filesystem::path>& staging);
    // Search texts and previews of the recordings whose transcript reads.
    static SearchTexts loadSearchTexts(const std::vector<Recording>& recordings);

    // Writes the measured duration into the sidecars that lack one, in the background; ignored
    // while one runs.
    void backfill(const std::vector<Recording>& recordings);
    bool isBackfilling() const { return backfilling_; }
    static void writeMissingDurations(const std::vector<Recording>& recordings);

    // Standardised folder paths whose cover the next cover pass draws again.
    std::set<std::string> ownChanges;
    void scheduleCoverPass();
    bool isCoverPassRunning() const { return coverPassRunning_; }

    // --- Edits; each fails with BusyError for a busy recording ---
    QFuture<void> setColor(TapeColor color, const Recording& recording);
    // The recording under its new name.
    QFuture<Recording> rename(const Recording& recording, const std::string& title);
    // Moves the folder into the desktop's trash.
    QFuture<void> trash(const Recording& recording);

    // Stores the colour in the folder's sidecar (red removes it), making the sidecar when missing.
    static void writeColor(TapeColor color, const std::filesystem::path& folder);

signals:
    void recordingsChanged();
    void searchTextsChanged();
    void previewsChanged();
    void hasLoadedChanged();
    void backfillFinished();

private:
    struct Scanned;
    void applyScan(int generation, const std::shared_ptr<Scanned>& scanned, const std::shared_ptr<QPromise<void>>& done);
    void applyTexts(int generation, const std::shared_ptr<SearchTexts>& texts,
                    const std::shared_ptr<TextsByFolder>& folded, const std::shared_ptr<QPromise<void>>& done);
    void coverPass();
    void coverNext(std::shared_ptr<std::vector<Recording>> list, size_t index);
    // Refuses a busy recording; else runs `work` on a worker and, unless it threw, `then` here.
    template <typename T>
    QFuture<T> edit(const Recording& recording, std::function<void()> work,
                    std::function<void(const std::shared_ptr<QPromise<T>>&)> then);

    std::vector<Recording> recordings_;
    std::vector<std::string> foldedTitles_;  // beside recordings_
    TextsByFolder searchTexts_;
    TextsByFolder foldedSearchTexts_;
    TextsByFolder previews_;
    bool hasLoaded_ = false;
    bool observing_ = false;
    int refreshes_ = 0;
    bool backfilling_ = false;
    bool coverPassRunning_ = false;
    bool coversAgain_ = false;
    // Last member: destroyed first, it waits for the work that posts back to this object.
    QThreadPool workers_;
};


}  // namespace tovik
