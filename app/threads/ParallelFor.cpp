#include "app/threads/ParallelFor.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tovik {

namespace {

// Threads kept for one loop at a time (see `forEachIndexOnKeptThreads`). A loop that finds them
// taken (another thread's, or one run from inside a loop) starts threads of its own.
class Helpers {
public:
    // Runs `work(0)` on the calling thread and `work(1)` ... `work(count)` on kept threads, and
    // returns once all are done; false, running nothing, while another loop has them.
    bool run(size_t count, const std::function<void(size_t)>& work) {
        // A process forked from the one that started them has none of them.
        if (owner_ != ::getpid()) return false;
        if (taken_.exchange(true, std::memory_order_acquire)) return false;
        {
            std::lock_guard lock(lock_);
            try {
                while (threads_ < count) {
                    std::thread([this] { serve(); }).detach();
                    ++threads_;
                }
            } catch (const std::system_error&) {
                // No more threads to be had: the loop makes do with those kept.
                if (threads_ == 0) {
                    taken_.store(false, std::memory_order_release);
                    return false;
                }
            }
            count = std::min(count, threads_);
            work_ = &work;
            wanted_ = count;
            handedOut_ = 0;
            unfinished_ = count;
            ++job_;
        }
        wake_.notify_all();
        work(0);
        {
            std::unique_lock lock(lock_);
            finished_.wait(lock, [&] { return unfinished_ == 0; });
            work_ = nullptr;
        }
        taken_.store(false, std::memory_order_release);
        return true;
    }

private:
    void serve() {
        uint64_t seen = 0;
        std::unique_lock lock(lock_);
        for (;;) {
            wake_.wait(lock, [&] { return job_ != seen && handedOut_ < wanted_; });
            const size_t worker = ++handedOut_;
            const std::function<void(size_t)>* work = work_;
            lock.unlock();
            (*work)(worker);
            lock.lock();
            // A thread that took no part in this job waits for the next one.
            seen = job_;
            if (--unfinished_ == 0) finished_.notify_one();
        }
    }

    const pid_t owner_ = ::getpid();
    std::atomic<bool> taken_ = false;
    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    size_t threads_ = 0;
    uint64_t job_ = 0;
    const std::function<void(size_t)>* work_ = nullptr;
    size_t wanted_ = 0;
    size_t handedOut_ = 0;
    size_t unfinished_ = 0;
};

// Never destroyed: its threads wait for work until the process ends.
Helpers& helpers() {
    static Helpers* kept = new Helpers;
    return *kept;
}

void forEachIndexOn(bool kept, size_t count, const std::function<void(size_t, size_t)>& body) {
    const size_t threads = forEachIndexWorkers(count);
    if (threads == 1) {
        for (size_t i = 0; i < count; ++i) body(i, 0);
        return;
    }
    // The workers take the indices a few at a time: a search does little for each of thousands of
    // recordings, and workers that shared one counter for every index would mostly wait on it. The
    // batches stay small beside the count, so that the workers still end together.
    // A search's loop takes batches of up to 64 while each thread still gets 16 or more: fewer
    // turns at the counter, and neighbouring results, a byte each, are written by one thread.
    const size_t batch = kept ? std::clamp<size_t>(count / (threads * 16), 1, 64)
                              : std::clamp<size_t>(count / (threads * 64), 1, 16);
    std::atomic<size_t> next = 0;
    // A body that throws ends the program, on whichever thread it runs.
    const std::function<void(size_t)> work = [&](size_t t) noexcept {
        for (size_t first = next.fetch_add(batch); first < count; first = next.fetch_add(batch))
            for (size_t i = first; i < std::min(count, first + batch); ++i) body(i, t);
    };
    if (kept && helpers().run(threads - 1, work)) return;
    std::vector<std::jthread> workers;
    for (size_t t = 0; t < threads; ++t) workers.emplace_back(work, t);
}

}  // namespace

// Folders are read one by one from disk and their parsing is CPU work, so several at a time
// keep both busy.
size_t forEachIndexWorkers(size_t count) {
    return count < 32 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
}

void forEachIndex(size_t count, const std::function<void(size_t, size_t)>& body) {
    forEachIndexOn(false, count, body);
}

void forEachIndexOnKeptThreads(size_t count, const std::function<void(size_t, size_t)>& body) {
    forEachIndexOn(true, count, body);
}

void forEachIndex(size_t count, const std::function<void(size_t)>& body) {
    forEachIndex(count, [&](size_t i, size_t) { body(i); });
}

}  // namespace tovik
