#include "speech/models/DownloadCoordinator.h"

namespace tovik {

DownloadCoordinator& DownloadCoordinator::shared() {
    static DownloadCoordinator coordinator;
    return coordinator;
}

StoredModel DownloadCoordinator::run(const std::string& key, const std::function<StoredModel()>& operation) {
    std::promise<StoredModel> outcome;
    std::shared_future<StoredModel> shared;
    bool joined = false;
    {
        std::lock_guard guard(lock_);
        if (auto running = inFlight_.find(key); running != inFlight_.end()) {
            shared = running->second.outcome;
            ++running->second.joined;
            joined = true;
        } else {
            shared = outcome.get_future().share();
            inFlight_.emplace(key, Run{shared});
        }
    }
    // The lock is never held while a fetch runs or is waited for: fetches of other folders go on.
    if (joined) return shared.get();
    try {
        outcome.set_value(operation());
    } catch (...) {
        outcome.set_exception(std::current_exception());
    }
    {
        std::lock_guard guard(lock_);
        inFlight_.erase(key);
    }
    return shared.get();
}

size_t DownloadCoordinator::joinedCallers(const std::string& key) {
    std::lock_guard guard(lock_);
    const auto running = inFlight_.find(key);
    return running == inFlight_.end() ? 0 : running->second.joined;
}

}  // namespace tovik
