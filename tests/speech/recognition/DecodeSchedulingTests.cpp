/*
 * Checks a gate that blocks threads until a numbered window is ready, and a worker that runs
 * submitted jobs one after another on a single named thread. The gate tests watch its list of
 * waiters before they move it on, so a release is seen against threads known to be blocked. The
 * worker tests get their answers through futures, which carry either a job's result or its
 * exception back to the submitting thread.
 */
#include "speech/recognition/DecodeWorker.h"
#include "speech/recognition/WindowGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace tovik {
namespace {

// Blocks until the gate has exactly these waiters, in this order.
void awaitWaiters(WindowGate& gate, const std::vector<int64_t>& expected) {
    while (gate.waitingFor() != expected) std::this_thread::yield();
}

TEST(WindowGate, MarkReadyReleasesOnlyWaitersOfReadyWindowsAndKeepsTheOthersInOrder) {
    WindowGate gate;
    std::vector<std::thread> waiters;
    // Each thread must be on the waiting list before the next one starts; otherwise the scheduler
    // would decide the order that the later checks compare.
    for (int64_t index : {2, 0, 1}) {
        waiters.emplace_back([&, index] { gate.wait(index); });
        std::vector<int64_t> arrived = gate.waitingFor();
        while (arrived.empty() || arrived.back() != index) {
            std::this_thread::yield();
            arrived = gate.waitingFor();
        }
    }
    // Windows become ready in index order, one per call: this one readies window 0, so 2 and 1
    // stay listed as they arrived.
    gate.markReady();
    awaitWaiters(gate, {2, 1});
    gate.markReady();
    awaitWaiters(gate, {2});
    EXPECT_FALSE(gate.isReady(2));
    gate.markReady();
    awaitWaiters(gate, {});
    EXPECT_TRUE(gate.isReady(2));
    for (auto& waiter : waiters) waiter.join();

    gate.wait(1);  // ready already: returns at once
}

TEST(WindowGate, FinishReleasesWaitersForWindowsThatNeverBecomeReady) {
    WindowGate gate;
    std::thread waiter([&] { gate.wait(5); });
    awaitWaiters(gate, {5});
    // A total of 3 makes windows 0 to 2 count as ready although markReady never ran. Window 5 lies
    // past the end, so its waiter is let go all the same.
    gate.finish(3);
    waiter.join();
    EXPECT_TRUE(gate.waitingFor().empty());
    EXPECT_TRUE(gate.isReady(2));
    EXPECT_FALSE(gate.isReady(3));
}

std::string currentThreadName() {
    // Linux limits a thread name to 15 characters and a terminator.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(DecodeWorker, RunsJobsOneAtATimeInSubmissionOrderOnItsNamedThread) {
    DecodeWorker worker;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    std::mutex mutex;
    std::vector<int> order;
    std::vector<std::future<std::string>> results;
    for (int job = 0; job < 8; ++job) {
        results.push_back(worker.submit([&, job] {
            // fetch_add returns the count before this job joined, so anything but 0 means another
            // job is still inside.
            if (running.fetch_add(1) != 0) overlapped = true;
            {
                std::lock_guard lock(mutex);
                order.push_back(job);
            }
            std::this_thread::yield();
            running.fetch_sub(1);
            return currentThreadName();
        }));
    }
    // Once all eight futures have delivered, no job touches order any more, so it can be read
    // without the mutex.
    for (auto& result : results) EXPECT_EQ(result.get(), "sayo.decode");
    EXPECT_FALSE(overlapped);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(worker.isCurrent());
}

TEST(DecodeWorker, AJobThatWaitsForTheGateResumesOnTheWorker) {
    DecodeWorker worker;
    WindowGate gate;
    auto result = worker.submit([&] {
        gate.wait(0);
        return std::pair(currentThreadName(), worker.isCurrent());
    });
    // The job must already be blocked here, or it would find window 0 ready and never have to
    // resume.
    awaitWaiters(gate, {0});
    gate.markReady();
    EXPECT_EQ(result.get(), std::pair(std::string("sayo.decode"), true));
}

TEST(DecodeWorker, AFailingJobHandsItsErrorToTheSubmitterAndTheWorkerGoesOn) {
    DecodeWorker worker;
    auto failing = worker.submit([]() -> int { throw std::runtime_error("step failed"); });
    auto next = worker.submit([] { return 7; });
    EXPECT_THROW(failing.get(), std::runtime_error);
    EXPECT_EQ(next.get(), 7);
}

}  // namespace
}  // namespace tovik
