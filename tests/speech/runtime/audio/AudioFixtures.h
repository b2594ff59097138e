// Audio fixtures for the tests: files made by ffmpeg, and what ffprobe says about a file.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tovik::test {

// Runs `ffmpeg -v error -y <arguments> <output>` and fails the test when it fails.
void ffmpeg(const std::string& arguments, const std::filesystem::path& output);

// ffprobe's view of the first audio stream, merged with the format's fields
// (codec_name, sample_rate, channels, bit_rate, format_name, duration, ...).
nlohmann::json probeAudio(const std::filesystem::path& path);

// A sine tone of `frequency` Hz at amplitude `amplitude`, interleaved over `channels` equal channels.
std::vector<float> tone(double frequency, double amplitude, int rate, int channels, size_t frames);

}  // namespace tovik::test
