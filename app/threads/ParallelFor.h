// Loops whose items are independent file reads and parsing, run on a few threads at once: the
// library's scans and searches, and the walks over every recording folder.
#pragma once

#include <cstddef>
#include <functional>

namespace tovik {

// Runs body(0) ... body(count - 1) on a few threads, and on the calling thread alone for a few items.
void forEachIndex(size_t count, const std::function<void(size_t)>& body);
// The same, telling the body which of `forEachIndexWorkers(count)` workers runs it.
void forEachIndex(size_t count, const std::function<void(size_t index, size_t worker)>& body);
size_t forEachIndexWorkers(size_t count);
// The same on threads kept between calls, one of them the calling thread, for loops that are over
// in a few milliseconds (the library's searches): starting and joining threads for each took a good
// share of their time. Their bodies leave nothing behind in the threads: whatever a thread keeps
// for itself (a read buffer) would stay with it.
void forEachIndexOnKeptThreads(size_t count, const std::function<void(size_t index, size_t worker)>& body);

}  // namespace tovik
