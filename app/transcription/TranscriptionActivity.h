// What the transcription queue publishes of its work for the status menu and the window (the
// application's Activity mirrors it); main thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tovik {

struct TranscriptionActivity {
    std::optional<std::filesystem::path> transcribing;  // the audio of the running job
    std::string transcriptionStatus;
    std::optional<std::string> transcriptionHint;
    std::optional<double> transcriptionFraction;

    // The one shared instance, made on first use.
    static TranscriptionActivity& shared() {
        static TranscriptionActivity activity;
        return activity;
    }
};

}  // namespace tovik
