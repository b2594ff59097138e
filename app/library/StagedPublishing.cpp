#include "app/library/StagedPublishing.h"

#include "app/files/FileCoordination.h"
#include "app/files/RecordingNames.h"
#include "app/files/RecordingSidecar.h"
#include "app/files/RecordingsFolder.h"
#include "app/library/RecordingRename.h"


#include <utility>

namespace fs = std::filesystem;

namespace tovik {

namespace {

// Hidden, so that listings of the staging folder pass it by.
constexpr const char* publishLockName = ".publishing.lock";

bool anyNameEndsWith(const std::vector<std::string>& names, std::string_view suffix) {
    for (const std::string& name : names)
        if (name.ends_with(suffix)) return true;
    return false;
}

}  // namespace

bool isFinishedStagedFolder(const fs::path& folder) {
    if (!isRealDirectory(folder)) return false;
    const std::vector<std::string> names = folderEntryNames(folder, true);
    if (anyNameEndsWith(names, ".caf")) return false;
    if (!anyNameEndsWith(names, ".m4a")) return false;
    try {
        return RecordingMeta::read(folder).recording != true;
    } catch (const std::exception&) {
        // A sidecar that cannot be read must not keep a finished recording in staging forever.
        return true;
    }
}

std::vector<fs::path> finishedStagedFolders(const fs::path& staging) {
    std::vector<fs::path> out;
    // folderEntryNames leaves hidden items out and sorts by code point.
    for (const std::string& name : folderEntryNames(staging))
        if (isFinishedStagedFolder(staging / name)) out.push_back(staging / name);
    return out;
}

fs::path prepareUniqueName(const fs::path& folder, const fs::path& destination) {
    const std::string name = folder.filename().string();
    const std::string free = uniqueFolderName(name, destination);
    if (free == name) return folder;
    const fs::path renamed = folder.parent_path() / free;
    moveItemCoordinated(folder, renamed);
    renameRecordingFilesLogged(renamed, name, free);
    return renamed;
}

fs::path moveIntoSyncFolder(const fs::path& folder, const fs::path& root) {
    // An unmounted drive leaves its mount point behind: creating the root again would put the
    // recording on the wrong disk, outside the sync client's reach.
    std::error_code error;
    if (!fs::is_directory(root, error)) {
        throw std::system_error(ENOENT, std::generic_category(), "the sync folder " + root.string() + " cannot be reached");
    }
    const fs::path prepared = prepareUniqueName(folder, root);
    const fs::path target = root / prepared.filename();
    moveItemCoordinated(prepared, target);
    return target;
}

fs::path moveToFolder(const fs::path& folder, const fs::path& destination) {
    fs::create_directories(destination);
    const std::string name = folder.filename().string();
    const std::string free = uniqueFolderName(name, destination);
    const fs::path target = destination / free;
    moveItemCoordinated(folder, target);
    renameRecordingFilesLogged(target, name, free);
    return target;
}

std::optional<PublishLock> PublishLock::acquire(const fs::path& staging) {
    std::optional<FileLock> lock = FileLock::take(staging / publishLockName, true, false);
    if (!lock) return std::nullopt;
    return PublishLock(std::move(*lock));
}

PublishLock PublishLock::waitFor(const fs::path& staging) {
    return PublishLock(std::move(*FileLock::take(staging / publishLockName, true, true)));
}

}  // namespace tovik
