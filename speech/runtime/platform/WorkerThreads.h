// Threads that take jobs from one queue, first in first out. Used for the one-thread queues that
// keep work in order (the recogniser's decode, the marker changes) and for a run's encode workers.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovik {

class WorkerThreads {
public:
    // Starts `count` threads, each named `name` (at most 15 bytes on Linux; empty: unnamed),
    // each running `enter` once before its first job.
    explicit WorkerThreads(size_t count, std::string name = {}, std::function<void()> enter = {});
    // Runs the jobs already queued, then ends the threads.
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    void submit(std::function<void()> job);

    // Whether the calling thread is one of these threads.
    bool runsOnCallingThread() const;

private:
    void work();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace tovik
