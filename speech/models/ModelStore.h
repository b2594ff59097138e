// The model store: a request for some files of one hub repository at one revision becomes a
// local folder whose files are present and verified, downloading only what is missing or
// damaged. What it verified is kept in the folder's manifest, so a complete folder is known
// as such without the network.
#pragma once

#include "speech/models/FileSystem.h"
#include "speech/models/HubStore.h"
#include "speech/models/ModelTransport.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

// Not empty (after one trailing "/" is dropped), not absolute, no tab or line break, and no
// empty, "." or ".." part between the slashes.
bool isSafePath(std::string_view path);

class ModelStore final : public HubStore {
public:
    ModelStore(std::shared_ptr<ModelTransport> transport, std::shared_ptr<const FileSystem> fs, std::string endpoint);
    // The hub over HTTP, the model file system with this cache root (an empty one counts as
    // none) and the default hub endpoint, or the given one.
    explicit ModelStore(const std::optional<std::string>& cacheRoot);
    ModelStore(const std::optional<std::string>& cacheRoot, std::string endpoint);

    // Fetches of one folder run one at a time across the process; a caller arriving meanwhile
    // gets the running fetch's outcome. Errors: ModelStoreError, the transport's and the file
    // system's own.
    StoredModel fetch(const ModelRequest& model, const DownloadProgressCallback& progress) override;
    // Local state only: the manifest matches the request and every recorded file re-hashes
    // to its recorded size and digest.
    bool isComplete(const ModelRequest& model) override;
    std::vector<std::string> cachedRevisions(const std::string& repo) override;
    std::vector<std::string> cachedDirectories(const std::string& repo) override;
    std::string resolve(const std::string& repo, const RevisionRequirement& requirement) override;

    std::string cacheDirectory(const ModelRequest& model) const;
    StoredModel storedModel(const ModelRequest& model) const;

    std::string treeURL(const ModelRequest& model) const;
    std::string fileURL(const ModelRequest& model, const std::string& path) const;
    std::string tagsURL(const std::string& repo) const;

    const std::string& endpoint() const { return endpoint_; }

private:
    StoredModel fetchNow(const ModelRequest& model, const DownloadProgressCallback& progress);
    std::vector<RemoteEntry> plan(const ModelRequest& model, const std::vector<RemoteEntry>& tree) const;
    std::string downloadOne(const ModelRequest& model, const std::string& folder, const RemoteEntry& entry,
                            const std::function<void(int64_t)>& onBytes);
    std::string repositoryFolder(const std::string& repo) const;

    std::shared_ptr<ModelTransport> transport_;
    std::shared_ptr<const FileSystem> fs_;
    std::string endpoint_;
};

}  // namespace tovik
