#include "app/threads/WorkerThread.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tovik {
namespace {

// Tasks run one after another in the order posted, on one thread that is not the poster's; a task
// may post the next one itself (a run started from the report of the one before).
TEST(WorkerThread, TasksRunInOrderOnOneThreadAlsoWhenATaskPostsTheNext) {
    WorkerThread worker("test-worker");
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 3; ++i) {
        worker.post([&, i](std::stop_token) {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
            if (i == 2) {
                worker.post([&](std::stop_token) {
                    order.push_back(3);
                    threads.push_back(std::this_thread::get_id());
                });
            }
        });
    }
    worker.waitUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    for (const auto& id : threads) EXPECT_EQ(id, threads[0]);
    EXPECT_NE(threads[0], std::this_thread::get_id());
}

// A stop reaches the running task through its token, drops the tasks not started, waits for the
// running one, and takes nothing after.
TEST(WorkerThread, StopEndsTheRunningTaskDropsTheQueuedAndTakesNoMore) {
    WorkerThread worker("test-worker");
    std::promise<void> started;
    bool sawStop = false, queuedRan = false, laterRan = false;
    worker.post([&](std::stop_token stop) {
        started.set_value();
        std::mutex mutex;
        std::condition_variable_any changed;
        std::unique_lock lock(mutex);
        sawStop = !changed.wait(lock, stop, [] { return false; });
    });
    worker.post([&](std::stop_token) { queuedRan = true; });
    started.get_future().wait();
    worker.stop();
    EXPECT_TRUE(sawStop);
    EXPECT_FALSE(queuedRan);
    EXPECT_TRUE(worker.stopping());
    EXPECT_FALSE(worker.post([&](std::stop_token) { laterRan = true; }));
    worker.waitUntilIdle();
    worker.stop();
    EXPECT_FALSE(laterRan);
}

}  // namespace
}  // namespace tovik
