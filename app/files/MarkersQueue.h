// The serial queue on which every marker change of a stored recording runs: load, change, save
// when different. The program makes one and hands it to the recording controller and the
// recording views. Callers never block; the finaliser waits for the queue to drain.
#pragma once

#include "app/files/Markers.h"
#include "speech/runtime/platform/WorkerThreads.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>

namespace tovik {

class MarkersQueue {
public:
    static constexpr const char* label = "com.harloven.tovik.markers";
    // Linux limits thread names to 15 bytes: the label's distinctive end.
    static constexpr const char* threadName = "tovik.markers";

    using Change = std::function<void(Markers&)>;
    // When a folder has no sidecar, a change creates one with this date as "created" (the
    // recording's date), as a colour change does; without a date the change fails instead of
    // reporting success for marker times that would not be stored.
    using CreatedIfMissing = std::optional<std::chrono::sys_seconds>;

    MarkersQueue();
    ~MarkersQueue();  // runs what is queued, then ends its thread
    MarkersQueue(const MarkersQueue&) = delete;
    MarkersQueue& operator=(const MarkersQueue&) = delete;

    // Fire and forget. `failed` runs on the application's main thread (its Qt event loop; on the
    // queue's thread when the process has none) when saving the change failed.
    void enqueueChange(const std::filesystem::path& folder, Change change,
                       std::function<void(const std::exception_ptr&)> failed,
                       CreatedIfMissing createdIfMissing = std::nullopt);

    // The markers after the change, or the save's error.
    std::future<Markers> change(const std::filesystem::path& folder, Change change,
                                CreatedIfMissing createdIfMissing = std::nullopt);

    // Ready once every change queued before the call has run.
    std::future<void> drain();

private:
    WorkerThreads thread_;
};

}  // namespace tovik
