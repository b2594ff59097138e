#include "app/library/SearchTextCache.h"

#include "app/library/LibraryIndex.h"
#include "speech/runtime/platform/PlatformSupport.h"

#include <sqlite3.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace fs = std::filesystem;

namespace tovik {

namespace {

// Raised whenever what the file holds changes its meaning: an older file is made anew.
constexpr int format = 3;
// Written texts are committed in pieces of about this size, which keeps the write-ahead log short.
constexpr size_t commitBytes = size_t{32} << 20;
// The first piece of a text a search reads: most queries that a text holds are found in it. Each
// later piece is twice the one before, up to the last size: a match halfway through a text is
// found with about half of it read, in a few reads.
constexpr size_t firstPiece = 4096;
constexpr size_t lastPiece = size_t{64} << 10;
// The texts file starts with its mark and the number that the database it pairs with holds.
constexpr char textsMark[8] = {'T', 'o', 'v', 'i', 'k', 'T', 'x', '1'};
constexpr int64_t textsHeader = 16;
// No text kept is longer than this: a transcript is read up to 512 MB, and its folded text is
// shorter than four times that. A row that says more was not written here.
constexpr int64_t longestText = int64_t{2} << 30;

bool isDamage(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

struct Statement {
    sqlite3_stmt* statement = nullptr;
    ~Statement() { sqlite3_finalize(statement); }
};

// All of `length` bytes at `offset`, or false.
bool readAll(int fd, char* into, size_t length, int64_t offset) {
    while (length > 0) {
        const ssize_t got = ::pread(fd, into, length, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        length -= size_t(got);
        offset += got;
    }
    return true;
}

bool writeAll(int fd, const char* from, size_t length, int64_t offset) {
    while (length > 0) {
        const ssize_t put = ::pwrite(fd, from, length, offset);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        from += put;
        length -= size_t(put);
        offset += put;
    }
    return true;
}

// Writes the header of an empty texts file with a new number, which it returns (0: not written).
int64_t startTexts(int fd) {
    std::random_device random;
    int64_t number = 0;
    while (number == 0) number = int64_t(uint64_t(random()) << 32 | random());
    char header[textsHeader] = {};
    std::memcpy(header, textsMark, sizeof textsMark);
    std::memcpy(header + sizeof textsMark, &number, sizeof number);
    return writeAll(fd, header, sizeof header, 0) ? number : 0;
}

// The files hold transcript text: the person's alone. A file or folder of this user that an
// earlier version made readable to others is narrowed; links are never followed.
void keepPrivate(const fs::path& path, mode_t mode) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_uid == ::getuid() && (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) &&
        (info.st_mode & 0777) != mode)
        ::fchmod(fd, mode);
    ::close(fd);
}

// Makes the folder of the files, its last part private, and narrows it when it was made before.
void makeFolder(const fs::path& folder) {
    std::error_code ignored;
    fs::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno == EEXIST) keepPrivate(folder, 0700);
}

// A run that finds the cache held by another keeps its files in a folder of its own in the
// private temporary folder, named so and held locked while it runs.
constexpr std::string_view apartPrefix = "search-";
constexpr const char* apartFile = "library-search.sqlite";

// The folder of a run's own files, locked: `held` keeps its descriptor. Empty when none is made.
fs::path makeApartFolder(int& held) {
    const fs::path temp = privateTemporaryDirectory();
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string pattern = (temp / (std::string(apartPrefix) + "XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) return {};
        const int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat opened {}, named {};
        // A launch that swept the folder between its making and its lock took it for a dead
        // run's: then another one.
        if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 &&
            ::lstat(pattern.c_str(), &named) == 0 && opened.st_ino == named.st_ino && opened.st_dev == named.st_dev) {
            held = fd;
            return pattern;
        }
        if (fd >= 0) ::close(fd);
    }
    return {};
}

// Removes the folders of runs that died with their files apart: a folder nobody holds locked.
void removeDeadApartFolders() {
    const fs::path temp = privateTemporaryDirectory();
    DIR* listing = ::opendir(temp.c_str());
    if (!listing) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (name.size() == apartPrefix.size() + 6 && name.substr(0, apartPrefix.size()) == apartPrefix)
            names.emplace_back(name);
        if (names.size() >= 10000) break;
    }
    ::closedir(listing);
    for (const std::string& name : names) {
        const fs::path folder = temp / name;
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
        ::close(fd);
    }
}

