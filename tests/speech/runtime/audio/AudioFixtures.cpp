/*
 * Runs ffmpeg and ffprobe through the shell to make and inspect audio files, and computes sine
 * samples in memory for tests that need a known signal. Output paths are shell-quoted, but the
 * ffmpeg arguments go in as they are, so callers quote paths inside them.
 */
#include "tests/speech/runtime/audio/AudioFixtures.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovik::test {

void ffmpeg(const std::string& arguments, const std::filesystem::path& output) {
    auto result = runCommand("ffmpeg -nostdin -v error -y " + arguments + " " + shellQuote(output.string()));
    // ASSERT_EQ returns from this helper only; the calling test carries on after the failure is
    // recorded.
    ASSERT_EQ(result.status, 0) << "ffmpeg " << arguments;
}

nlohmann::json probeAudio(const std::filesystem::path& path) {
    auto result = runCommand("ffprobe -v error -select_streams a:0 -show_streams -show_format -of json " +
                             shellQuote(path.string()));
    if (result.status != 0) return nlohmann::json::object();
    auto parsed = nlohmann::json::parse(result.output);
    nlohmann::json merged = parsed.value("format", nlohmann::json::object());
    // Merged last, so the stream's bit_rate and duration win over the container's.
    if (parsed.contains("streams") && !parsed["streams"].empty()) merged.update(parsed["streams"][0]);
    return merged;
}

std::vector<float> tone(double frequency, double amplitude, int rate, int channels, size_t frames) {
    std::vector<float> samples(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i) {
        auto value = static_cast<float>(amplitude * std::sin(2 * M_PI * frequency * static_cast<double>(i) / rate));
        for (int c = 0; c < channels; ++c) samples[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = value;
    }
    return samples;
}

}  // namespace tovik::test
