// What the recording controller's sources share, and nothing else includes: the state of one
// finalising between its threads, the blocking conversion that every finalising runs, and the
// texts of the controller's alerts.
#pragma once

#include "app/recording/RecordingController.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace tovik {

// One stopped recording on its way to the library.
struct RecordingController::Finalising {
    std::filesystem::path capture;
    int64_t droppedFrames = 0;
    std::filesystem::path audio;
    std::exception_ptr error;
    // Why the sidecar could not be completed although the audio is safe.
    std::optional<std::string> sidecarFailure;
    // An automatic transcription will be queued: the sidecar says so until it has run.
    bool transcriptionDue = false;
};

std::string convertFailedTitle();

}  // namespace tovik
