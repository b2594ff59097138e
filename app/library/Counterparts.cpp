#include "app/library/Counterparts.h"

#include "app/files/FileCoordination.h"
#include "app/files/RecorderError.h"
#include "app/files/RecordingNames.h"
#include "app/files/RecordingSidecar.h"
#include "app/files/RecordingsFolder.h"
#include "app/library/Recording.h"
#include "app/library/RecordingDurations.h"
#include "app/library/RecordingRename.h"
#include "app/strings/StringTable.h"
#include "speech/runtime/platform/FileOps.h"
#include "speech/runtime/platform/PlatformSupport.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace tovik {

namespace {

std::optional<RecordingMeta> readMeta(const fs::path& folder) {
    try {
        return RecordingMeta::read(folder);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

double durationOf(const fs::path& folder, const DownloadStatusProvider& provider) {
    return recordingDuration(audioFile(folder), readMeta(folder), transcriptFile(folder), provider);
}

bool neverCounts(const std::string& name) {
    return name == ".DS_Store" || name.starts_with(".cover-") || name.starts_with(".embedding-") ||
           name.find(".converting.") != std::string::npos;
}

// A file carries its folder's name when it begins with it and "." or " ".
std::string nameInCopy(const std::string& name, const std::string& localFolder, const std::string& copyFolder) {
    if (name.starts_with(localFolder + ".") || name.starts_with(localFolder + " "))
        return copyFolder + name.substr(localFolder.size());
    return name;
}

}  // namespace

bool isSyncProgramLeftover(std::string_view name, std::string_view folder) {
    const auto has = [&](std::string_view part) { return name.find(part) != std::string_view::npos; };
    // Copies of a conflict: Syncthing's "NAME.sync-conflict-DATE-TIME-DEVICE.EXT", Dropbox's and
    // Nextcloud's "NAME (… conflicted copy …).EXT".
    if (has(".sync-conflict-") || has("conflicted copy")) {
        // A recording may be called anything: only what follows its name in its files counts.
        if (!folder.empty() && name.starts_with(folder) && name.size() > folder.size() &&
            (name[folder.size()] == '.' || name[folder.size()] == ' ')) {
            const std::string_view rest = name.substr(folder.size());
            return rest.find(".sync-conflict-") != std::string_view::npos ||
                   rest.find("conflicted copy") != std::string_view::npos;
        }
        return true;
    }
    // Resilio Sync's files being fetched ("NAME.EXT.!sync").
    if (name.ends_with(".!sync")) return true;
    // Everything else a client leaves is hidden, which a recording's own files named after it never are.
    if (!name.starts_with(".") && !name.starts_with("~")) return false;
    const auto between = [&](std::string_view head, std::string_view tail) {
        return name.size() > head.size() + tail.size() && name.starts_with(head) && name.ends_with(tail);
    };
    // Syncthing's files being fetched (".syncthing.NAME.tmp", "~syncthing~NAME.tmp" where the file
    // system hides nothing), its folder marker and settings.
    if (between(".syncthing.", ".tmp") || between("~syncthing~", ".tmp")) return true;
    if (name == ".stfolder" || name == ".stignore" || name == ".stversions") return true;
    // Dropbox's and Nextcloud/ownCloud's bookkeeping, Nextcloud's downloads in progress
    // (".NAME.~HEX"), Unison's temporary files.
    if (name.starts_with(".dropbox") || name.starts_with(".sync_") || name.starts_with("._sync_") ||
        name == ".owncloudsync.log" || name == ".nextcloudsync.log" || name.starts_with(".unison."))
        return true;
    return name.starts_with(".") && has(".~");
}

std::optional<AudioFingerprint> audioFingerprint(const fs::path& folder) {
    const auto audio = audioFile(folder);
    if (!audio) return std::nullopt;
    std::error_code error;
    const uintmax_t size = fs::file_size(*audio, error);
    if (error) return std::nullopt;
    std::ifstream in(*audio, std::ios::binary);
    if (!in) return std::nullopt;
    constexpr uintmax_t block = 64 * 1024;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    std::string bytes;
    // The first block holds the header and the opening, the last the end of the talk (and an
    // embedded cover), the middle one what two recordings of one length and format differ in.
    for (const uintmax_t at : {uintmax_t{0}, size > block ? size / 2 - block / 2 : 0, size > block ? size - block : 0}) {
        bytes.assign(static_cast<size_t>(std::min(block, size)), '\0');
        in.seekg(static_cast<std::streamoff>(at));
        if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
        hash.addData(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }
    const QByteArray digest = hash.result();
    return AudioFingerprint{size, std::string(digest.constData(), static_cast<size_t>(digest.size()))};
}

CreatedDateIndex createdDateIndex(const fs::path& location) {
    CreatedDateIndex index;
    for (const fs::path& folder : recordingFolders(location))
        if (auto meta = readMeta(folder)) index[meta->created].push_back(folder);
    return index;
}

Counterpart counterpart(const fs::path& folder, const CreatedDateIndex& other, const DownloadStatusProvider& provider) {
    const auto meta = readMeta(folder);
    if (!meta) return {};
    const auto found = other.find(meta->created);
    if (found == other.end() || found->second.empty()) return {};

    const fs::path self = standardizedPath(folder);
    const double own = durationOf(folder, provider);
    // Read once, and only when a candidate of the same length asks for it.
    std::optional<std::optional<AudioFingerprint>> ownAudio;
    for (const fs::path& candidate : found->second) {
        if (standardizedPath(candidate) == self || !(own > 0)) continue;
        const double theirs = durationOf(candidate, provider);
        if (!(theirs > 0) || std::abs(theirs - own) > sameRecordingTolerance) continue;
        // One date and one length are common (imports of one moment, a recorder's fixed takes);
        // the audio itself tells such recordings apart. Audio that cannot be read is no proof.
        if (!ownAudio) ownAudio = audioFingerprint(folder);
        if (!*ownAudio) continue;
        if (audioFingerprint(candidate) == **ownAudio) return {Counterpart::Kind::same, candidate};
    }
    for (const fs::path& candidate : found->second)
        if (standardizedPath(candidate) != self) return {Counterpart::Kind::doubt, candidate};
    return {};
}

bool isContainedInCopy(const fs::path& local, const fs::path& copy) {
    if (!audioFile(copy)) return false;
    std::error_code error;
    fs::directory_iterator listing(local, error);
    if (error) return false;
    const std::string localName = local.filename().string();
    const std::string copyName = copy.filename().string();
    for (; listing != fs::directory_iterator(); listing.increment(error)) {
        if (error) return false;
        const std::string name = listing->path().filename().string();
        if (neverCounts(name)) continue;
        std::error_code kindError;
        if (listing->symlink_status(kindError).type() == fs::file_type::directory && !kindError) return false;
        const fs::path mapped = copy / nameInCopy(name, localName, copyName);
        std::error_code existsError;
        if (fs::symlink_status(mapped, existsError).type() == fs::file_type::not_found) return false;
        // A size that cannot be read does not count against the copy.
        std::error_code localSizeError;
        std::error_code copySizeError;
        const auto localSize = fs::file_size(listing->path(), localSizeError);
        const auto copySize = fs::file_size(mapped, copySizeError);
        if (!localSizeError && !copySizeError && localSize != copySize) return false;
    }
    return !error;
}

fs::path copyRecordingFromSyncFolder(const fs::path& folder, const fs::path& destination, std::stop_token stop,
                                     const DownloadStatusProvider& provider, const WaitClock& clock) {
    const std::string name = folder.filename().string();
    std::vector<fs::path> items;
    for (const auto& entry : fs::directory_iterator(folder))
        if (!isSyncProgramLeftover(entry.path().filename().string(), name)) items.push_back(entry.path());
    std::sort(items.begin(), items.end());

    if (!audioFile(folder)) throw RecorderError(localizedText("audio.empty", "%@ bevat geen bruikbare audio.", {name}));

    fs::create_directories(destination);
    const std::string free = uniqueFolderName(name, destination);
    const fs::path target = destination / free;
    // Built under a hidden name, so that the library never lists a recording with files missing.
    const fs::path building = destination / ("." + free + ".tovik-" + makeUUID());
    if (!fs::create_directory(building)) {
        throw std::system_error(EEXIST, std::generic_category(), "cannot create " + building.string());
    }
    try {
        for (const fs::path& item : items) {
            ensureDownloaded(item, 5, true, 300, stop, provider, clock);
            copyItemCoordinated(item, building);
        }
        renameRecordingFilesLogged(building, name, free);
        syncPath(building);
        moveItemCoordinated(building, target);
    } catch (...) {
        removeItemIgnoringError(building);
        throw;
    }
    return target;
}

}  // namespace tovik
