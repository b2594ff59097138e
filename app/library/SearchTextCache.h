// The library's search texts on disk, so that they need not stay in memory and a launch need not
// read every transcript again: an SQLite file keeps per transcript file its stamp, its preview,
// the set of its runs of three bytes and where its folded search text lies in a second file of
// plain texts one after another, which a search reads piece by piece, each piece in one read.
// Beside them it keeps what the last scan read of each recording folder, so that a launch need
// not read every folder again either.
// A cache only: files that are missing, of another format, damaged or not each other's pair are
// made anew, and whatever they lost is read from the transcripts again. Every operation may be
// called from any thread.
#pragma once

#include "app/library/LibrarySearch.h"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

struct sqlite3;

namespace tovik {

// What tells whether a transcript changed since its texts were kept (see FileStamp).
struct TranscriptStamp {
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = 0;
    int64_t modified = 0;
    int64_t changed = 0;
    bool operator==(const TranscriptStamp&) const = default;
};

class SearchTextCache {
public:
    // The cache in `file`, made when missing; none: a file of this process's own in the private
    // temporary folder, removed with the cache, or at a later opening when this process died. The texts are moved together when it opens once
    // the room of replaced and forgotten ones is more than the live texts and `compactAbove`.
    explicit SearchTextCache(std::optional<std::filesystem::path> file = std::nullopt,
                             int64_t compactAbove = int64_t{64} << 20);
    ~SearchTextCache();
    SearchTextCache(const SearchTextCache&) = delete;
    SearchTextCache& operator=(const SearchTextCache&) = delete;

    // The first bytes of each folded text, which the library keeps in memory: a word that a
    // text holds often is found there without a read.
    static constexpr size_t headBytes = 1024;

    // Where a folded text lies: its row, and its bytes in the texts file.
    struct Place {
        int64_t row = 0;
        int64_t at = 0;
        int64_t length = 0;
    };
    struct Kept {
        Place place;
        std::string preview;
        TrigramSet trigrams;
        std::string head;  // its first `headBytes`
    };
    // The texts kept for the transcript when they were made from this very state of it (and it
    // had settled then).
    std::optional<Kept> find(const std::filesystem::path& transcript, const TranscriptStamp& stamp) const;
    // Keeps the texts of this state of the transcript in place of any earlier ones; where they
    // lie, or none when the files would not take them (the texts are then searched in memory;
    // see `Library`). Visible to searches once committed: at the latest by `commit()`.
    std::optional<Place> keep(const std::filesystem::path& transcript, const TranscriptStamp& stamp, bool settled,
                                const std::string& preview, const TrigramSet& trigrams, std::string_view folded);
    void commit();
    // Forgets the transcripts under `root` that are not in `kept`.
    void forgetOthers(const std::filesystem::path& root, const std::unordered_set<std::string>& kept);

    // What the index read of each recording folder, in its own bytes, by the folder's path: a
    // launch takes the folders that did not change since from here instead of reading them.
    std::vector<std::pair<std::string, std::string>> keptFolders() const;
    // Keeps `put` (paths and bytes) in place of any earlier entries and forgets `gone`; false
    // when the file would not take them.
    bool keepFolders(const std::vector<std::pair<std::string, std::string>>& put, const std::vector<std::string>& gone);

    // Whether the folded text at `place` contains the folded query.
    bool contains(const Place& place, std::string_view foldedQuery) const;
    // A searcher that keeps its buffer for many texts: one per thread of a search.
    class Reader;
    std::unique_ptr<Reader> reader() const;

    // Makes the file anew when a statement found it damaged; waits for the searches running.
    void repairIfDamaged();
    // Counts up each time the file was made anew: rows from before are gone.
    uint64_t generation() const { return generation_.load(); }
    const std::filesystem::path& file() const { return file_; }
    // The file of the folded texts beside it.
    std::filesystem::path textsFile() const { return file_.string() + "-texts"; }

private:
    struct Connection;
    void open();
    bool openOnce();
    // Opens the texts file that pairs with the database, or makes both anew (forgetting every
    // row) when they do not pair; `fresh`: the database was just made. Moves the texts together
    // when most of the file is room of texts replaced or forgotten.
    bool openTexts(bool fresh);
    bool compactTexts(int64_t live);
    void removeFiles() const;
    // Takes the lock that lets this process alone use `file`; false when another holds it.
    bool claim(const std::filesystem::path& file);
    std::unique_ptr<Connection> connect(bool writer) const;
    // A statement failed: the file is made anew when it is damaged.
    void failed(int code) const;
    void returnConnection(std::unique_ptr<Connection> connection) const;

    std::filesystem::path file_;
    bool temporary_ = false;
    int64_t compactAbove_;
    int claim_ = -1;  // the lock file held while the files are this process's
    int apart_ = -1;  // the own folder of a run that keeps its files apart, held locked
    std::unique_ptr<Connection> writer_;  // under writing_
    mutable std::mutex writing_;
    size_t pendingBytes_ = 0;  // written since the last commit
    int texts_ = -1;           // the texts file; read by searches, appended to under writing_
    int64_t textsEnd_ = 0;     // under writing_
    mutable std::mutex readersLock_;
    mutable std::vector<std::unique_ptr<Connection>> readers_;
    // Searches share it; making the file anew takes it alone.
    mutable std::shared_mutex fileLock_;
    mutable std::atomic<bool> damaged_ = false;
    std::atomic<uint64_t> generation_ = 0;
};

class SearchTextCache::Reader {
public:
    ~Reader();
    // From byte `from` on (the bytes before it were searched elsewhere).
    bool contains(const Place& place, std::string_view foldedQuery, size_t from);

private:
    friend class SearchTextCache;
    explicit Reader(const SearchTextCache& cache);
    const SearchTextCache& cache_;
    std::shared_lock<std::shared_mutex> lock_;
    std::string buffer_;
};

}  // namespace tovik