// Earlier versions kept the texts of a run that found the cache held in the shared temporary
// folder ("tovik-search-XXXXXX" and its companions), readable to every user, and a killed run
// left them there. Whether a run of such a version still uses them cannot be told, so they are
// not removed; those of this user are narrowed to the person alone, which leaves a run that has
// them open undisturbed.
void narrowEarlierTemporaries() {
    std::error_code error;
    const fs::path temp = fs::temp_directory_path(error);
    if (error) return;
    DIR* listing = ::opendir(temp.c_str());
    if (!listing) return;
    std::vector<std::string> names;
    int seen = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (++seen > 100000) break;
        if (std::string_view(entry->d_name).starts_with("tovik-search-")) names.emplace_back(entry->d_name);
    }
    ::closedir(listing);
    for (const std::string& name : names) {
        const int fd = ::open((temp / name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat info {};
        if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0077) != 0)
            ::fchmod(fd, 0600);
        ::close(fd);
    }
}

// The one integer a statement answers, or `otherwise`.
int64_t single(sqlite3* db, const char* sql, int64_t otherwise) {
    Statement query;
    if (sqlite3_prepare_v2(db, sql, -1, &query.statement, nullptr) != SQLITE_OK) return otherwise;
    if (sqlite3_step(query.statement) != SQLITE_ROW || sqlite3_column_type(query.statement, 0) == SQLITE_NULL)
        return otherwise;
    return sqlite3_column_int64(query.statement, 0);
}

}  // namespace

struct SearchTextCache::Connection {
    sqlite3* db = nullptr;
    sqlite3_stmt* find = nullptr;
    sqlite3_stmt* keep = nullptr;
    bool inTransaction = false;

