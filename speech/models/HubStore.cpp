#include "speech/models/HubStore.h"

#include "speech/models/ModelStoreError.h"

#include <algorithm>
#include <mutex>

namespace tovik {

double DownloadProgress::fraction() const {
    if (totalBytes < 1) return completedBytes > 0 ? 1.0 : 0.0;
    return std::min(static_cast<double>(completedBytes) / static_cast<double>(totalBytes), 1.0);
}

namespace {

// A store without a hub: nothing is cached and nothing can be fetched.
class UnreachableHubStore final : public HubStore {
public:
    StoredModel fetch(const ModelSpec& model, const DownloadProgressCallback&) override {
        throw ModelStoreError::io("no model hub is reachable from this build to fetch " + model.repo + "@" +
                                  model.revision);
    }
    bool isComplete(const ModelSpec&) override { return false; }
    std::vector<std::string> cachedRevisions(const std::string&) override { return {}; }
    std::vector<std::string> cachedDirectories(const std::string&) override { return {}; }
    std::string resolve(const std::string&, const RevisionRequirement& requirement) override {
        return requirement.value();
    }
};

std::mutex factoryLock;

HubStoreFactory& installedFactory() {
    static HubStoreFactory factory = [](const std::optional<std::string>&) {
        return std::make_shared<UnreachableHubStore>();
    };
    return factory;
}

}  // namespace

void setHubStoreFactory(HubStoreFactory factory) {
    std::lock_guard guard(factoryLock);
    installedFactory() = std::move(factory);
}

std::shared_ptr<HubStore> makeHubStore(const std::optional<std::string>& cacheRoot) {
    HubStoreFactory factory;
    {
        std::lock_guard guard(factoryLock);
        factory = installedFactory();
    }
    return factory(cacheRoot);
}

}  // namespace tovik
