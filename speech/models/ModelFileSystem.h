// The file system that the model distribution gives to its stores and stored models: atomic
// writes, replacing moves that work across file systems, streaming digests, and the default
// cache folder. Failures are the system's own errors, except where noted.
#pragma once

#include "speech/models/FileSystem.h"

namespace tovik {

class ModelFileSystem : public FileSystem {
public:
    // No cache root means the user's cache folder.
    explicit ModelFileSystem(std::optional<std::string> cacheRoot = std::nullopt)
        : cacheRoot_(std::move(cacheRoot)) {}

    bool exists(const std::string& path) const override;
    std::optional<int64_t> size(const std::string& path) const override;
    Bytes read(const std::string& path) const override;
    void write(const std::string& path, std::span<const uint8_t> content) const override;
    void createDirectory(const std::string& path) const override;
    void move(const std::string& from, const std::string& to) const override;
    void remove(const std::string& path) const override;
    std::string cacheRootPath() const override;
    std::vector<std::string> list(const std::string& path) const override;
    // Reads 1 MiB at a time. A file that cannot be opened: ModelStoreError io "cannot open <path>".
    FileDigest hashFile(const std::string& path) const override;

    // $XDG_CACHE_HOME when it is an absolute path, else the home folder followed by "/.cache".
    static std::string userCacheFolder();

private:
    std::optional<std::string> cacheRoot_;
};

// An empty cache root is none: the user's cache folder.
inline std::optional<std::string> normalisedCacheRoot(const std::optional<std::string>& cacheRoot) {
    if (cacheRoot && cacheRoot->empty()) return std::nullopt;
    return cacheRoot;
}

}  // namespace tovik
