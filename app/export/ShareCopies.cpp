#include "app/export/ShareCopies.h"

#include "app/files/PathLocks.h"
#include "speech/runtime/platform/FileOps.h"
#include "speech/runtime/platform/PlatformSupport.h"

#include <fstream>
#include <sstream>
#include <system_error>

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

fs::path makeShareFile(std::string_view bytes, const std::string& name) {
    const fs::path folder = privateTemporaryDirectory() / "Share" / makeUUID();
    fs::create_directories(folder);
    const fs::path file = folder / name;
    writeFileAtomically(file, bytes);
    return file;
}

void saveShareDocument(std::string_view bytes, const fs::path& target) { writeFileAtomically(target, bytes); }

void saveCopy(const std::filesystem::path& file, const std::filesystem::path& target) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::system_error(errno, std::generic_category(), "cannot read " + file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    writeFileAtomically(target, bytes.str());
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
