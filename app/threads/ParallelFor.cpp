#include "app/threads/ParallelFor.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace tovik {

// Folders are read one by one from disk and their parsing is CPU work, so several at a time
// keep both busy.
size_t forEachIndexWorkers(size_t count) {
    return count < 32 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
}

void forEachIndex(size_t count, const std::function<void(size_t, size_t)>& body) {
    const size_t threads = forEachIndexWorkers(count);
    if (threads == 1) {
        for (size_t i = 0; i < count; ++i) body(i, 0);
        return;
    }
    // The workers take the indices a few at a time: a search does little for each of thousands of
    // recordings, and workers that shared one counter for every index would mostly wait on it. The
    // batches stay small beside the count, so that the workers still end together.
    const size_t batch = std::clamp<size_t>(count / (threads * 64), 1, 16);
    std::atomic<size_t> next = 0;
    std::vector<std::jthread> workers;
    for (size_t t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            for (size_t first = next.fetch_add(batch); first < count; first = next.fetch_add(batch))
                for (size_t i = first; i < std::min(count, first + batch); ++i) body(i, t);
        });
}

void forEachIndex(size_t count, const std::function<void(size_t)>& body) {
    forEachIndex(count, [&](size_t i, size_t) { body(i); });
}

}  // namespace tovik
