// What the transcription queue publishes of its work for the status menu and the window (the
// application's Activity mirrors it), and the import that brings a chosen file into the library
// before its job is queued; main thread only.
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
    // The chosen file whose import runs, and the whole percent of it copied so far.
    std::optional<std::filesystem::path> importing;
    int importPercent = 0;

    // The one shared instance, made on first use.
    static TranscriptionActivity& shared() {
        static TranscriptionActivity activity;
        return activity;
    }
};

}  // namespace tovik
