#include "app/export/ShareCopies.h"

#include "app/files/PathLocks.h"
#include "speech/runtime/platform/PlatformSupport.h"

namespace fs = std::filesystem;

namespace tovik {

bool isInsideFolder(const fs::path& file, const fs::path& folder) {
    std::string prefix = folder.lexically_normal().string();
    if (prefix.empty()) return false;
    if (prefix.back() != '/') prefix += '/';
    return file.lexically_normal().string().starts_with(prefix);
}

fs::path copyForSharing(const fs::path& file) {
    const fs::path folder = privateTemporaryDirectory() / "Share" / makeUUID();
    fs::create_directories(folder);
    const fs::path copy = folder / file.filename();
    PathLock lock(file);
    fs::copy_file(file, copy);
    return copy;
}

std::vector<fs::path> makeShareCopies(const std::vector<fs::path>& files, const DownloadStatusProvider& provider) {
    const fs::path temp = privateTemporaryDirectory();
    std::vector<fs::path> result;
    for (const auto& file : files) {
        if (isInsideFolder(file, temp)) {
            result.push_back(file);
            continue;
        }
        ensureDownloaded(file, 5.0, false, 300.0, {}, provider);
        result.push_back(copyForSharing(file));
    }
    return result;
}

}  // namespace tovik
