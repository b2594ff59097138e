/*
 * A mutex-guarded queue feeds one thread: enqueue appends a job and wakes it, run takes from the
 * front, and the destructor sets stopping_ and joins.
 */
#include "speech/recognition/DecodeWorker.h"

#include <pthread.h>

namespace tovik {

DecodeWorker::DecodeWorker() : thread_([this] { run(); }) {}

DecodeWorker::~DecodeWorker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void DecodeWorker::enqueue(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

void DecodeWorker::run() {
    pthread_setname_np(pthread_self(), "sayo.decode");
    while (true) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            // Testing the queue rather than stopping_ lets the jobs already queued run before the
            // thread ends.
            if (jobs_.empty()) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // Runs with the mutex released, so jobs can be queued meanwhile.
        job();
    }
}

}  // namespace tovik
