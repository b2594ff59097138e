// What the whole-file and the streaming writers share: checking a format can be described and
// opening the encoder with a format's settings, then its fallback settings.
#pragma once

#include "speech/runtime/audio/AudioFileFormat.h"
#include "speech/runtime/audio/AudioFileWriter.h"

#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace tovik::AudioIO {

// Throws AudioIOError unsupported "cannot describe ..." for channel counts and rates no encoder takes.
void checkDescribable(int64_t sampleRate, int64_t channels);

// Removes whatever is at the path (failures ignored) and opens the encoder there; throws
// AudioIOError unsupported "cannot open <path> for writing: ..." when every attempt fails.
std::unique_ptr<ffmpeg::AudioFileWriter> openEncoder(const std::filesystem::path& path, int64_t sampleRate,
                                                     int64_t channels, const AudioFileFormat& format);

// Copies frames [first, first + count) of interleaved samples into planar channels.
void deinterleave(std::span<const float> samples, int64_t channels, int64_t first, int64_t count,
                  std::vector<std::vector<float>>& planes);

}  // namespace tovik::AudioIO
