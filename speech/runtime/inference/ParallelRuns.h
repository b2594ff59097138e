// Fans a numbered batch of jobs out over sessions, each session with a limit on jobs in flight.
#pragma once

#include "speech/runtime/inference/Inference.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace tovik::ParallelRuns {

// KRV_RUN_DEPTH when it is a whole decimal number of at least 1, read at every call; otherwise
// 4 for a session that runs concurrently and 1 for one that does not.
int64_t depth(const InferenceSession& session);

// A job: its index, its session, and the signal that the batch was cancelled (a job checks it).
using Job = std::function<void(int64_t index, const std::shared_ptr<InferenceSession>& session, std::stop_token stop)>;

// Job i runs on session i mod m; jobs start strictly in index order, and a job whose session is
// at its depth holds back every later job. The first failure cancels the running jobs, waits for
// them and is thrown. No job outlives the call.
void forEach(int64_t count, const std::vector<std::shared_ptr<InferenceSession>>& sessions, const Job& body);

}  // namespace tovik::ParallelRuns
