// The model store as the model distribution reaches it: a request for some files of one hub
// repository at one revision, fetched into a verified folder. ModelStore, over the hub, is the
// store every distribution uses unless another factory is installed.
#pragma once

#include "speech/models/RevisionRequirement.h"
#include "speech/models/StoredModel.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tovik {

struct DownloadProgress {
    int64_t completedBytes = 0;
    int64_t totalBytes = 0;

    // 1.0 or 0.0 without a total (by whether anything arrived); else completed / total, at most 1.0.
    double fraction() const;
    bool operator==(const DownloadProgress&) const = default;
};

using DownloadProgressCallback = std::function<void(const DownloadProgress&)>;

struct ModelRequest {
    std::string repo;
    std::string revision;
    std::vector<std::string> files;              // an entry ending in "/" requests a whole folder
    std::optional<std::string> cacheDirectory;  // a folder to fill instead of the cache folder

    bool operator==(const ModelRequest&) const = default;
};

class HubStore {
public:
    virtual ~HubStore() = default;
    // May fail with ModelStoreError or the transport's and file system's own errors.
    virtual StoredModel fetch(const ModelRequest& model, const DownloadProgressCallback& progress) = 0;
    // From local state only; every failure answers false.
    virtual bool isComplete(const ModelRequest& model) = 0;
    virtual std::vector<std::string> cachedRevisions(const std::string& repo) = 0;
    virtual std::vector<std::string> cachedDirectories(const std::string& repo) = 0;
    virtual std::string resolve(const std::string& repo, const RevisionRequirement& requirement) = 0;
};

// Builds the store for one call; an absent cache root means the file system's default.
using HubStoreFactory = std::function<std::shared_ptr<HubStore>(const std::optional<std::string>& cacheRoot)>;

// The factory every distribution uses. Installing one replaces the previous one for the whole process
// and answers that one.
HubStoreFactory setHubStoreFactory(HubStoreFactory factory);
std::shared_ptr<HubStore> makeHubStore(const std::optional<std::string>& cacheRoot);

// Installs a factory for as long as it lives, then puts back the one it replaced.
class ScopedHubStoreFactory {
public:
    explicit ScopedHubStoreFactory(HubStoreFactory factory) : previous_(setHubStoreFactory(std::move(factory))) {}
    ~ScopedHubStoreFactory() { setHubStoreFactory(std::move(previous_)); }
    ScopedHubStoreFactory(const ScopedHubStoreFactory&) = delete;
    ScopedHubStoreFactory& operator=(const ScopedHubStoreFactory&) = delete;

private:
    HubStoreFactory previous_;
};

}  // namespace tovik
