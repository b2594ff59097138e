/*
 * Runs a batch with one thread per job, the calling thread acting as the only scheduler. It starts
 * jobs until the next one's session is full, sleeps until a job reports its end, joins that thread
 * and frees its place. Only the queue of finished jobs is shared under the lock; the counts and
 * the thread map belong to the calling thread.
 */
#include "speech/runtime/inference/ParallelRuns.h"

#include <charconv>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace tovik::ParallelRuns {

int64_t depth(const InferenceSession& session) {
    if (auto text = environmentValue("KRV_RUN_DEPTH")) {
        if (auto value = parseSettingInteger(*text); value && *value >= 1) return *value;
    }
    return session.runsConcurrently() ? 4 : 1;
}

void forEach(int64_t count, const std::vector<std::shared_ptr<InferenceSession>>& sessions, const Job& body) {
    if (count < 1 || sessions.empty()) return;
    const size_t m = sessions.size();
    std::vector<int64_t> depths, running(m, 0);
    for (const auto& session : sessions) depths.push_back(depth(*session));

    struct Finished {
        int64_t index;
        std::exception_ptr error;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::deque<Finished> finished;
    std::map<int64_t, std::jthread> jobs;  // destroyed first: stops and joins whatever still runs
    // Read here because the tag is bound to the calling thread; each job binds it again on its
    // own.
    const auto caller = InferenceContext::caller();

    int64_t next = 0;
    for (;;) {
        while (next < count) {
            const size_t owner = static_cast<size_t>(next % static_cast<int64_t>(m));
            // With two sessions of depths 1 and 4, jobs 0 and 1 start, then job 2 waits for job 0
            // although session 1 has room.
            if (running[owner] >= depths[owner]) break;
            ++running[owner];
            const int64_t index = next++;
            jobs.emplace(index, std::jthread([&, index, owner, caller](std::stop_token stop) {
                             std::exception_ptr error;
                             // An exception leaving a thread's function would end the process, so
                             // it travels through the queue.
                             try {
                                 InferenceContext::CallerScope scope(caller);
                                 body(index, sessions[owner], stop);
                             } catch (...) {
                                 error = std::current_exception();
                             }
                             std::lock_guard guard(lock);
                             finished.push_back({index, error});
                             changed.notify_all();
                         }));
        }
        if (jobs.empty()) return;
        Finished done;
        {
            std::unique_lock guard(lock);
            changed.wait(guard, [&] { return !finished.empty(); });
            done = finished.front();
            finished.pop_front();
        }
        jobs.erase(done.index);  // joins the finished job's thread
        if (done.error) {
            // Every job is signalled before the first join, so they wind down together; their own
            // errors are dropped.
            for (auto& [index, job] : jobs) job.request_stop();
            jobs.clear();
            std::rethrow_exception(done.error);
        }
        --running[static_cast<size_t>(done.index % static_cast<int64_t>(m))];
    }
}

}  // namespace tovik::ParallelRuns