    ~Connection() {
        sqlite3_finalize(find);
        sqlite3_finalize(keep);
        if (db) sqlite3_close_v2(db);
    }
    int exec(const char* sql) const { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
};

SearchTextCache::SearchTextCache(std::optional<fs::path> file, int64_t compactAbove) : compactAbove_(compactAbove) {
    // Nothing in opening a cache may end the program: what fails here leaves a run without kept
    // texts, which the library then searches in memory.
    try {
        removeDeadApartFolders();
    } catch (const std::exception&) {
    }
    try {
        // One process at a time writes the files: another (a launch while an earlier one still
        // quits) would append over its texts. That one keeps texts of its own for its run.
        if (file && !claim(*file)) {
            std::fprintf(stderr, "Tovik: %s is in use by another Tovik; this run keeps its search texts apart\n",
                         file->c_str());
            file.reset();
        }
        if (file) {
            file_ = std::move(*file);
            narrowEarlierTemporaries();
        } else {
            const fs::path folder = makeApartFolder(apart_);
            if (folder.empty()) return;
            file_ = folder / apartFile;
            temporary_ = true;
        }
        open();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Tovik: the search texts cannot be kept: %s\n", error.what());
        writer_.reset();
        readers_.clear();
        if (texts_ >= 0) ::close(texts_);
        texts_ = -1;
    }
}

SearchTextCache::~SearchTextCache() {
    // The readers close first: the last connection to close folds the log into the database and
    // removes it, which a read-only one cannot do.
    readers_.clear();
    {
        std::lock_guard lock(writing_);
        if (writer_ && writer_->inTransaction) writer_->exec("COMMIT");
        writer_.reset();
    }
    if (texts_ >= 0) ::close(texts_);
    if (temporary_) {
        std::error_code ignored;
        fs::remove_all(file_.parent_path(), ignored);
    }
    if (apart_ >= 0) ::close(apart_);
    if (claim_ >= 0) ::close(claim_);
}

bool SearchTextCache::claim(const fs::path& file) {
    makeFolder(file.parent_path());
    // Without a lock file the files cannot be made either, which `open` tells.
    claim_ = ::open((file.string() + "-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (claim_ < 0 || ::flock(claim_, LOCK_EX | LOCK_NB) == 0) return true;
    ::close(claim_);
    claim_ = -1;
    return false;
}

void SearchTextCache::removeFiles() const {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", "-texts"}) fs::remove(file_.string() + suffix, ignored);
}

std::unique_ptr<SearchTextCache::Connection> SearchTextCache::connect(bool writer) const {
    auto connection = std::make_unique<Connection>();
    if (writer) {
        // SQLite would make the database readable to all, and its log and shared memory like it.
        const int made = ::open(file_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (made >= 0) ::close(made);
        for (const char* suffix : {"", "-wal", "-shm", "-texts", "-lock"}) keepPrivate(file_.string() + suffix, 0600);
    }
    const int flags = (writer ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(file_.c_str(), &connection->db, flags, nullptr) != SQLITE_OK) return nullptr;
    sqlite3_busy_timeout(connection->db, 10000);
    // A reader reads a few pages of each text once: a small page cache is enough. The schema is
    // read now, not by the first search.
    if (!writer) {
        connection->exec("PRAGMA cache_size=-256");
        connection->exec("SELECT row FROM texts WHERE row = 0");
    }
    return connection;
}

void SearchTextCache::open() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A row so damaged that reading it throws (a length past all memory) is damage too.
        bool ready = false;
        try {
            ready = openOnce();
        } catch (const std::exception&) {
            ready = false;
        }
        if (ready) return;
        // Not a database of ours, or damaged: made anew.
        {
            std::lock_guard readers(readersLock_);
            readers_.clear();
        }
        writer_.reset();
        if (texts_ >= 0) ::close(texts_);
        texts_ = -1;
        removeFiles();
        makeFolder(file_.parent_path());
    }
    std::fprintf(stderr, "Tovik: the search texts cannot be kept in %s\n", file_.c_str());
}

bool SearchTextCache::openOnce() {
    writer_ = connect(true);
    if (!writer_) return false;
    Statement version;
    int code = sqlite3_prepare_v2(writer_->db, "PRAGMA user_version", -1, &version.statement, nullptr);
    if (code == SQLITE_OK) code = sqlite3_step(version.statement);
    const int found = code == SQLITE_ROW ? sqlite3_column_int(version.statement, 0) : -1;
    sqlite3_finalize(version.statement);
    version.statement = nullptr;
    // A cache need not survive the loss of power: what a crash of the system leaves
    // damaged is made anew, so nothing waits for the disk here. A crash of the program
    // alone loses nothing in write-ahead mode.
    bool ready = code == SQLITE_ROW && writer_->exec("PRAGMA journal_mode=WAL") == SQLITE_OK &&
                 writer_->exec("PRAGMA synchronous=OFF") == SQLITE_OK;
    const bool fresh = found != format;
    if (ready && fresh) {
        // The folded texts lie in the texts file, each in one run of bytes that a search
        // reads with one call per piece; `pair` holds the number of that file. Where a
        // text lies comes before the blobs: the sums taken at opening then read no
        // overflow pages.
        ready = writer_->exec("DROP TABLE IF EXISTS texts") == SQLITE_OK &&
                writer_->exec("DROP TABLE IF EXISTS folded") == SQLITE_OK &&
                writer_->exec("DROP TABLE IF EXISTS pair") == SQLITE_OK &&
                writer_->exec("DROP TABLE IF EXISTS folders") == SQLITE_OK &&
                writer_->exec("CREATE TABLE texts (row INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, "
                              "device INTEGER, inode INTEGER, size INTEGER, modified INTEGER, changed INTEGER, "
                              "settled INTEGER, at INTEGER NOT NULL, length INTEGER NOT NULL, "
                              "preview TEXT, trigrams BLOB, head BLOB)") == SQLITE_OK &&
                writer_->exec("CREATE TABLE pair (number INTEGER NOT NULL)") == SQLITE_OK &&
                writer_->exec(("PRAGMA user_version=" + std::to_string(format)).c_str()) == SQLITE_OK;
    }
    // The folders' entries do not depend on the texts file; a file of this format
    // from before they were kept gains their table.
    ready = ready &&
            writer_->exec("CREATE TABLE IF NOT EXISTS folders (path TEXT PRIMARY KEY, state BLOB NOT NULL)") ==
                SQLITE_OK &&
            openTexts(fresh) &&
            sqlite3_prepare_v2(writer_->db,
                               "INSERT OR REPLACE INTO texts (path, device, inode, size, modified, changed, "
                               "settled, preview, trigrams, head, at, length) "
                               "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                               -1, &writer_->keep, nullptr) == SQLITE_OK;
    if (ready) {
        // The searches' readers, opened now rather than by the first search.
        std::lock_guard readers(readersLock_);
        for (size_t i = readers_.size(); i < forEachIndexWorkers(size_t(-1)); ++i)
            if (auto reader = connect(false)) readers_.push_back(std::move(reader));
        return true;
    }
    return false;
}

void SearchTextCache::failed(int code) const {
    if (isDamage(code)) damaged_ = true;
}

void SearchTextCache::repairIfDamaged() {
    if (!damaged_.load()) return;
    std::unique_lock exclusive(fileLock_);
    std::lock_guard lock(writing_);
    {
        std::lock_guard readers(readersLock_);
        readers_.clear();
    }
    writer_.reset();
    if (texts_ >= 0) ::close(texts_);
    texts_ = -1;
    removeFiles();
    pendingBytes_ = 0;
    damaged_ = false;
    ++generation_;
    open();
}

bool SearchTextCache::openTexts(bool fresh) {
    texts_ = ::open(textsFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (texts_ < 0) return false;
    struct stat info {};
    if (::fstat(texts_, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // The pair holds when the file bears the database's number and holds every row's bytes.
    char header[textsHeader] = {};
    const int64_t number = fresh ? 0 : single(writer_->db, "SELECT number FROM pair", 0);
    bool paired = number != 0 && readAll(texts_, header, sizeof header, 0) &&
                  std::memcmp(header, textsMark, sizeof textsMark) == 0 &&
                  std::memcmp(header + sizeof textsMark, &number, sizeof number) == 0;
    // Every row's bytes lie after the header and inside the file, and the rows' lengths add up to
    // no more than the file holds: they never overlap. A row of another kind, or a sum that does
    // not fit, or a read that fails, and none is trusted.
    const std::string size = std::to_string(int64_t(info.st_size));
    const int64_t untrusted =
        paired ? single(writer_->db,
                        ("SELECT COUNT(*) FROM texts WHERE typeof(at) != 'integer' OR typeof(length) != 'integer' "
                         "OR at < " + std::to_string(textsHeader) + " OR length < 0 OR length > " + std::to_string(longestText) + " OR at > " + size +
                         " OR length > " + size + " - at")
                            .c_str(),
                        -1)
               : -1;
    const int64_t live = paired ? single(writer_->db, "SELECT SUM(length) FROM texts", -1) : -1;
    paired = paired && untrusted == 0 && live >= 0 && live <= int64_t(info.st_size) - textsHeader;
    if (paired) {
        textsEnd_ = info.st_size;
        if (textsEnd_ - textsHeader - live > std::max(live, compactAbove_) && !compactTexts(live)) return false;
        return true;
    }
    // Both anew: rows of another file's texts are forgotten.
    if (::ftruncate(texts_, 0) != 0) return false;
    const int64_t fresher = startTexts(texts_);
    if (fresher == 0) return false;
    textsEnd_ = textsHeader;
    return writer_->exec("DELETE FROM texts") == SQLITE_OK && writer_->exec("DELETE FROM pair") == SQLITE_OK &&
           writer_->exec(("INSERT INTO pair (number) VALUES (" + std::to_string(fresher) + ")").c_str()) == SQLITE_OK;
}

bool SearchTextCache::compactTexts(int64_t live) {
    // The live texts are copied one after another into a new file with a new number, which the
    // database takes in the same transaction as their new places: a file and a database left by
    // a crash in between do not pair, and are made anew.
    const std::string moved = textsFile().string() + ".new";
    const int into = ::open(moved.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (into < 0) return false;
    const int64_t number = startTexts(into);
    bool done = number != 0 && writer_->exec("BEGIN") == SQLITE_OK;
    Statement rows, place;
    done = done &&
           sqlite3_prepare_v2(writer_->db, "SELECT row, at, length FROM texts ORDER BY at", -1, &rows.statement,
                              nullptr) == SQLITE_OK &&
           sqlite3_prepare_v2(writer_->db, "UPDATE texts SET at = ? WHERE row = ?", -1, &place.statement, nullptr) ==
               SQLITE_OK;
    int64_t end = textsHeader;
    // Copied through a buffer of bounded size: a text may be as long as the file.
    std::string buffer(size_t{1} << 20, '\0');
    while (done && sqlite3_step(rows.statement) == SQLITE_ROW) {
        const int64_t row = sqlite3_column_int64(rows.statement, 0);
        const int64_t at = sqlite3_column_int64(rows.statement, 1);
        const int64_t length = sqlite3_column_int64(rows.statement, 2);
        done = at >= textsHeader && length >= 0 && length <= live;
        for (int64_t copied = 0; done && copied < length;) {
            const auto piece = size_t(std::min<int64_t>(length - copied, int64_t(buffer.size())));
            done = readAll(texts_, buffer.data(), piece, at + copied) &&
                   writeAll(into, buffer.data(), piece, end + copied);
            copied += int64_t(piece);
        }
        sqlite3_bind_int64(place.statement, 1, end);
        sqlite3_bind_int64(place.statement, 2, row);
        done = done && sqlite3_step(place.statement) == SQLITE_DONE;
        sqlite3_reset(place.statement);
        end += length;
    }
    done = done && end - textsHeader == live &&
           writer_->exec(("UPDATE pair SET number = " + std::to_string(number)).c_str()) == SQLITE_OK;
    std::error_code renamed;
    if (done) fs::rename(moved, textsFile(), renamed);
    done = done && !renamed && writer_->exec("COMMIT") == SQLITE_OK;
    if (!done) {
        writer_->exec("ROLLBACK");
        ::close(into);
        std::error_code ignored;
        fs::remove(moved, ignored);
        return false;
    }
    ::close(texts_);
    texts_ = into;
    textsEnd_ = end;
    return true;
}

void SearchTextCache::returnConnection(std::unique_ptr<Connection> connection) const {
    if (!connection) return;
    std::lock_guard lock(readersLock_);
    readers_.push_back(std::move(connection));
}

std::optional<SearchTextCache::Kept> SearchTextCache::find(const fs::path& transcript,
                                                           const TranscriptStamp& stamp) const {
    std::shared_lock shared(fileLock_);
    std::unique_ptr<Connection> connection;
    {
        std::lock_guard lock(readersLock_);
        if (!readers_.empty()) {
            connection = std::move(readers_.back());
            readers_.pop_back();
        }
    }
    if (!connection) connection = connect(false);
    if (!connection) return std::nullopt;
    std::optional<Kept> kept;
    sqlite3_stmt*& find = connection->find;
    int code = find ? SQLITE_OK
                    : sqlite3_prepare_v2(connection->db,
                                         "SELECT row, device, inode, size, modified, changed, settled, preview, trigrams, head, at, "
                                         "length "
                                         "FROM texts WHERE path = ?",
                                         -1, &find, nullptr);
    if (code == SQLITE_OK) {
        sqlite3_bind_text(find, 1, transcript.c_str(), -1, SQLITE_TRANSIENT);
        code = sqlite3_step(find);
        if (code == SQLITE_ROW) {
            const TranscriptStamp found{static_cast<dev_t>(sqlite3_column_int64(find, 1)),
                                        static_cast<ino_t>(sqlite3_column_int64(find, 2)), sqlite3_column_int64(find, 3),
                                        sqlite3_column_int64(find, 4), sqlite3_column_int64(find, 5)};
            if (found == stamp && sqlite3_column_int(find, 6) != 0) {
                Kept entry;
                entry.place = {sqlite3_column_int64(find, 0), sqlite3_column_int64(find, 10),
                               sqlite3_column_int64(find, 11)};
                if (const auto* text = sqlite3_column_text(find, 7))
                    entry.preview.assign(reinterpret_cast<const char*>(text), size_t(sqlite3_column_bytes(find, 7)));
                const auto* bits = static_cast<const char*>(sqlite3_column_blob(find, 8));
                entry.trigrams = TrigramSet::fromBytes({bits ? bits : "", size_t(sqlite3_column_bytes(find, 8))});
                if (const auto* head = static_cast<const char*>(sqlite3_column_blob(find, 9)))
                    entry.head.assign(head, size_t(sqlite3_column_bytes(find, 9)));
                kept = std::move(entry);
            }
        } else if (code != SQLITE_DONE) {
            failed(code);
        }
        sqlite3_reset(find);
    } else {
        failed(code);
    }
    returnConnection(std::move(connection));
    return kept;
}

std::optional<SearchTextCache::Place> SearchTextCache::keep(const fs::path& transcript, const TranscriptStamp& stamp, bool settled,
                                             const std::string& preview, const TrigramSet& trigrams,
                                             std::string_view folded) {
    std::shared_lock shared(fileLock_);
    std::lock_guard lock(writing_);
    if (!writer_ || !writer_->keep || texts_ < 0) return std::nullopt;
    if (!writer_->inTransaction) {
        if (writer_->exec("BEGIN") != SQLITE_OK) return std::nullopt;
        writer_->inTransaction = true;
    }
    // The text goes behind the others before its row names it; the room of the earlier texts of
    // the transcript is taken back when the texts are moved together.
    const int64_t at = textsEnd_;
    if (!writeAll(texts_, folded.data(), folded.size(), at)) return std::nullopt;
    textsEnd_ += int64_t(folded.size());
    sqlite3_stmt* keep = writer_->keep;
    sqlite3_bind_text(keep, 1, transcript.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(keep, 2, static_cast<sqlite3_int64>(stamp.device));
    sqlite3_bind_int64(keep, 3, static_cast<sqlite3_int64>(stamp.inode));
    sqlite3_bind_int64(keep, 4, stamp.size);
    sqlite3_bind_int64(keep, 5, stamp.modified);
    sqlite3_bind_int64(keep, 6, stamp.changed);
    sqlite3_bind_int(keep, 7, settled ? 1 : 0);
    sqlite3_bind_text(keep, 8, preview.data(), int(preview.size()), SQLITE_STATIC);
    const std::string bits = trigrams.bytes();
    sqlite3_bind_blob(keep, 9, bits.data(), int(bits.size()), SQLITE_STATIC);
    const std::string_view head = folded.substr(0, std::min(folded.size(), headBytes));
    sqlite3_bind_blob(keep, 10, head.data(), int(head.size()), SQLITE_STATIC);
    sqlite3_bind_int64(keep, 11, at);
    sqlite3_bind_int64(keep, 12, int64_t(folded.size()));
    int code = sqlite3_step(keep);
    sqlite3_reset(keep);
    sqlite3_clear_bindings(keep);
    if (code != SQLITE_DONE) {
        failed(code);
        return std::nullopt;
    }
    const Place place{sqlite3_last_insert_rowid(writer_->db), at, int64_t(folded.size())};
    pendingBytes_ += folded.size();
    if (pendingBytes_ >= commitBytes) {
        if (writer_->exec("COMMIT") != SQLITE_OK) {
            writer_->exec("ROLLBACK");
            writer_->inTransaction = false;
            pendingBytes_ = 0;
            return std::nullopt;
        }
        writer_->inTransaction = false;
        pendingBytes_ = 0;
    }
    return place;
}

void SearchTextCache::commit() {
    std::lock_guard lock(writing_);
    if (!writer_ || !writer_->inTransaction) return;
    const int code = writer_->exec("COMMIT");
    if (code != SQLITE_OK) {
        failed(code);
        writer_->exec("ROLLBACK");
    }
    writer_->inTransaction = false;
    pendingBytes_ = 0;
}

void SearchTextCache::forgetOthers(const fs::path& root, const std::unordered_set<std::string>& kept) {
    std::shared_lock shared(fileLock_);
    std::lock_guard lock(writing_);
    if (!writer_) return;
    // The paths under the root lie between "<root>/" and "<root>0" ('0' follows '/').
    const std::string from = root.string() + "/";
    const std::string to = root.string() + "0";
    Statement select;
    if (sqlite3_prepare_v2(writer_->db, "SELECT row, path FROM texts WHERE path >= ? AND path < ?", -1,
                           &select.statement, nullptr) != SQLITE_OK)
        return;
    sqlite3_bind_text(select.statement, 1, from.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(select.statement, 2, to.c_str(), -1, SQLITE_TRANSIENT);
    std::vector<int64_t> gone;
    int code = SQLITE_ROW;
    while ((code = sqlite3_step(select.statement)) == SQLITE_ROW) {
        const auto* path = reinterpret_cast<const char*>(sqlite3_column_text(select.statement, 1));
        if (path && !kept.contains(path)) gone.push_back(sqlite3_column_int64(select.statement, 0));
    }
    if (code != SQLITE_DONE) return failed(code);
    if (gone.empty()) return;
    Statement remove;
    if (sqlite3_prepare_v2(writer_->db, "DELETE FROM texts WHERE row = ?", -1, &remove.statement, nullptr) != SQLITE_OK)
        return;
    const bool ownTransaction = !writer_->inTransaction;
    if (ownTransaction) writer_->exec("BEGIN");
    for (int64_t row : gone) {
        sqlite3_bind_int64(remove.statement, 1, row);
        sqlite3_step(remove.statement);
        sqlite3_reset(remove.statement);
    }
    if (ownTransaction) writer_->exec("COMMIT");
}

std::vector<std::pair<std::string, std::string>> SearchTextCache::keptFolders() const {
    std::shared_lock shared(fileLock_);
    std::lock_guard lock(writing_);
    std::vector<std::pair<std::string, std::string>> kept;
    if (!writer_) return kept;
    Statement select;
    int code = sqlite3_prepare_v2(writer_->db, "SELECT path, state FROM folders", -1, &select.statement, nullptr);
    if (code != SQLITE_OK) {
        failed(code);
        return kept;
    }
    while ((code = sqlite3_step(select.statement)) == SQLITE_ROW) {
        const auto* path = reinterpret_cast<const char*>(sqlite3_column_text(select.statement, 0));
        const auto* state = static_cast<const char*>(sqlite3_column_blob(select.statement, 1));
        if (!path) continue;
        kept.emplace_back(std::string(path, size_t(sqlite3_column_bytes(select.statement, 0))),
                          std::string(state ? state : "", size_t(sqlite3_column_bytes(select.statement, 1))));
    }
    if (code != SQLITE_DONE) {
        failed(code);
        kept.clear();
    }
    return kept;
}

bool SearchTextCache::keepFolders(const std::vector<std::pair<std::string, std::string>>& put,
                                  const std::vector<std::string>& gone) {
    if (put.empty() && gone.empty()) return true;
    std::shared_lock shared(fileLock_);
    std::lock_guard lock(writing_);
    if (!writer_) return false;
    Statement keep, remove;
    int code = sqlite3_prepare_v2(writer_->db, "INSERT OR REPLACE INTO folders (path, state) VALUES (?, ?)", -1,
                                  &keep.statement, nullptr);
    if (code == SQLITE_OK)
        code = sqlite3_prepare_v2(writer_->db, "DELETE FROM folders WHERE path = ?", -1, &remove.statement, nullptr);
    if (code != SQLITE_OK) {
        failed(code);
        return false;
    }
    const bool ownTransaction = !writer_->inTransaction;
    if (ownTransaction && writer_->exec("BEGIN") != SQLITE_OK) return false;
    for (const auto& [path, state] : put) {
        if (code != SQLITE_DONE && code != SQLITE_OK) break;
        sqlite3_bind_text(keep.statement, 1, path.data(), int(path.size()), SQLITE_STATIC);
        sqlite3_bind_blob(keep.statement, 2, state.data(), int(state.size()), SQLITE_STATIC);
        code = sqlite3_step(keep.statement);
        sqlite3_reset(keep.statement);
    }
    for (const std::string& path : gone) {
        if (code != SQLITE_DONE && code != SQLITE_OK) break;
        sqlite3_bind_text(remove.statement, 1, path.data(), int(path.size()), SQLITE_STATIC);
        code = sqlite3_step(remove.statement);
        sqlite3_reset(remove.statement);
    }
    const bool stepped = code == SQLITE_DONE || code == SQLITE_OK;
    if (!stepped) failed(code);
    if (!ownTransaction) return stepped;
    if (stepped && writer_->exec("COMMIT") == SQLITE_OK) return true;
    writer_->exec("ROLLBACK");
    return false;
}

std::unique_ptr<SearchTextCache::Reader> SearchTextCache::reader() const {
    return std::unique_ptr<Reader>(new Reader(*this));
}

bool SearchTextCache::contains(const Place& place, std::string_view foldedQuery) const {
    return reader()->contains(place, foldedQuery, 0);
}

SearchTextCache::Reader::Reader(const SearchTextCache& cache) : cache_(cache), lock_(cache.fileLock_) {}

SearchTextCache::Reader::~Reader() = default;

bool SearchTextCache::Reader::contains(const Place& place, std::string_view query, size_t from) {
    if (query.empty()) return true;
    if (place.at < textsHeader || place.length < 0) {
        cache_.damaged_ = true;
        return false;
    }
    const auto total = size_t(place.length);
    if (query.size() > total || cache_.texts_ < 0) return false;
    // Pieces overlap by one byte less than the query, so that no match falls between two.
    size_t start = std::min(from, total);
    size_t piece = std::max(firstPiece, 2 * query.size());
    while (start < total) {
        const size_t length = std::min(piece, total - start);
        buffer_.resize(length);
        if (!readAll(cache_.texts_, buffer_.data(), length, place.at + int64_t(start))) {
            // Shorter than its rows say: not the file they were written to.
            cache_.damaged_ = true;
            return false;
        }
        if (buffer_.find(query) != std::string::npos) return true;
        if (start + length >= total) return false;
        start += length - (query.size() - 1);
        piece = std::max(std::min(2 * piece, lastPiece), 2 * query.size());
    }
    return false;
}

}  // namespace tovik
