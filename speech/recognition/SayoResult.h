// What the recogniser hands back: timed words, the result of one transcription, progress
// values, the languages it handles and the versions that transcripts record.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <set>
#include <string>
#include <vector>

namespace tovik {

inline constexpr const char* sayoModelVersion = "v0.5.0";
inline constexpr const char* speechSDKVersion = "4.2.3";

struct Word {
    std::string text;
    double start = 0;
    double end = 0;

    Word() = default;
    // Never ends before it starts.
    Word(std::string text, double start, double end);

    double duration() const { return end - start; }
    bool operator==(const Word&) const = default;
};

// Keys "text", "start", "end" in that order; decoding takes the values as they stand.
void to_json(nlohmann::json& json, const Word& word);
void to_json(nlohmann::ordered_json& json, const Word& word);
void from_json(const nlohmann::json& json, Word& word);

struct SayoProgress {
    double fractionCompleted = 0;
};

struct SayoResult {
    std::string text;
    std::vector<Word> words;
    double duration = 0;        // seconds of input at the model rate
    double processingTime = 0;  // seconds of work while holding the pipeline

    // Seconds of audio per second of work; 0 when no time was measured.
    double speedFactor() const { return processingTime > 0 ? duration / processingTime : 0; }
};

const std::set<std::string>& sayoSupportedLanguages();

}  // namespace tovik
