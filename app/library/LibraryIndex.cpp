#include "app/library/LibraryIndex.h"

#include "app/files/JsonFiles.h"
#include "app/files/RecordingNames.h"
#include "app/files/RecordingSidecar.h"
#include "app/files/RecordingsFolder.h"
#include "app/library/LibrarySearch.h"
#include "app/library/StagedPublishing.h"
#include "app/library/TranscriptTexts.h"
#include "speech/runtime/platform/FileOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <unordered_set>

namespace fs = std::filesystem;

namespace tovik {

namespace {

// A write within the same tick of the file system's clock as a stamp leaves the stamp equal, and
// some file systems keep whole seconds (two on FAT): a file modified this shortly before it was
// stamped is read again by the next scan.
constexpr int64_t settleNanoseconds = 2'000'000'000;
// Attempts to read a folder or transcript that keeps changing while it is read.
constexpr int readAttempts = 3;

int64_t nanoseconds(const timespec& time) { return static_cast<int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec; }

int64_t wallClockNow() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

bool settledAt(const FileStamp& stamp, int64_t takenAt) {
    return !stamp.exists || stamp.modified < takenAt - settleNanoseconds;
}

FileStamp stampOf(const std::optional<fs::path>& file) { return file ? FileStamp::of(*file) : FileStamp{}; }

TranscriptStamp cacheStamp(const FileStamp& stamp) {
    return {stamp.device, stamp.inode, stamp.size, stamp.modified, stamp.changed};
}

// A folder's entry as the cache keeps it: numbers in this machine's own order (the cache is a
// file of this machine's), texts with their length before them. Raised whenever what a folder's
// read makes of the same files changes: entries of another format are read again.
constexpr uint8_t keptFormat = 1;

class Bytes {
public:
    template <typename T>
    void put(T value) {
        static_assert(std::is_trivially_copyable_v<T>);
        out_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void put(const std::string& text) {
        put(uint32_t(text.size()));
        out_ += text;
    }
    void put(const FileStamp& stamp) {
        put(uint8_t(stamp.exists));
        put(uint32_t(stamp.mode));
        put(uint64_t(stamp.device));
        put(uint64_t(stamp.inode));
        put(stamp.size);
        put(stamp.modified);
        put(stamp.changed);
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// Reads what Bytes wrote; once short of bytes, every later read fails too.
class Reading {
public:
    explicit Reading(std::string_view in) : in_(in) {}
    template <typename T>
    bool get(T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (in_.size() < sizeof value) return whole_ = false;
        std::memcpy(&value, in_.data(), sizeof value);
        in_.remove_prefix(sizeof value);
        return true;
    }
    bool get(std::string& text) {
        uint32_t length = 0;
        if (!get(length) || in_.size() < length) return whole_ = false;
        text.assign(in_.substr(0, length));
        in_.remove_prefix(length);
        return true;
    }
    bool get(FileStamp& stamp) {
        uint8_t exists = 0;
        uint32_t mode = 0;
        uint64_t device = 0, inode = 0;
        const bool read = get(exists) && get(mode) && get(device) && get(inode) && get(stamp.size) &&
                          get(stamp.modified) && get(stamp.changed);
        stamp.exists = exists != 0;
        stamp.mode = mode_t(mode);
        stamp.device = dev_t(device);
        stamp.inode = ino_t(inode);
        return read;
    }
    // Read whole, to the last byte.
    bool done() const { return whole_ && in_.empty(); }

private:
    std::string_view in_;
    bool whole_ = true;
};

FileStamp stampFrom(const struct stat& info) {
    return FileStamp{true, info.st_mode, info.st_dev, info.st_ino, static_cast<int64_t>(info.st_size),
                     nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

// The stamp of `name` in the open folder `folder`, through links unless `followLinks` is false.
FileStamp stampAt(int folder, const std::string& name, bool followLinks = true) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return {};
    return stampFrom(info);
}

struct FolderEntry {
    std::string name;
    unsigned char type = DT_UNKNOWN;
};

// The entries of the open folder `listing` but "." and "..".
std::vector<FolderEntry> entriesOf(DIR* listing) {
    std::vector<FolderEntry> entries;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") entries.push_back(FolderEntry{std::string(name), entry->d_type});
    }
    return entries;
}

// The sidecar of the open folder `folder`, opened, stated and read once; `stamp` is the open
// file's. Absent when it does not read or decode.
std::optional<RecordingMeta> sidecarAt(int folder, const fs::path& path, FileStamp& stamp) {
    const FileDescriptor file(::openat(folder, sidecarFileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
        stamp = stampAt(folder, sidecarFileName);
        return std::nullopt;
    }
    stamp = stampFrom(info);
    if (!S_ISREG(info.st_mode) || static_cast<size_t>(info.st_size) > smallJsonFileLimit) return std::nullopt;
    try {
        std::string bytes;
        return RecordingMeta::decode(readOpenFile(file.get(), static_cast<size_t>(info.st_size), bytes, path / sidecarFileName));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

FileStamp FileStamp::of(const fs::path& file, bool followLinks) {
    struct stat info {};
    if ((followLinks ? ::stat(file.c_str(), &info) : ::lstat(file.c_str(), &info)) != 0) return {};
    return stampFrom(info);
}

struct LibraryIndex::Transcript {
    fs::path file;
    FileStamp stamp;
    bool settled = false;
    SharedTexts texts;  // none: the transcript does not read
};

struct LibraryIndex::Folder {
    FileStamp folder;  // the folder itself: its entries
    FileStamp sidecar;
    FileStamp audio;
    FileStamp transcript;
    bool settled = false;
    std::optional<Recording> recording;  // absent for a folder that holds no recording
    bool durationMissing = false;        // its sidecar lacks the duration the backfill writes
    std::string foldedTitle;
    // The transcript's texts as last read for this folder; set by the texts pass, which has the
    // index to itself, or carried over from the folder's previous state when the transcript is
    // the same settled file.
    mutable std::shared_ptr<const Transcript> read;

    // Takes the transcript read for an earlier state of the folder when it is still the same.
    void carry(const std::shared_ptr<const Folder>& earlier) const {
        if (!earlier || !earlier->read || !earlier->read->settled || !recording || !recording->transcript) return;
        if (earlier->read->stamp == transcript && earlier->read->file.native() == recording->transcript->native())
            read = earlier->read;
    }

    // The entry as the cache keeps it for the folder at `path`; none for one that may still be
    // changing, or whose files lie elsewhere.
    std::optional<std::string> keptBytes(const fs::path& path) const {
        if (!settled) return std::nullopt;
        Bytes out;
        out.put(keptFormat);
        for (const FileStamp* stamp : {&folder, &sidecar, &audio, &transcript}) out.put(*stamp);
        out.put(uint8_t(recording.has_value()));
        if (recording) {
            if (recording->folder != path || (recording->audio && recording->audio->parent_path() != path) ||
                (recording->transcript && *recording->transcript != transcriptPath(path)))
                return std::nullopt;
            out.put(uint8_t(recording->audio.has_value()));
            out.put(recording->audio ? recording->audio->filename().string() : std::string());
            out.put(uint8_t(recording->transcript.has_value()));
            out.put(int64_t(recording->date.time_since_epoch().count()));
            out.put(recording->duration);
            out.put(uint8_t(recording->color));
            out.put(uint32_t(recording->markers.size()));
            for (double marker : recording->markers) out.put(marker);
            out.put(uint8_t(durationMissing));
            out.put(foldedTitle);
        }
        return out.take();
    }

    // An entry the cache kept for the folder at `path`; none when it does not read whole.
    static std::shared_ptr<Folder> fromKept(const fs::path& path, std::string_view bytes) {
        Reading in(bytes);
        uint8_t format = 0, held = 0;
        auto read = std::make_shared<Folder>();
        if (!in.get(format) || format != keptFormat) return nullptr;
        for (FileStamp* stamp : {&read->folder, &read->sidecar, &read->audio, &read->transcript}) in.get(*stamp);
        if (!in.get(held)) return nullptr;
        if (held) {
            Recording recording;
            recording.folder = path;
            uint8_t hasAudio = 0, hasTranscript = 0, color = 0, missing = 0;
            std::string audioName;
            int64_t date = 0;
            uint32_t markers = 0;
            in.get(hasAudio);
            in.get(audioName);
            in.get(hasTranscript);
            in.get(date);
            in.get(recording.duration);
            in.get(color);
            in.get(markers);
            if (markers > bytes.size() / sizeof(double)) return nullptr;
            recording.markers.resize(markers);
            for (double& marker : recording.markers) in.get(marker);
            in.get(missing);
            in.get(read->foldedTitle);
            // The audio's name is one entry of the folder itself.
            const bool audioNamed = !audioName.empty() && audioName != "." && audioName != ".." &&
                                    audioName.find('/') == std::string::npos;
            // A sidecar's JSON holds no number that is not finite: such a figure is damage.
            const bool finite = std::isfinite(recording.duration) &&
                                std::all_of(recording.markers.begin(), recording.markers.end(),
                                            [](double marker) { return std::isfinite(marker); });
            if (!in.done() || !finite || color >= allTapeColors.size() || (hasAudio && !audioNamed)) return nullptr;
            if (hasAudio) recording.audio = path / audioName;
            if (hasTranscript) recording.transcript = transcriptPath(path);
            recording.date = Date(Date::duration(date));
            recording.color = TapeColor(color);
            read->durationMissing = missing != 0;
            read->recording = std::move(recording);
        } else if (!in.done()) {
            return nullptr;
        }
        read->settled = true;
        return read;
    }

    enum class Read { whole, changed, notFolder, byPath };
    // Reads the folder through a descriptor of it: its entries in one listing, its files opened
    // and stated by their names in it rather than by whole paths; what it finds is what
    // readByPath would. `byPath` where the folder cannot be read this way, `changed` where it
    // changed while read. `parent`, when open, is the folder that holds `path`: the folder is
    // opened and stamped by its name in it, not by a walk of the whole path.
    Read readThrough(const fs::path& path, int parent = -1);
    void readByPath(const fs::path& path) {
        const std::optional<fs::path> audioPath = audioFile(path);
        // One look tells both whether the transcript is there and its stamp.
        transcript = FileStamp::of(transcriptPath(path));
        const std::optional<fs::path> transcriptFile =
            transcript.exists ? std::optional<fs::path>(transcriptPath(path)) : std::nullopt;
        sidecar = FileStamp::of(path / sidecarFileName);
        audio = stampOf(audioPath);
        try {
            recording = Recording::load(path, audioPath, transcriptFile, localDownloadStatus(), &durationMissing);
        } catch (const std::exception&) {
        }
    }

    // Whether the folder still holds what was read from it. `parent`, when open, is the folder
    // that holds `path`: the folder and its files are stated by their names in it, not by walks of
    // the whole path.
    bool isCurrent(const fs::path& path, int parent = -1) const {
        if (!settled) return false;
        const std::string title = path.filename().string();
        const bool inParent = parent >= 0 && !title.empty();
        const auto stampOfFile = [&](const std::optional<fs::path>& file) -> FileStamp {
            if (!file) return {};
            if (inParent && file->parent_path() == path) return stampAt(parent, title + '/' + file->filename().string());
            return FileStamp::of(*file);
        };
        if ((inParent ? stampAt(parent, title, false) : FileStamp::of(path, false)) != folder) return false;
        if (stampOfFile(path / sidecarFileName) != sidecar) return false;
        if (!recording) return true;
        return stampOfFile(recording->audio) == audio && stampOfFile(recording->transcript) == transcript;
    }
};


LibraryIndex::Folder::Read LibraryIndex::Folder::readThrough(const fs::path& path, int parent) {
    const std::string title = path.filename().string();
    if (title.empty()) return Read::byPath;
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    const int opened = parent >= 0 ? ::openat(parent, title.c_str(), flags) : ::open(path.c_str(), flags);
    if (opened < 0) return errno == ENOENT || errno == ENOTDIR || errno == ELOOP ? Read::notFolder : Read::byPath;
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(opened), ::closedir);
    if (!listing) {
        ::close(opened);
        return Read::byPath;
    }
    const int dir = ::dirfd(listing.get());
    struct stat info {};
    if (::fstat(dir, &info) != 0 || !S_ISDIR(info.st_mode)) return Read::byPath;
    folder = stampFrom(info);
    std::vector<FolderEntry> entries = entriesOf(listing.get());
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    const std::string transcriptName = title + ".json";
    bool transcriptListed = false;
    bool sidecarListed = false;
    std::vector<std::string> visible;
    visible.reserve(entries.size());
    for (const FolderEntry& entry : entries) {
        if (entry.name == transcriptName) transcriptListed = true;
        else if (entry.name == sidecarFileName) sidecarListed = true;
        if (!entry.name.starts_with(".")) visible.push_back(entry.name);
    }
    const std::optional<std::string> audioName = audioFileName(title, visible);

    if (transcriptListed) transcript = stampAt(dir, transcriptName);
    const std::optional<fs::path> transcriptFile =
        transcript.exists ? std::optional<fs::path>(path / transcriptName) : std::nullopt;

    const std::optional<RecordingMeta> meta = sidecarListed ? sidecarAt(dir, path, sidecar) : std::nullopt;

    // The audio file opened once for both its stamp and its header, never through a link; one
    // that is a link, or not listed as a plain file, is left to the path's own reads.
    std::optional<fs::path> audioPath;
    std::optional<HeaderLength> header;
    bool headerRead = false;
    if (audioName) {
        audioPath = path / *audioName;
        const auto listed = std::find_if(entries.begin(), entries.end(),
                                         [&](const FolderEntry& entry) { return entry.name == *audioName; });
        if (listed->type == DT_REG) {
            const FileDescriptor file(::openat(dir, audioName->c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
            struct stat audioInfo {};
            if (file.get() >= 0 && ::fstat(file.get(), &audioInfo) == 0) {
                audio = stampFrom(audioInfo);
                header = headerLength(*audioPath, file.get(), audioInfo);
                headerRead = true;
            }
        }
        if (!headerRead) audio = stampAt(dir, *audioName);
    }

    try {
        recording = Recording::loadRead(path, audioPath, transcriptFile, meta, headerRead ? &header : nullptr,
                                        localDownloadStatus(), &durationMissing);
    } catch (const std::exception&) {
    }

    // What was read is current when its files and then the folder at the path are unchanged:
    // the names are looked up in the folder read, and the path is the same folder last.
    if (stampAt(dir, sidecarFileName) != sidecar) return Read::changed;
    if (recording) {
        if (audioName && stampAt(dir, *audioName) != audio) return Read::changed;
        if (transcriptFile && stampAt(dir, transcriptName) != transcript) return Read::changed;
    }
    if ((parent >= 0 ? stampAt(parent, title, false) : FileStamp::of(path, false)) != folder) return Read::changed;
    return Read::whole;
}

struct LibraryIndex::Listing {
    fs::path root;
    FileStamp stamp;
    bool settled = false;
    Paths folders;
};

// A folder replaced, or whose entries or files changed, while it was read would mix two states
// of the recording: it is read again, and left out of this scan when it will not hold still (the
// change that moved it brings another scan).
std::shared_ptr<const LibraryIndex::Folder> LibraryIndex::load(const fs::path& path, int parent) const {
    if (beforeRead) beforeRead(path);
    for (int attempt = 0; attempt < readAttempts; ++attempt) {
        const int64_t takenAt = wallClockNow();
        auto read = std::make_shared<Folder>();
        const Folder::Read how = read->readThrough(path, parent);
        if (how == Folder::Read::notFolder) return nullptr;
        if (how == Folder::Read::changed) continue;
        if (how == Folder::Read::byPath) {
            read = std::make_shared<Folder>();
            read->folder = FileStamp::of(path, false);
            if (!read->folder.exists || !S_ISDIR(read->folder.mode)) return nullptr;
            read->readByPath(path);
            read->settled = true;
            if (!read->isCurrent(path)) continue;
        }
        read->settled = settledAt(read->folder, takenAt) && settledAt(read->sidecar, takenAt) &&
                        settledAt(read->audio, takenAt) && settledAt(read->transcript, takenAt);
        if (read->recording) read->foldedTitle = searchFolded(read->recording->title());
        return read;
    }
    return nullptr;
}

void LibraryIndex::keepFolders() {
    if (!cache) return;
    std::vector<std::pair<std::string, std::string>> put;
    std::vector<std::string> gone;
    std::vector<std::shared_ptr<const Folder>> putFolders;
    for (const auto& [path, folder] : folders_) {
        const auto known = kept_.find(path);
        if (known != kept_.end() && known->second == folder) continue;
        if (auto bytes = folder->keptBytes(path)) {
            put.emplace_back(path, std::move(*bytes));
            putFolders.push_back(folder);
        } else if (known != kept_.end()) {
            gone.push_back(path);
        }
    }
    for (const auto& [path, folder] : kept_)
        if (!folders_.contains(path)) gone.push_back(path);
    gone.insert(gone.end(), unlistedRows_.begin(), unlistedRows_.end());
    if (!cache->keepFolders(put, gone)) return;
    unlistedRows_.clear();
    for (const std::string& path : gone) kept_.erase(path);
    for (size_t i = 0; i < put.size(); ++i) kept_[put[i].first] = std::move(putFolders[i]);
}

LibraryIndex::Paths LibraryIndex::listRoot(const fs::path& root) {
    const int64_t takenAt = wallClockNow();
    const FileStamp before = FileStamp::of(root);
    if (listing_ && listing_->settled && listing_->root == root && listing_->stamp == before && before.exists)
        return listing_->folders;
    // Shared with the listing kept for the next scan: ten thousand paths are not copied.
    auto folders = std::make_shared<const std::vector<fs::path>>(recordingFolders(root));
    if (before.exists && FileStamp::of(root) == before)
        listing_ = std::make_shared<Listing>(Listing{root, before, settledAt(before, takenAt), folders});
    else
        listing_.reset();
    return folders;
}

template <typename Entry>
void LibraryIndex::keep(std::unordered_map<std::string, std::shared_ptr<const Entry>>& entries,
                        const std::vector<std::string>& keys, const std::vector<std::shared_ptr<const Entry>>& found,
                        bool whole) {
    size_t kept = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        if (!found[i]) continue;
        entries[keys[i]] = found[i];
        ++kept;
    }
    if (!whole || entries.size() == kept) return;
    // Entries of folders that are gone, or were left out this time.
    std::unordered_set<std::string> current;
    for (size_t i = 0; i < found.size(); ++i)
        if (found[i]) current.insert(keys[i]);
    std::erase_if(entries, [&](const auto& entry) { return !current.contains(entry.first); });
}

std::shared_ptr<const LibraryIndex::Listed> LibraryIndex::scan(const fs::path& root,
                                                               const std::optional<fs::path>& staging,
                                                               const Overtaken& overtaken) {
    wholeChanged_ = true;
    return rescan(root, staging, overtaken);
}

std::shared_ptr<const LibraryIndex::Listed> LibraryIndex::scanChanged(const fs::path& root,
                                                                      const std::optional<fs::path>& staging,
                                                                      const std::vector<fs::path>& changed,
                                                                      const Overtaken& overtaken) {
    for (const fs::path& folder : changed) {
        if (folder.parent_path() != root) wholeChanged_ = true;
        changed_.insert(folder.string());
    }
    if (root != scannedRoot_) wholeChanged_ = true;
    return rescan(root, staging, overtaken);
}

bool LibraryIndex::joinsRoot(const std::string& folder) const {
    const fs::path path = folder;
    return !rootIndex_.contains(folder) && isRealDirectory(path) && !isReservedFolderName(path.filename().string());
}

std::shared_ptr<const LibraryIndex::Folder> LibraryIndex::reload(const fs::path& path,
                                                                 const std::shared_ptr<const Folder>& earlier,
                                                                 int parent) const {
    auto fresh = load(path, parent);
    if (fresh) fresh->carry(earlier);
    return fresh;
}

std::shared_ptr<const LibraryIndex::Listed> LibraryIndex::rescan(const fs::path& root,
                                                                 const std::optional<fs::path>& staging,
                                                                 const Overtaken& overtaken) {
    patch_.clear();
    // What an earlier launch kept of the folders is read beside the listing, once; each entry is
    // made from its bytes on the thread that looks at its folder.
    std::future<std::unordered_map<std::string, std::string>> keptRows;
    if (!keptRowsTaken_ && cache) {
        keptRows = std::async(std::launch::async, [kept = cache] {
            std::unordered_map<std::string, std::string> rows;
            // A cache only: rows that cannot be read are read from the folders again.
            try {
                auto found = kept->keptFolders();
                rows.reserve(found.size());
                for (auto& [path, bytes] : found) rows.emplace(std::move(path), std::move(bytes));
            } catch (const std::exception&) {
                rows.clear();
            }
            return rows;
        });
    }
    keptRowsTaken_ = true;
    const bool whole = wholeChanged_ || !listed_;
    // Only the named folders are read when none of them joins the root, whose place in the
    // collation only a listing knows.
    const bool named = !whole &&
                       std::none_of(changed_.begin(), changed_.end(), [&](const std::string& folder) { return joinsRoot(folder); });
    // A named scan keeps the last listing's paths where they are: copying ten thousand of them
    // costs more than reading the folder that changed.
    Paths listing;
    if (!named) listing = listRoot(root);
    const std::vector<fs::path>& rootPaths = named ? *rootFolders_ : *listing;
    const size_t rootCount = rootPaths.size();
    const std::vector<fs::path> staged = staging ? finishedStagedFolders(*staging) : std::vector<fs::path>{};
    const auto pathAt = [&](size_t i) -> const fs::path& { return i < rootCount ? rootPaths[i] : staged[i - rootCount]; };
    const size_t total = rootCount + staged.size();
    // The root's folders are opened by their names in it: ten thousand walks of the whole path
    // down to the root cost more than reading the folders' entries.
    const FileDescriptor rootFolder(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::shared_ptr<const Folder>> found;
    if (named) found = rootEntries_;
    found.resize(total);
    // The folders to look at: all of them, or the named ones and the staged ones (which lie
    // outside the watched root).
    std::vector<size_t> looked;
    if (named) {
        for (const std::string& folder : changed_)
            if (auto at = rootIndex_.find(folder); at != rootIndex_.end()) looked.push_back(at->second);
        for (size_t i = rootCount; i < total; ++i) looked.push_back(i);
    } else {
        looked.resize(total);
        for (size_t i = 0; i < total; ++i) looked[i] = i;
    }
    if (keptRows.valid()) keptRows_ = keptRows.get();
    std::vector<std::string> keys(total);
    // The folders taken as an earlier launch kept them.
    std::vector<char> takenKept(keptRows_.empty() ? 0 : total);
    std::atomic<bool> stopped = false;
    forEachIndex(looked.size(), [&](size_t n) {
        if (stopped || (overtaken && overtaken())) {
            stopped = true;
            return;
        }
        const size_t i = looked[n];
        keys[i] = pathAt(i).string();
        auto known = folders_.find(keys[i]);
        std::shared_ptr<const Folder> earlier = known == folders_.end() ? nullptr : known->second;
        bool kept = false;
        if (!earlier && !keptRows_.empty())
            if (auto row = keptRows_.find(keys[i]); row != keptRows_.end()) {
                earlier = Folder::fromKept(pathAt(i), row->second);
                kept = earlier != nullptr;
            }
        const bool unnamed = !whole && i < rootCount && !changed_.contains(keys[i]);
        const int parent = i < rootCount ? rootFolder.get() : -1;
        if (earlier && (unnamed || (!changed_.contains(keys[i]) && earlier->isCurrent(pathAt(i), parent)))) {
            found[i] = earlier;
            if (kept) takenKept[i] = true;
        } else {
            found[i] = reload(pathAt(i), kept ? nullptr : earlier, parent);
        }
    });
    if (stopped) {
        // What was read stays valid for the scan that overtakes this one.
        for (size_t i : looked)
            if (!keys[i].empty() && found[i]) folders_[keys[i]] = found[i];
        return nullptr;
    }
    if (named) {
        // A named folder that is gone, or did not hold still while read, is forgotten: no later
        // scan may take it unseen.
        for (size_t i : looked) {
            if (found[i]) folders_[keys[i]] = found[i];
            else folders_.erase(keys[i]);
        }
        std::vector<char> left(rootCount);
        bool anyLeft = false;
        for (size_t i : looked) {
            if (i < rootCount && !found[i] && !isRealDirectory(pathAt(i))) {
                left[i] = true;
                anyLeft = true;
            }
        }
        if (anyLeft) {
            std::vector<fs::path> keptPaths;
            std::vector<std::shared_ptr<const Folder>> kept;
            for (size_t i = 0; i < total; ++i) {
                if (i < rootCount && left[i]) continue;
                if (i < rootCount) keptPaths.push_back((*rootFolders_)[i]);
                kept.push_back(std::move(found[i]));
            }
            found = std::move(kept);
            rootFolders_ = std::make_shared<const std::vector<fs::path>>(std::move(keptPaths));
            indexRoot();
        }
        rootEntries_.assign(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(rootFolders_->size()));
    } else {
        keep(folders_, keys, found, true);
        rootFolders_ = std::move(listing);
        rootEntries_.assign(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(rootCount));
        indexRoot();
    }
    if (!keptRows_.empty()) {
        for (size_t i = 0; i < takenKept.size(); ++i)
            if (takenKept[i]) kept_.emplace(keys[i], found[i]);
        // The rows of folders that are no more are forgotten with the next keeping.
        for (const auto& [path, bytes] : keptRows_)
            if (!folders_.contains(path)) unlistedRows_.push_back(path);
        keptRows_.clear();
    }
    scannedRoot_ = root;
    lastScanNamed_ = !whole;
    changed_.clear();
    wholeChanged_ = false;
    std::erase_if(found, [](const auto& folder) { return !folder || !folder->recording; });
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a->recording->date > b->recording->date; });
    if (listed_ && found == listedFolders_) return listed_;
    if (patchInPlace && named && stagePatch(found)) return listed_;
    auto listed = std::make_shared<Listed>();
    // Copied on a few threads: each recording's paths are allocations of their own.
    listed->recordings.resize(found.size());
    listed->foldedTitles.resize(found.size());
    forEachIndex(found.size(), [&](size_t i) {
        listed->recordings[i] = *found[i]->recording;
        listed->foldedTitles[i] = found[i]->foldedTitle;
    });
    for (const auto& folder : found)
        if (folder->durationMissing) listed->durationMissing.push_back(*folder->recording);
    listed_ = std::move(listed);
    listedFolders_ = std::move(found);
    return listed_;
}

bool LibraryIndex::stagePatch(const std::vector<std::shared_ptr<const Folder>>& found) {
    if (found.size() != listedFolders_.size()) return false;
    for (size_t i = 0; i < found.size(); ++i) {
        if (found[i] == listedFolders_[i]) continue;
        // Only a folder read again in its old place: one that moved in the order, or another
        // folder in its place, takes a new list.
        if (found[i]->recording->folder.native() != listedFolders_[i]->recording->folder.native()) {
            patch_.clear();
            return false;
        }
        patch_.emplace_back(i, found[i]);
    }
    return true;
}

bool LibraryIndex::commitPatch() {
    bool changed = false;
    bool durationsChanged = false;
    for (const auto& [i, folder] : patch_) {
        durationsChanged = durationsChanged || folder->durationMissing || listedFolders_[i]->durationMissing;
        if (listed_->recordings[i] != *folder->recording) {
            listed_->recordings[i] = *folder->recording;
            changed = true;
        }
        listed_->foldedTitles[i] = folder->foldedTitle;
        listedFolders_[i] = folder;
    }
    patch_.clear();
    if (durationsChanged) {
        listed_->durationMissing.clear();
        for (const auto& folder : listedFolders_)
            if (folder->durationMissing) listed_->durationMissing.push_back(*folder->recording);
    }
    return changed;
}

void LibraryIndex::indexRoot() {
    rootIndex_.clear();
    rootIndex_.reserve(rootFolders_->size());
    for (size_t i = 0; i < rootFolders_->size(); ++i) rootIndex_.emplace((*rootFolders_)[i].string(), i);
}

std::optional<std::vector<SharedTexts>> LibraryIndex::texts(const std::vector<Recording>& recordings,
                                                            const Overtaken& overtaken) {
    if (!cache) cache = std::make_shared<SearchTextCache>();
    cache->repairIfDamaged();
    const uint64_t generation = cache->generation();
    // Texts kept in rows of a cache that was made anew since are read again.
    const auto current = [generation](const std::shared_ptr<const Transcript>& read) {
        return !read->texts || read->texts->place.row == 0 || read->texts->cacheGeneration == generation;
    };
    // The folders the last scan listed, beside these recordings when they are its list.
    const bool aligned = listed_ && &recordings == &listed_->recordings;
    std::vector<std::shared_ptr<const Transcript>> found(recordings.size());
    // Texts kept with their folder's state are taken here; only the others are worth threads.
    std::vector<size_t> unread;
    for (size_t i = 0; i < recordings.size(); ++i) {
        if (!recordings[i].transcript) continue;
        const Folder* folder = aligned ? listedFolders_[i].get() : nullptr;
        // A transcript written within the clock's tick of its stamp is read again, unless only
        // named folders were looked at: a later write to it would have named it.
        if (folder && folder->read && (folder->read->settled || lastScanNamed_) &&
            folder->read->file.native() == recordings[i].transcript->native() &&
            folder->read->stamp == folder->transcript && current(folder->read))
            found[i] = folder->read;
        else
            unread.push_back(i);
    }
    std::atomic<bool> stopped = false;
    forEachIndex(unread.size(), [&](size_t n) {
        if (stopped || (overtaken && overtaken())) {
            stopped = true;
            return;
        }
        const size_t i = unread[n];
        const fs::path& file = *recordings[i].transcript;
        const Folder* folder = aligned ? listedFolders_[i].get() : nullptr;
        // Texts kept on disk from this same state of the file, by an earlier launch or pass.
        {
            auto read = std::make_shared<Transcript>();
            read->file = file;
            read->stamp = FileStamp::of(file);
            if (auto kept = read->stamp.exists ? cache->find(file, cacheStamp(read->stamp)) : std::nullopt) {
                read->settled = true;
                read->texts = std::make_shared<const RecordingTexts>(
                    RecordingTexts{std::move(kept->preview), std::move(kept->trigrams), kept->place, {}, std::move(kept->head),
                                   generation});
                found[i] = std::move(read);
                if (folder && found[i]->stamp == folder->transcript) folder->read = found[i];
                return;
            }
        }
        if (beforeRead) beforeRead(file);
        for (int attempt = 0; attempt < readAttempts; ++attempt) {
            const int64_t takenAt = wallClockNow();
            auto read = std::make_shared<Transcript>();
            read->file = file;
            read->stamp = FileStamp::of(file);
            std::optional<RecordingTexts> texts;
            try {
                const TranscriptTexts transcript = readTranscriptTexts(file);
                texts = RecordingTexts{previewText(transcript), {}, {}, searchFolded(searchText(transcript)), {},
                                       generation};
                texts->trigrams = TrigramSet(texts->folded);
            } catch (const std::exception&) {
            }
            if (FileStamp::of(file) != read->stamp) continue;
            read->settled = settledAt(read->stamp, takenAt);
            if (texts) {
                // Kept on disk when the cache takes it: only the preview and the runs stay here.
                if (const auto place = cache->keep(file, cacheStamp(read->stamp), read->settled, texts->preview,
                                                 texts->trigrams, texts->folded)) {
                    texts->place = *place;
                    texts->head = texts->folded.substr(0, SearchTextCache::headBytes);
                    // Swapped, not assigned: an assigned empty text would keep the old one's room.
                    std::string().swap(texts->folded);
                }
                read->texts = std::make_shared<const RecordingTexts>(std::move(*texts));
            }
            found[i] = std::move(read);
            // Kept with the folder's state only when that state saw this same file.
            if (folder && found[i]->stamp == folder->transcript) folder->read = found[i];
            return;
        }
    });
    // What was read so far is kept also when stopped: the next pass or launch finds it.
    cache->commit();
    // Reading hours of transcripts on several threads leaves their heaps full of freed room that
    // the allocator would keep for good (the program keeps freed memory for the speech models'
    // runs): it goes back to the system now, since the texts themselves are on disk.
    if (!unread.empty()) ::malloc_trim(0);
    if (stopped) return std::nullopt;
    if (!unread.empty() && !scannedRoot_.empty()) {
        std::unordered_set<std::string> listedTranscripts;
        for (const Recording& recording : recordings)
            if (recording.transcript) listedTranscripts.insert(recording.transcript->string());
        cache->forgetOthers(scannedRoot_, listedTranscripts);
    }
    std::vector<SharedTexts> out(recordings.size());
    for (size_t i = 0; i < recordings.size(); ++i)
        if (found[i]) out[i] = found[i]->texts;
    return out;
}

}  // namespace tovik
