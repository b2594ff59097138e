// A recording's audio as the transcriber needs it: every channel apart, as floats at the
// recogniser's rate, with the file's own duration; the mix of channels into one signal; and
// whether a signal holds anything to recognise.
#pragma once

#include <filesystem>
#include <vector>

namespace tovik {

struct RecordingAudio {
    std::vector<std::vector<float>> channels;  // in the file's channel order
    double duration = 0;                       // source frames / source rate, in seconds
};

// Decodes the file in chunks and converts it to `rate`. Every failure is a TranscriberError
// naming the file: "audio.unreadable", "audio.empty", "audio.readFailed", "audio.resampleFailed".
// A read failure within the last tenth of a second of the file ends the audio there instead.
RecordingAudio readAudio(const std::filesystem::path& file, double rate);

// Mono samples converted from one rate to another with FFmpeg's resampler; the input itself
// when the rates are equal (or either is not a usable rate).
std::vector<float> resampleMono(std::vector<float> samples, double from, double to);

// The mean of the channels over the shortest one's length; one channel comes back unchanged.
std::vector<float> mixToMono(const std::vector<std::vector<float>>& channels);

// No sample rises above the silence level: there is nothing to recognise.
bool isSilent(const std::vector<float>& samples);

}  // namespace tovik
