#include "app/library/SearchTextCache.h"

#include "app/library/LibraryIndex.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tovik {

namespace {

// Raised whenever what the file holds changes its meaning: an older file is made anew.
constexpr int format = 2;
// Written texts are committed in pieces of about this size, which keeps the write-ahead log short.
constexpr size_t commitBytes = size_t{32} << 20;
// The first piece of a text a search reads: most queries that a text holds are found in it.
constexpr size_t firstPiece = 4096;
constexpr size_t laterPiece = size_t{64} << 10;

bool isDamage(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

struct Statement {
    sqlite3_stmt* statement = nullptr;
    ~Statement() { sqlite3_finalize(statement); }
};

}  // namespace

struct SearchTextCache::Connection {
    sqlite3* db = nullptr;
    sqlite3_stmt* find = nullptr;
    sqlite3_stmt* keep = nullptr;
    sqlite3_stmt* keepFolded = nullptr;
    sqlite3_stmt* forget = nullptr;
    sqlite3_blob* blob = nullptr;
    bool inTransaction = false;

    ~Connection() {
        if (blob) sqlite3_blob_close(blob);
        sqlite3_finalize(find);
        sqlite3_finalize(keep);
        sqlite3_finalize(keepFolded);
        sqlite3_finalize(forget);
        if (db) sqlite3_close_v2(db);
    }
    int exec(const char* sql) const { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
};

SearchTextCache::SearchTextCache(std::optional<fs::path> file) {
    if (file) {
        file_ = std::move(*file);
    } else {
        std::string pattern = (fs::temp_directory_path() / "tovik-search-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        if (fd >= 0) ::close(fd);
        file_ = pattern;
        temporary_ = true;
    }
    open();
}

SearchTextCache::~SearchTextCache() {
    {
        std::lock_guard lock(writing_);
        if (writer_ && writer_->inTransaction) writer_->exec("COMMIT");
        writer_.reset();
    }
    readers_.clear();
    if (temporary_) {
        std::error_code ignored;
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file_.string() + suffix, ignored);
    }
}

std::unique_ptr<SearchTextCache::Connection> SearchTextCache::connect(bool writer) const {
    auto connection = std::make_unique<Connection>();
    const int flags = (writer ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(file_.c_str(), &connection->db, flags, nullptr) != SQLITE_OK) return nullptr;
    sqlite3_busy_timeout(connection->db, 10000);
    // A reader reads a few pages of each text once: a small page cache is enough. The schema is
    // read now, not by the first search.
    if (!writer) {
        connection->exec("PRAGMA cache_size=-256");
        connection->exec("SELECT row FROM folded WHERE row = 0");
    }
    return connection;
}

void SearchTextCache::open() {
    for (int attempt = 0; attempt < 2; ++attempt) {
        writer_ = connect(true);
        if (writer_) {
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
            if (ready && found != format) {
                // The folded texts in a table of their own: a search's first read of one starts
                // at its first byte, not behind the other columns.
                ready = writer_->exec("DROP TABLE IF EXISTS texts") == SQLITE_OK &&
                        writer_->exec("DROP TABLE IF EXISTS folded") == SQLITE_OK &&
                        writer_->exec("CREATE TABLE texts (row INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, "
                                      "device INTEGER, inode INTEGER, size INTEGER, modified INTEGER, changed INTEGER, "
                                      "settled INTEGER, preview TEXT, trigrams BLOB, head BLOB)") == SQLITE_OK &&
                        writer_->exec("CREATE TABLE folded (row INTEGER PRIMARY KEY, text BLOB)") == SQLITE_OK &&
                        writer_->exec(("PRAGMA user_version=" + std::to_string(format)).c_str()) == SQLITE_OK;
            }
            ready = ready &&
                    sqlite3_prepare_v2(writer_->db,
                                       "INSERT OR REPLACE INTO texts (path, device, inode, size, modified, changed, "
                                       "settled, preview, trigrams, head) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                                       -1, &writer_->keep, nullptr) == SQLITE_OK &&
                    sqlite3_prepare_v2(writer_->db, "INSERT OR REPLACE INTO folded (row, text) VALUES (?, ?)", -1,
                                       &writer_->keepFolded, nullptr) == SQLITE_OK &&
                    sqlite3_prepare_v2(writer_->db,
                                       "DELETE FROM folded WHERE row IN (SELECT row FROM texts WHERE path = ?)", -1,
                                       &writer_->forget, nullptr) == SQLITE_OK;
            if (ready) {
                // The searches' readers, opened now rather than by the first search.
                std::lock_guard readers(readersLock_);
                for (size_t i = readers_.size(); i < forEachIndexWorkers(size_t(-1)); ++i)
                    if (auto reader = connect(false)) readers_.push_back(std::move(reader));
                return;
            }
        }
        // Not a database of ours, or damaged: made anew.
        writer_.reset();
        std::error_code ignored;
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file_.string() + suffix, ignored);
        fs::create_directories(file_.parent_path(), ignored);
    }
    std::fprintf(stderr, "Tovik: the search texts cannot be kept in %s\n", file_.c_str());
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
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(file_.string() + suffix, ignored);
    pendingBytes_ = 0;
    damaged_ = false;
    ++generation_;
    open();
}

void SearchTextCache::returnConnection(std::unique_ptr<Connection> connection) const {
    if (!connection) return;
    if (connection->blob) {
        sqlite3_blob_close(connection->blob);
        connection->blob = nullptr;
    }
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
                                         "SELECT row, device, inode, size, modified, changed, settled, preview, trigrams, head "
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
                entry.row = sqlite3_column_int64(find, 0);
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

std::optional<int64_t> SearchTextCache::keep(const fs::path& transcript, const TranscriptStamp& stamp, bool settled,
                                             const std::string& preview, const TrigramSet& trigrams,
                                             std::string_view folded) {
    std::shared_lock shared(fileLock_);
    std::lock_guard lock(writing_);
    if (!writer_ || !writer_->keep) return std::nullopt;
    if (!writer_->inTransaction) {
        if (writer_->exec("BEGIN") != SQLITE_OK) return std::nullopt;
        writer_->inTransaction = true;
    }
    // The earlier texts' folded text goes with them.
    sqlite3_stmt* forget = writer_->forget;
    sqlite3_bind_text(forget, 1, transcript.c_str(), -1, SQLITE_TRANSIENT);
    int code = sqlite3_step(forget);
    sqlite3_reset(forget);
    if (code != SQLITE_DONE) {
        failed(code);
        return std::nullopt;
    }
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
    code = sqlite3_step(keep);
    sqlite3_reset(keep);
    sqlite3_clear_bindings(keep);
    if (code != SQLITE_DONE) {
        failed(code);
        return std::nullopt;
    }
    const int64_t row = sqlite3_last_insert_rowid(writer_->db);
    sqlite3_stmt* keepFolded = writer_->keepFolded;
    sqlite3_bind_int64(keepFolded, 1, row);
    sqlite3_bind_blob64(keepFolded, 2, folded.data(), folded.size(), SQLITE_STATIC);
    code = sqlite3_step(keepFolded);
    sqlite3_reset(keepFolded);
    sqlite3_clear_bindings(keepFolded);
    if (code != SQLITE_DONE) {
        failed(code);
        return std::nullopt;
    }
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
    return row;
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
    Statement remove, removeFolded;
    if (sqlite3_prepare_v2(writer_->db, "DELETE FROM texts WHERE row = ?", -1, &remove.statement, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(writer_->db, "DELETE FROM folded WHERE row = ?", -1, &removeFolded.statement, nullptr) !=
            SQLITE_OK)
        return;
    const bool ownTransaction = !writer_->inTransaction;
    if (ownTransaction) writer_->exec("BEGIN");
    for (int64_t row : gone) {
        for (sqlite3_stmt* statement : {remove.statement, removeFolded.statement}) {
            sqlite3_bind_int64(statement, 1, row);
            sqlite3_step(statement);
            sqlite3_reset(statement);
        }
    }
    if (ownTransaction) writer_->exec("COMMIT");
}

std::unique_ptr<SearchTextCache::Reader> SearchTextCache::reader() const {
    std::unique_ptr<Connection> connection;
    {
        std::lock_guard lock(readersLock_);
        if (!readers_.empty()) {
            connection = std::move(readers_.back());
            readers_.pop_back();
        }
    }
    return std::unique_ptr<Reader>(new Reader(*this, std::move(connection)));
}

bool SearchTextCache::contains(int64_t row, std::string_view foldedQuery) const {
    return reader()->contains(row, foldedQuery, 0);
}

SearchTextCache::Reader::Reader(const SearchTextCache& cache, std::unique_ptr<Connection> connection)
    : cache_(cache), lock_(cache.fileLock_), connection_(std::move(connection)) {}

SearchTextCache::Reader::~Reader() { cache_.returnConnection(std::move(connection_)); }

bool SearchTextCache::Reader::contains(int64_t row, std::string_view query, size_t from) {
    if (!connection_) connection_ = cache_.connect(false);
    if (!connection_) return false;
    sqlite3_blob*& blob = connection_->blob;
    int code = blob ? sqlite3_blob_reopen(blob, row)
                    : sqlite3_blob_open(connection_->db, "main", "folded", "text", row, 0, &blob);
    if (code != SQLITE_OK) {
        // A row that is gone (its transcript changed meanwhile) holds nothing; a failed handle
        // is closed before the next row.
        cache_.failed(code);
        if (blob) sqlite3_blob_close(blob);
        blob = nullptr;
        return false;
    }
    const size_t total = size_t(sqlite3_blob_bytes(blob));
    if (query.empty()) return true;
    if (query.size() > total) return false;
    // Pieces overlap by one byte less than the query, so that no match falls between two.
    size_t start = std::min(from, total);
    size_t piece = std::max(firstPiece, 2 * query.size());
    while (start < total) {
        const size_t length = std::min(piece, total - start);
        buffer_.resize(length);
        code = sqlite3_blob_read(blob, buffer_.data(), int(length), int(start));
        if (code != SQLITE_OK) {
            cache_.failed(code);
            return false;
        }
        if (buffer_.find(query) != std::string::npos) return true;
        if (start + length >= total) return false;
        start += length - (query.size() - 1);
        piece = std::max(laterPiece, 2 * query.size());
    }
    return false;
}

}  // namespace tovik
