// Whole-file audio for the speech engine: decoding any audio (or the audio of a video) to float
// channels at a model's rate, and writing interleaved samples as WAVE, PCM or AAC files.
#pragma once

#include "speech/runtime/audio/AudioFileFormat.h"
#include "speech/runtime/audio/AudioIOError.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace tovik::AudioIO {

// One array of samples per channel.
using Channels = std::vector<std::vector<float>>;

// All of a file's channels at `sampleRate`. Throws AudioIOError.
Channels decode(const std::filesystem::path& path, double sampleRate);
// The same for a complete file held in memory; it goes through a private temporary file that is
// always removed again. A failure to write that file is thrown unchanged (std::system_error).
Channels decode(std::span<const uint8_t> bytes, double sampleRate);
// The mean of a file's channels at `sampleRate`.
std::vector<float> decodeMono(const std::filesystem::path& path, double sampleRate);
std::vector<float> decodeMono(std::span<const uint8_t> bytes, double sampleRate);

// The one decode behind the four above: a path or bytes, and a channel count (none keeps the file's).
Channels decode(const std::optional<std::filesystem::path>& path, std::optional<std::span<const uint8_t>> bytes,
                std::optional<int64_t> channels, double sampleRate);

// Writes interleaved samples. A known extension of the path decides the format; otherwise `format` does.
void write(std::span<const float> samples, int64_t sampleRate, int64_t channels, const std::filesystem::path& path,
           const AudioFileFormat& format);
// Writes through the encoder (every format but the engine's own WAVE writer).
void encodeFile(std::span<const float> samples, int64_t sampleRate, int64_t channels,
                const std::filesystem::path& path, const AudioFileFormat& format);

}  // namespace tovik::AudioIO
