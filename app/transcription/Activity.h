// The state the main window shows of the application's work, shared by the status menu and the
// window; main thread only. Here: what the transcription queue publishes.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tovik {

struct Activity {
    std::optional<std::filesystem::path> transcribing;  // the audio of the running job
    std::string transcriptionStatus;
    std::optional<std::string> transcriptionHint;
    std::optional<double> transcriptionFraction;

    // The one shared instance, made on first use.
    static Activity& shared() {
        static Activity activity;
        return activity;
    }
};

}  // namespace tovik
