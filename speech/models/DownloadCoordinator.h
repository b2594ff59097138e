// One fetch per model folder at a time, for the whole process: the first request for a folder
// runs the fetch; requests for the same folder that arrive meanwhile wait for that fetch and
// receive its result or its failure.
#pragma once

#include "speech/models/StoredModel.h"

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>

namespace tovik {

class DownloadCoordinator {
public:
    static DownloadCoordinator& shared();

    // Runs `operation` unless a run for `key` is under way, whose outcome is then given instead.
    // A finished run leaves no trace: the next call runs the operation again.
    StoredModel run(const std::string& key, const std::function<StoredModel()>& operation);

private:
    std::mutex lock_;
    std::map<std::string, std::shared_future<StoredModel>> inFlight_;
};

}  // namespace tovik
