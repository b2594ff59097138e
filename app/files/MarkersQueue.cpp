/*
 * Runs changes to a folder's markers as tasks on one background thread. Each task loads the
 * current markers, applies the caller's function and saves only a real difference, so a later
 * change builds on the result of an earlier one. Results come back through a future or, for
 * failures of enqueued changes, through a callback on the main thread.
 */
#include "app/files/MarkersQueue.h"

#include "app/files/RecordingSidecar.h"
#include "app/threads/HandOff.h"

namespace fs = std::filesystem;

namespace tovik {
namespace {

// Load, change, save when different. Returns the value after the change; throws the save's error.
Markers applyChange(const fs::path& folder, const MarkersQueue::Change& change,
                    const MarkersQueue::CreatedIfMissing& createdIfMissing) {
    const Markers loaded = Markers::load(folder);
    Markers changed = loaded;
    change(changed);
    // Both sides are normalised, so raw data that merely needs tidying does not cause a write.
    if (changed == loaded) return loaded;
    std::error_code ec;
    const bool noSidecar = fs::symlink_status(folder / sidecarFileName, ec).type() == fs::file_type::not_found;
    // save() refuses times without a sidecar, so one is created first, but only when there are
    // times to store.
    if (noSidecar && createdIfMissing && !changed.times.empty()) {
        updateSidecarDictionary(folder / sidecarFileName, false, createdIfMissing,
                                [](nlohmann::json&) { return true; });
    }
    changed.save(folder);
    return changed;
}

}  // namespace

// The single thread keeps two load-and-save cycles from overlapping and losing a change.
MarkersQueue::MarkersQueue() : thread_(1, threadName) {}

MarkersQueue::~MarkersQueue() = default;

void MarkersQueue::enqueueChange(const fs::path& folder, Change change,
                                 std::function<void(const std::exception_ptr&)> failed,
                                 CreatedIfMissing createdIfMissing) {
    // The task holds its own copies, since it may run after the caller has returned.
    thread_.submit([folder, change = std::move(change), failed = std::move(failed), createdIfMissing] {
        try {
            applyChange(folder, change, createdIfMissing);
        } catch (...) {
            // The exception is captured before posting, because it is current only inside this
            // handler. Without a callback the error is dropped.
            if (failed) postToMainThread([failed, error = std::current_exception()] { failed(error); });
        }
    });
}

std::future<Markers> MarkersQueue::change(const fs::path& folder, Change change, CreatedIfMissing createdIfMissing) {
    // Shared ownership keeps the promise alive until the task has fulfilled it.
    auto promise = std::make_shared<std::promise<Markers>>();
    auto result = promise->get_future();
    thread_.submit([folder, change = std::move(change), createdIfMissing, promise] {
        try {
            promise->set_value(applyChange(folder, change, createdIfMissing));
        } catch (...) {
            // The caller meets the error when it calls get() on the future.
            promise->set_exception(std::current_exception());
        }
    });
    return result;
}

std::future<void> MarkersQueue::drain() {
    auto promise = std::make_shared<std::promise<void>>();
    auto result = promise->get_future();
    // An empty task at the back of the queue: its future becomes ready once the tasks ahead of it
    // have finished.
    thread_.submit([promise] { promise->set_value(); });
    return result;
}

}  // namespace tovik
