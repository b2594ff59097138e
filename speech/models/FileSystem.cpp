#include "speech/models/FileSystem.h"

#include "speech/models/SHA256.h"
#include "speech/runtime/platform/FileOps.h"
#include "speech/runtime/platform/PlatformSupport.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace tovik {

FileDigest FileSystem::sha256(const std::string& path) const {
    const Bytes content = read(path);
    return {static_cast<int64_t>(content.size()), SHA256::hash(content)};
}

void moveReplacing(const std::string& from, const std::string& to) {
    namespace fs = std::filesystem;
    try {
        moveItem(from, to, MoveMode::replace);
        return;
    } catch (const std::system_error& error) {
        const int code = error.code().value();
        // rename(2) replaces a file or an empty folder; anything else is moved aside first.
        if (code != ENOTEMPTY && code != EEXIST && code != EISDIR && code != ENOTDIR) throw;
    }
    const fs::path target(to);
    const fs::path aside = target.parent_path() / ("." + target.filename().string() + ".old-" + makeUUID());
    moveItem(to, aside, MoveMode::noReplace);
    try {
        moveItem(from, to, MoveMode::noReplace);
    } catch (...) {
        std::rename(aside.c_str(), target.c_str());
        throw;
    }
    std::error_code ignored;
    fs::remove_all(aside, ignored);
}

}  // namespace tovik
