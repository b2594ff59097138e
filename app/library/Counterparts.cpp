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

#include <algorithm>
#include <cmath>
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
    for (const fs::path& candidate : found->second) {
        if (standardizedPath(candidate) == self || !(own > 0)) continue;
        const double theirs = durationOf(candidate, provider);
        if (theirs > 0 && std::abs(theirs - own) <= sameRecordingTolerance) return {Counterpart::Kind::same, candidate};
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
    std::vector<fs::path> items;
    for (const auto& entry : fs::directory_iterator(folder)) items.push_back(entry.path());
    std::sort(items.begin(), items.end());

    const std::string name = folder.filename().string();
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
