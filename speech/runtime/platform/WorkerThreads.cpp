/*
 * Runs submitted jobs on a fixed set of threads. The mutex guards the queue and the stop flag, and
 * each thread sleeps on the condition variable until one of them changes.
 */
#include "speech/runtime/platform/WorkerThreads.h"

#include <algorithm>

#include <pthread.h>

namespace tovik {

WorkerThreads::WorkerThreads(size_t count, std::string name, std::function<void()> enter) {
    threads_.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        threads_.emplace_back([this, name, enter] {
            if (!name.empty()) pthread_setname_np(pthread_self(), name.c_str());
            if (enter) enter();
            work();
        });
    }
}

WorkerThreads::~WorkerThreads() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // A job must not destroy its own WorkerThreads, as a thread cannot join itself.
    for (std::thread& thread : threads_) thread.join();
}

void WorkerThreads::submit(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

bool WorkerThreads::runsOnCallingThread() const {
    const auto self = std::this_thread::get_id();
    return std::any_of(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == self; });
}

void WorkerThreads::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            // Tests the queue, not stopping_, so that jobs left at shutdown still run.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs without the lock, so other threads can take jobs and a job can itself call submit.
        job();
    }
}

}  // namespace tovik
