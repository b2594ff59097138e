#include "app/threads/ParallelFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace tovik {
namespace {

using Loop = void (*)(size_t, const std::function<void(size_t, size_t)>&);

// Runs `loop` over `count` indices and checks that each ran once, under a worker number in range
// that no other body held at the same time (a search keeps a reader per worker number).
void expectEachIndexOnce(Loop loop, size_t count) {
    const size_t workers = forEachIndexWorkers(count);
    std::vector<std::atomic<int>> runs(count);
    std::vector<std::atomic<bool>> busy(workers);
    std::atomic<int> outOfRange = 0, shared = 0;
    loop(count, [&](size_t i, size_t worker) {
        if (worker >= workers) {
            ++outOfRange;
            return;
        }
        if (busy[worker].exchange(true)) ++shared;
        ++runs[i];
        busy[worker] = false;
    });
    EXPECT_EQ(outOfRange, 0) << count;
    EXPECT_EQ(shared, 0) << count;
    size_t once = 0;
    for (const auto& r : runs) once += r == 1;
    EXPECT_EQ(once, count);
}

Loop started = [](size_t count, const std::function<void(size_t, size_t)>& body) { forEachIndex(count, body); };
Loop kept = [](size_t count, const std::function<void(size_t, size_t)>& body) { forEachIndexOnKeptThreads(count, body); };

TEST(ParallelFor, EachIndexRunsOnceUnderAWorkerOfItsOwn) {
    for (Loop loop : {started, kept})
        for (size_t count : {size_t{0}, size_t{1}, size_t{31}, size_t{32}, size_t{33}, size_t{1000}, size_t{10007}})
            expectEachIndexOnce(loop, count);
    // The kept threads serve one loop after another.
    for (int round = 0; round < 200; ++round) expectEachIndexOnce(kept, 500);
}

TEST(ParallelFor, KeptThreadsTakenByAnotherLoopAreNotWaitedFor) {
    // Loops from several threads at once, and loops inside a kept loop's body: each that finds the
    // kept threads taken starts threads of its own, and all end.
    std::vector<std::jthread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([] {
            for (int round = 0; round < 50; ++round) expectEachIndexOnce(kept, 200);
        });
    std::atomic<size_t> inner = 0;
    forEachIndexOnKeptThreads(64, [&](size_t, size_t) {
        forEachIndexOnKeptThreads(40, [&](size_t, size_t) { ++inner; });
    });
    EXPECT_EQ(inner, 64u * 40u);
}

}  // namespace
}  // namespace tovik
