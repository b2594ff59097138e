#include "app/library/LibraryLocations.h"

#include "app/recording/RecordingSidecar.h"
#include "app/recording/RecordingsFolder.h"

namespace fs = std::filesystem;

namespace tovik {

std::optional<fs::path> syncRoot(const Preferences& shared) {
    if (!shared.boolValue("iCloudSync").value_or(false)) return std::nullopt;
    const auto folder = shared.stringValue("syncFolder");
    if (!folder || folder->empty() || (*folder)[0] != '/') return std::nullopt;
    if (!isRealDirectory(*folder)) return std::nullopt;
    return fs::path(*folder);
}

fs::path libraryRoot(const Preferences& shared) {
    if (auto root = syncRoot(shared)) return *root;
    return outputFolder(shared);
}

bool isLibraryRootKnown(const Preferences&) { return true; }

std::vector<fs::path> finishedStagedRecordings(const fs::path& staging) {
    std::vector<fs::path> finished;
    for (const std::string& name : folderEntryNames(staging)) {
        const fs::path folder = staging / name;
        if (!isRealDirectory(folder)) continue;
        bool hasCapture = false;
        bool hasAudio = false;
        for (const std::string& entry : folderEntryNames(folder, true)) {
            hasCapture = hasCapture || entry.ends_with(".caf");
            hasAudio = hasAudio || entry.ends_with(".m4a");
        }
        if (hasCapture || !hasAudio) continue;
        try {
            if (RecordingMeta::read(folder).recording.value_or(false)) continue;
        } catch (const std::exception&) {
        }
        finished.push_back(folder);
    }
    return finished;
}

}  // namespace tovik
