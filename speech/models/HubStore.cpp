/*
 * Computes download fractions and builds each store through one factory for the whole process,
 * which makes a ModelStore until another is installed.
 */
#include "speech/models/HubStore.h"

#include "speech/models/ModelStore.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace tovik {

double DownloadProgress::fraction() const {
    if (totalBytes < 1) return completedBytes > 0 ? 1.0 : 0.0;
    return std::min(static_cast<double>(completedBytes) / static_cast<double>(totalBytes), 1.0);
}

namespace {

std::mutex factoryLock;

HubStoreFactory& installedFactory() {
    static HubStoreFactory factory = [](const std::optional<std::string>& cacheRoot) {
        return std::make_shared<ModelStore>(cacheRoot);
    };
    return factory;
}

}  // namespace

HubStoreFactory setHubStoreFactory(HubStoreFactory factory) {
    std::lock_guard guard(factoryLock);
    return std::exchange(installedFactory(), std::move(factory));
}

std::shared_ptr<HubStore> makeHubStore(const std::optional<std::string>& cacheRoot) {
    HubStoreFactory factory;
    {
        std::lock_guard guard(factoryLock);
        // Copied under the lock but called after it is released, so a factory may itself install
        // another one without blocking on factoryLock.
        factory = installedFactory();
    }
    return factory(cacheRoot);
}

}  // namespace tovik
