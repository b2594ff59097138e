// What the library keeps of each recording folder from one scan to the next, with the stamps
// (identity, size, change times) that tell whether a folder or a transcript changed since: a
// refresh reads again only the folders and the transcripts whose stamp differs.
#pragma once

#include "app/library/LibrarySearch.h"
#include "app/library/Recording.h"
#include "app/library/SearchTextCache.h"
#include "app/threads/ParallelFor.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tovik {

// A file's identity and change stamp; two equal stamps mean the same, unchanged file (within
// the file system's clock tick: see `isSettled`).
struct FileStamp {
    bool exists = false;
    mode_t mode = 0;
    dev_t device = 0;
    ino_t inode = 0;
    int64_t size = 0;
    int64_t modified = 0;  // nanoseconds since the epoch
    int64_t changed = 0;   // the inode's change time: also moves for writes that put the old times back

    bool operator==(const FileStamp&) const = default;

    // The file's stamp; `exists` false when it is missing. A symbolic link is stamped itself
    // unless `followLinks`.
    static FileStamp of(const std::filesystem::path& file, bool followLinks = true);
};

// The texts the library list shows and searches for one recording. The folded search text lies
// in the search cache on disk; only a text the cache would not take stays in memory.
struct RecordingTexts {
    std::string preview;
    TrigramSet trigrams;  // of the folded search text
    SearchTextCache::Place place;  // where the cache keeps the folded search text; row 0: in `folded`
    std::string folded;
    std::string head;     // with a row: the first bytes of the folded text
    uint64_t cacheGeneration = 0;  // the cache's, when the row was written

    // The same texts, wherever they are kept.
    bool operator==(const RecordingTexts& other) const {
        return preview == other.preview && trigrams == other.trigrams && folded == other.folded;
    }
};
// Shared between scans and with the library's maps: an unchanged transcript is read once.
using SharedTexts = std::shared_ptr<const RecordingTexts>;

class LibraryIndex {
public:
    // Answers true once the work at hand has been overtaken by newer work; checked between folders.
    using Overtaken = std::function<bool()>;
    // Called on a worker thread before a folder or a transcript is read from disk.
    using ReadHook = std::function<void(const std::filesystem::path&)>;

    struct Listed {
        std::vector<Recording> recordings;  // newest first
        std::vector<std::string> foldedTitles;  // beside `recordings`
        // The recordings with audio whose sidecar lacks a duration, for the duration backfill,
        // so that a refresh does not read every sidecar again to find the few.
        std::vector<Recording> durationMissing;
    };

    // The recordings of the root and the finished staged ones, newest first (recordings of one
    // date keep the order of the listing); folders whose stamps are unchanged since the last
    // scan are taken from it, and an unchanged list is the last scan's own. Absent when
    // overtaken: what was read so far is kept for the next.
    std::shared_ptr<const Listed> scan(const std::filesystem::path& root,
                                       const std::optional<std::filesystem::path>& staging,
                                       const Overtaken& overtaken = {});
    // The same when only `changed` (folders directly below the root) may differ from the last
    // scan of this root, as the watcher named them: only those are read again, the root listed
    // again only when one of them joins it, and the others are taken as they were without a
    // look. Folders named to a scan that did not finish are read by the next one; a root other
    // than the last scan's, or a last scan that did not finish, is walked whole.
    std::shared_ptr<const Listed> scanChanged(const std::filesystem::path& root,
                                              const std::optional<std::filesystem::path>& staging,
                                              const std::vector<std::filesystem::path>& changed,
                                              const Overtaken& overtaken = {});

    // The texts of each recording, beside it; none where the transcript is missing or does not
    // read. Transcripts whose stamp is unchanged since they were last read are not read again;
    // the stamps are those the last scan took, so the recordings are the ones it listed.
    // Absent when overtaken.
    std::optional<std::vector<SharedTexts>> texts(const std::vector<Recording>& recordings,
                                                  const Overtaken& overtaken = {});

