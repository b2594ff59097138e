/*
 * Sweeps out stale temporary items and answers two questions about a folder: whether a sync
 * service keeps it and how much space is free there. The sweep first gathers candidates by name
 * and kind, and only then checks their age and deletes them. The two questions also work for a
 * folder that does not exist yet, because nearestExisting climbs to an ancestor the system can
 * measure.
 */
#include "app/files/TemporaryFiles.h"

#include "app/files/LibraryUtilities.h"
#include "app/files/RecordingsFolder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace fs = std::filesystem;

namespace tovik {
namespace {

struct Entry {
    fs::path path;
    std::optional<bool> isDirectory;  // absent when the kind cannot be read
};

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The entries of a folder, hidden ones included; links are reported as what they are, not
// as what they point to. A folder that cannot be listed gives nothing.
std::vector<Entry> listing(const fs::path& folder) {
    std::vector<Entry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return entries;
    // A failed increment turns the iterator into the end iterator, so a listing that breaks off
    // midway still returns the entries read so far.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code kindError;
        const fs::file_type type = it->symlink_status(kindError).type();
        Entry entry{it->path(), std::nullopt};
        // A link to a folder gives false here, which keeps the sweep from descending through it.
        if (!kindError) entry.isDirectory = type == fs::file_type::directory;
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<std::chrono::system_clock::time_point> modificationDate(const fs::path& path) {
    struct stat info {};
    // lstat dates a link itself, so an old link to a fresh file still counts as old.
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return std::chrono::system_clock::from_time_t(info.st_mtim.tv_sec) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(info.st_mtim.tv_nsec));
}

bool isRecordingLeftover(const std::string& name) {
    return endsWith(name, ".converting.m4a") || (startsWith(name, ".embedding-") && endsWith(name, ".m4a"));
}

// ".<name>.tovik-<UUID>": the hidden copy that a move across file systems or an atomic write
// builds before it renames it into place; one that stays was left by a process that died.
bool isInterruptedCopy(const std::string& name) {
    constexpr std::string_view marker = ".tovik-";
    constexpr size_t uuidLength = 36;
    // The shortest match has 45 characters: the dot, one character of name, the 7 of the marker
    // and the 36 of the UUID. This check also keeps the subtractions below from wrapping around.
    if (!startsWith(name, ".") || name.size() < 2 + marker.size() + uuidLength) return false;
    const size_t uuidStart = name.size() - uuidLength;
    if (name.compare(uuidStart - marker.size(), marker.size(), marker) != 0) return false;
    for (size_t i = 0; i < uuidLength; ++i) {
        const char c = name[uuidStart + i];
        // A UUID is grouped 8-4-4-4-12, which puts its dashes at these four positions.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool isWithin(const fs::path& path, const fs::path& folder) {
    const std::string& p = path.native();
    const std::string& f = folder.native();
    if (p == f) return true;
    // A shared prefix is not enough: "/a/bc" starts with "/a/b" but lies outside it, so a slash
    // must follow. The root already ends in one. The comparison is purely textual, so both paths
    // must come in the same standardized form.
    return startsWith(p, f) && (f == "/" || (p.size() > f.size() && p[f.size()] == '/'));
}

bool holdsSyncMarker(const fs::path& folder) {
    std::error_code ec;
    // Syncthing marks the root of a shared folder, Dropbox its own folder.
    for (const char* marker : {".stfolder", ".dropbox"}) {
        if (fs::symlink_status(folder / marker, ec).type() != fs::file_type::not_found) return true;
    }
    // Nextcloud and ownCloud keep their sync journal, ".sync_<id>.db" or "._sync_<id>.db", in the root.
    constexpr int entryLimit = 100000;
    int seen = 0;
    fs::directory_iterator it(folder, ec);
    if (ec) return false;
    // The limit bounds the time spent on a huge folder; a journal that comes after the first
    // 100000 entries goes unnoticed.
    for (; it != fs::directory_iterator() && seen < entryLimit; it.increment(ec), ++seen) {
        const std::string name = it->path().filename().string();
        if ((startsWith(name, ".sync_") || startsWith(name, "._sync_")) && endsWith(name, ".db")) return true;
    }
    return false;
}

fs::path nearestExisting(fs::path path) {
    std::error_code ec;
    // With only "/a" present, "/a/b/c" becomes "/a". The climb ends at the root, or at the first
    // part of a relative path, whose parent would be empty.
    while (fs::symlink_status(path, ec).type() == fs::file_type::not_found && path != path.root_path() &&
           path.has_parent_path()) {
        path = path.parent_path();
    }
    return path;
}

}  // namespace

int removeStaleTemporaryFiles(const std::vector<fs::path>& roots, const fs::path& temp,
                              std::chrono::system_clock::time_point now, double maxAge) {
    // A NaN age would pass through the clamp and has no meaning as a duration, so nothing is
    // removed.
    if (std::isnan(maxAge)) return 0;
    const auto cutoff = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                  std::chrono::duration<double>(std::clamp(maxAge, -1e12, 1e12)));
    std::vector<fs::path> kept;

