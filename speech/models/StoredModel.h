// A fetched or local model as its users see it: a root folder and the file system that reads it.
#pragma once

#include "speech/models/FileSystem.h"

#include <memory>
#include <string>
#include <vector>

namespace tovik {

class StoredModel {
public:
    // A model read through a ModelFileSystem without cache root.
    explicit StoredModel(std::string rootPath);
    StoredModel(std::string rootPath, std::shared_ptr<const FileSystem> fileSystem);

    const std::string& rootPath() const { return rootPath_; }
    const FileSystem& fileSystem() const { return *fileSystem_; }
    const std::shared_ptr<const FileSystem>& sharedFileSystem() const { return fileSystem_; }

    // Joins without normalising: B when A is empty, A when B is empty, A + B when A ends with
    // "/", else A + "/" + B. "." and ".." stay, and "a/" + "/b" gives two slashes.
    static std::string join(const std::string& a, const std::string& b);

    std::string path(const std::string& relative) const;
    bool exists(const std::string& relative) const;
    Bytes data(const std::string& relative) const;
    // Content that is not valid UTF-8: ModelStoreError io "<relative> is not valid UTF-8".
    std::string text(const std::string& relative) const;
    // Throws ModelStoreError localFileMissing with the joined path of the first missing entry;
    // an entry ending in "/" is tested as the folder itself.
    void requireFiles(const std::vector<std::string>& files) const;

private:
    std::string rootPath_;
    std::shared_ptr<const FileSystem> fileSystem_;
};

}  // namespace tovik
