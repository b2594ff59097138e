#include "app/threads/WorkerThread.h"

#include <pthread.h>

#include <utility>

namespace tovik {

WorkerThread::WorkerThread(std::string name) : name_(std::move(name)) {}

WorkerThread::~WorkerThread() { stop(); }

bool WorkerThread::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return false;
        tasks_.push_back(std::move(task));
        if (!thread_.joinable()) thread_ = std::jthread([this](std::stop_token stop) { serve(std::move(stop)); });
    }
    changed_.notify_all();
    return true;
}

void WorkerThread::waitUntilIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return tasks_.empty() && !running_; });
}

void WorkerThread::stop() {
    std::jthread thread;
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        tasks_.clear();
        thread = std::move(thread_);
    }
    if (thread.joinable()) {
        thread.request_stop();
        thread.join();
    }
}

bool WorkerThread::stopping() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

void WorkerThread::serve(std::stop_token stop) {
    ::pthread_setname_np(::pthread_self(), name_.substr(0, 15).c_str());
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!changed_.wait(lock, stop, [&] { return !tasks_.empty(); })) break;
        Task task = std::move(tasks_.front());
        tasks_.pop_front();
        running_ = true;
        lock.unlock();
        task(stop);
        // What the task held goes before the worker counts as idle.
        task = nullptr;
        lock.lock();
        running_ = false;
        changed_.notify_all();
    }
    running_ = false;
    changed_.notify_all();
}

}  // namespace tovik