    for (const auto& root : roots) {
        std::vector<Entry> entries = listing(root);
        // The count is taken before the loop appends to the same vector, so only the root's own
        // entries are opened and the search stays one level deep.
        const size_t rootCount = entries.size();
        for (size_t i = 0; i < rootCount; ++i) {
            // This must be a copy: push_back below may move the vector's storage and leave a
            // reference dangling.
            const Entry subfolder = entries[i];
            if (subfolder.isDirectory == true && !startsWith(subfolder.path.filename().string(), ".")) {
                for (auto& inner : listing(subfolder.path)) entries.push_back(std::move(inner));
            }
        }
        for (const auto& entry : entries) {
            const std::string name = entry.path.filename().string();
            // An interrupted copy may be a file or a folder, so its kind is not asked; the names
            // of recording leftovers count only when the entry is not known to be a folder.
            if (isInterruptedCopy(name)) kept.push_back(entry.path);
            else if (entry.isDirectory != true && isRecordingLeftover(name)) kept.push_back(entry.path);
        }
    }

    for (const auto& entry : listing(temp)) {
        const std::string name = entry.path.filename().string();
        const bool convertedAudio = (startsWith(name, "tovik-import-") || startsWith(name, "compact-")) &&
                                    endsWith(name, ".m4a");
        if (convertedAudio && entry.isDirectory != true) kept.push_back(entry.path);
        else if (startsWith(name, "Tovik-share-") && entry.isDirectory == true) kept.push_back(entry.path);
    }

    std::error_code ec;
    const fs::path share = temp / "Share";
    // If "Share" is itself a link it is not entered. Of a real one only the subfolders are
    // candidates; the folder and the loose files in it stay.
    if (fs::symlink_status(share, ec).type() == fs::file_type::directory) {
        for (const auto& entry : listing(share)) {
            if (entry.isDirectory == true) kept.push_back(entry.path);
        }
    }

    int removed = 0;
    for (const auto& item : kept) {
        auto date = modificationDate(item);
        // An item whose date cannot be read is kept, and so is one dated exactly at the cutoff. An
        // item gathered twice through overlapping roots has no date once it is gone, so it is not
        // counted again.
        if (!date || *date >= cutoff) continue;
        std::error_code removeError;
        // remove_all returns the number of entries deleted, so a folder with ten files still
        // counts as one item. On failure it returns the largest value of its type, which is above
        // zero too, hence the separate check of the error.
        if (fs::remove_all(item, removeError) > 0 && !removeError) ++removed;
    }
    return removed;
}

bool isCloudSyncedLocation(const fs::path& folder, const std::optional<fs::path>& syncFolder) {
    const fs::path path = standardizedPath(folder);
    if (syncFolder && !syncFolder->empty() && isWithin(path, standardizedPath(*syncFolder))) return true;
    // The folder itself is tested first and the root last, since a marker sits at the top of a
    // synced tree, perhaps many levels up.
    for (fs::path ancestor = path;; ancestor = ancestor.parent_path()) {
        if (holdsSyncMarker(ancestor)) return true;
        if (ancestor == ancestor.root_path() || !ancestor.has_parent_path()) break;
    }
    constexpr long fuseMagic = 0x65735546;
    struct statfs info {};
    // statfs needs a path that exists. If it fails, the folder counts as not synced.
    return ::statfs(nearestExisting(path).c_str(), &info) == 0 && static_cast<long>(info.f_type) == fuseMagic;
}

std::optional<int64_t> freeBytes(const fs::path& path, int64_t enough) {
    // The quick figure is the only one Linux has: there is no second figure of space the system
    // could reclaim for important work, so the answer is the same whatever `enough` is.
    return DiskSpace::availableBytes(nearestExisting(standardizedPath(path)));
}

}  // namespace tovik
