// Encodes float channels into an audio file: AAC or 16-bit PCM, in the container the path (or the
// settings) name.
#pragma once

#include "speech/runtime/audio/FFmpegSupport.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tovik::ffmpeg {

enum class Codec { aac, pcm16 };

struct EncoderSettings {
    Codec codec = Codec::pcm16;
    int sampleRate = 0;
    int channels = 0;
    int64_t bitRate = 0;                // aac: bits per second
    std::optional<double> quality;      // aac: quality on the 0 ... 127 scale in place of a bit rate
    // FFmpeg's name for the container ("ipod" for MPEG-4 audio); empty: the one the path's extension names.
    std::string container;
    // The file names the FFmpeg that encoded it, in its tags and its first AAC frame; otherwise
    // the same audio makes the same bytes under every FFmpeg version.
    bool namesEncoder = false;
};

// Encodes float channels into a file whose container follows the path's extension unless the
// settings name one.
// Every failure, including the trailer and the close at the end, is thrown.
class AudioFileWriter {
public:
    AudioFileWriter(const std::filesystem::path& path, const EncoderSettings& settings);
    // Closes the file when `finish` was not called; failures are then lost.
    ~AudioFileWriter();
    AudioFileWriter(const AudioFileWriter&) = delete;
    AudioFileWriter& operator=(const AudioFileWriter&) = delete;

    // Frames [0, frames) of planar channels (one pointer per channel).
    void write(const float* const* channels, int64_t frames);
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tovik::ffmpeg
