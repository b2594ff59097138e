// One fetch per model folder at a time, for the whole process: the first request for a folder
// runs the fetch; requests for the same folder that arrive meanwhile wait for that fetch and
// receive its result or its failure.
#pragma once

#include "speech/models/StoredModel.h"

#include <cstddef>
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
    // Callers that joined the run under way for `key` instead of running their own; zero when
    // none runs.
    size_t joinedCallers(const std::string& key);

private:
    struct Run {
        std::shared_future<StoredModel> outcome;
        size_t joined = 0;
    };
    std::mutex lock_;
    std::map<std::string, Run> inFlight_;
};

}  // namespace tovik
