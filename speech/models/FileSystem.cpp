#include "speech/models/FileSystem.h"

#include "speech/models/SHA256.h"

namespace tovik {

FileDigest FileSystem::sha256(const std::string& path) const {
    const Bytes content = read(path);
    return {static_cast<int64_t>(content.size()), SHA256::hash(content)};
}

}  // namespace tovik