    // Keeps what the scans read of each folder in `cache`, for the next launch's first scan,
    // which takes every folder whose stamps still match from there instead of reading it.
    void keepFolders();

    ReadHook beforeRead;
    // Where the texts are kept; set before the first texts pass (a private one when none is).
    std::shared_ptr<SearchTextCache> cache;

    // Set by a caller that takes a named scan's changes in place: when the named folders were
    // read again in their old places, the scan hands back the last list unchanged and keeps the
    // changed entries for commitPatch(), so that a refresh after one folder changed copies
    // nothing of the others. The list is patched then, where its readers read it: the caller
    // commits while no other thread reads the list, or drops the patch (the next scan finds
    // the same changes again).
    bool patchInPlace = false;
    // Whether the last scan left a patch to commit.
    bool patchPending() const { return !patch_.empty(); }
    // Puts the patch's entries into the last list; true when a recording's value changed (not
    // only its texts' stamps).
    bool commitPatch();

private:
    struct Folder;
    struct Transcript;
    struct Listing;

    std::shared_ptr<const Listed> rescan(const std::filesystem::path& root,
                                         const std::optional<std::filesystem::path>& staging,
                                         const Overtaken& overtaken);
    // Whether a folder named as changed is a recording folder the last scan did not list.
    bool joinsRoot(const std::string& folder) const;
    // `parent`, when open, is the folder that holds `folder`.
    std::shared_ptr<const Folder> load(const std::filesystem::path& folder, int parent = -1) const;
    // `load`, keeping the transcript read for the folder's earlier state when it is the same.
    std::shared_ptr<const Folder> reload(const std::filesystem::path& folder,
                                         const std::shared_ptr<const Folder>& earlier, int parent = -1) const;
    void indexRoot();
    // Whether `found` (sorted) differs from the last list only by folders read again in their
    // places; those are kept in `patch_` then.
    bool stagePatch(const std::vector<std::shared_ptr<const Folder>>& found);
    using Paths = std::shared_ptr<const std::vector<std::filesystem::path>>;
    Paths listRoot(const std::filesystem::path& root);

    // Stores what a scan found, keeping entries of folders it did not reach unless it was whole.
    template <typename Entry>
    static void keep(std::unordered_map<std::string, std::shared_ptr<const Entry>>& entries,
                     const std::vector<std::string>& keys, const std::vector<std::shared_ptr<const Entry>>& found,
                     bool whole);

    std::shared_ptr<const Listing> listing_;
    // The root of the last finished scan and its folders in listing order, with what was read
    // of each (none where nothing held still) and their positions; folders named as changed
    // since, and whether something unnamed may have changed (then the next scan walks
    // everything).
    std::filesystem::path scannedRoot_;
    Paths rootFolders_ = std::make_shared<const std::vector<std::filesystem::path>>();
    std::vector<std::shared_ptr<const Folder>> rootEntries_;
    std::unordered_map<std::string, size_t> rootIndex_;
    std::unordered_set<std::string> changed_;
    bool wholeChanged_ = true;
    // Whether the last finished scan looked only at named folders: the transcripts of the
    // others are trusted then, however recently they were written.
    bool lastScanNamed_ = false;
    // The last list and the folders it was made of, in its order; the positions and folders a
    // patch would change.
    std::shared_ptr<Listed> listed_;
    std::vector<std::pair<size_t, std::shared_ptr<const Folder>>> patch_;
    std::vector<std::shared_ptr<const Folder>> listedFolders_;
    std::unordered_map<std::string, std::shared_ptr<const Folder>> folders_;
    // What the cache keeps of the folders: the rows an earlier launch left, read once for the
    // first scan; the entries the cache holds now; rows of folders that are no more.
    bool keptRowsTaken_ = false;
    std::unordered_map<std::string, std::string> keptRows_;
    std::unordered_map<std::string, std::shared_ptr<const Folder>> kept_;
    std::vector<std::string> unlistedRows_;
};

}  // namespace tovik
