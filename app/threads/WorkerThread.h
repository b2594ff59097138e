// A thread of its own for long work that runs one task at a time, in the order it was handed in
// (a transcription, a summary, a model download, a sound server's queue): the thread has one
// owner, who stops it, and the stop reaches the running task through its stop token.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace tovik {

class WorkerThread {
public:
    // A task sees the worker's stop through the token and ends soon once it is requested.
    using Task = std::function<void(std::stop_token stop)>;

    // `name` (at most 15 characters) names the thread for the system's tools; the thread starts
    // with the first task.
    explicit WorkerThread(std::string name);
    // Stops, as stop() does.
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Any thread, a task of this worker's too: queues `task` after those queued; false, and the
    // task dropped unrun, once the worker stops.
    bool post(Task task);
    // Waits until every task posted so far has ended. Not from a task of this worker's.
    void waitUntilIdle();
    // Takes no task any more, drops those not started, requests the running one to stop and waits
    // for it to end. Not from a task of this worker's; a second call does nothing.
    void stop();
    bool stopping() const;

private:
    void serve(std::stop_token stop);

    const std::string name_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<Task> tasks_;
    bool running_ = false;
    bool stopped_ = false;
    std::jthread thread_;
};

}  // namespace tovik
