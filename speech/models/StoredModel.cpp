/*
 * Gives access to a model's files by paths relative to its root folder. Each lookup joins the root
 * and the relative path and passes the result to the shared file system, whose read errors travel
 * on unchanged. Text is built on the byte read and adds a check of the encoding.
 */
#include "speech/models/StoredModel.h"

#include "speech/models/ModelFileSystem.h"
#include "speech/models/ModelStoreError.h"
#include "speech/runtime/platform/PlatformSupport.h"

namespace tovik {

StoredModel::StoredModel(std::string rootPath)
    : StoredModel(std::move(rootPath), std::make_shared<ModelFileSystem>()) {}

StoredModel::StoredModel(std::string rootPath, std::shared_ptr<const FileSystem> fileSystem)
    : rootPath_(std::move(rootPath)), fileSystem_(std::move(fileSystem)) {}

std::string StoredModel::join(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    if (a.back() == '/') return a + b;
    return a + "/" + b;
}

std::string StoredModel::path(const std::string& relative) const { return join(rootPath_, relative); }

bool StoredModel::exists(const std::string& relative) const { return fileSystem_->exists(path(relative)); }

Bytes StoredModel::data(const std::string& relative) const { return fileSystem_->read(path(relative)); }

std::string StoredModel::text(const std::string& relative) const {
    const Bytes content = data(relative);
    const std::string_view raw(reinterpret_cast<const char*>(content.data()), content.size());
    std::string decoded = repairUtf8(raw);
    // Repair changes only invalid input, so any difference from the raw bytes shows that the file
    // was not UTF-8; the repaired text is never returned.
    if (decoded != raw) throw ModelStoreError::io(relative + " is not valid UTF-8");
    return decoded;
}

void StoredModel::requireFiles(const std::vector<std::string>& files) const {
    for (const std::string& file : files) {
        std::string entry = file;
        // One trailing slash is removed, so "weights/" is looked up as "weights" and an entry of
        // "/" becomes the root folder itself.
        if (!entry.empty() && entry.back() == '/') entry.pop_back();
        const std::string full = path(entry);
        if (!fileSystem_->exists(full)) throw ModelStoreError::localFileMissing(full);
    }
}

}  // namespace tovik
