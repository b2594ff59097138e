// A file system over plain POSIX calls. Its failures carry only the operation and the path;
// its writes are not atomic and it cannot list folders.
#pragma once

#include "speech/models/FileSystem.h"

namespace tovik {

class POSIXFileSystem : public FileSystem {
public:
    explicit POSIXFileSystem(std::string cacheRoot) : cacheRoot_(std::move(cacheRoot)) {}

    bool exists(const std::string& path) const override;
    std::optional<int64_t> size(const std::string& path) const override;
    Bytes read(const std::string& path) const override;
    void write(const std::string& path, std::span<const uint8_t> content) const override;
    void createDirectory(const std::string& path) const override;
    void move(const std::string& from, const std::string& to) const override;
    void remove(const std::string& path) const override;
    std::string cacheRootPath() const override { return cacheRoot_; }
    std::vector<std::string> list(const std::string& path) const override;
    FileDigest hashFile(const std::string& path) const override;

private:
    std::string cacheRoot_;
};

}  // namespace tovik
