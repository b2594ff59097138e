// The thread every decode of one recogniser runs on: one dedicated thread named "sayo.decode"
// that runs jobs one at a time in the order they arrive, apart from the threads that encode. (A
// batch whose decode may take a team of threads runs it on a thread of the batch's own, which the
// job waits for; see RecogniserPipeline::decodeBeside.)
#pragma once

#include "speech/runtime/platform/WorkerThreads.h"

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace tovik {

class DecodeWorker {
public:
    DecodeWorker() : thread_(1, "sayo.decode") {}
    // Runs the jobs already queued, then stops the thread.
    ~DecodeWorker() = default;
    DecodeWorker(const DecodeWorker&) = delete;
    DecodeWorker& operator=(const DecodeWorker&) = delete;

    // Queues a job; its result or exception arrives through the future.
    template <typename F>
    auto submit(F job) -> std::future<std::invoke_result_t<F>> {
        using Result = std::invoke_result_t<F>;
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(job));
        auto future = task->get_future();
        thread_.submit([task] { (*task)(); });
        return future;
    }

    // Whether the calling thread is this worker's thread.
    bool isCurrent() const { return thread_.runsOnCallingThread(); }

private:
    WorkerThreads thread_;
};

}  // namespace tovik
