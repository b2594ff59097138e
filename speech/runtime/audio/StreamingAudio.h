// Audio that should not be held whole in memory: a reader that hands out a file's audio block by
// block at a chosen rate and channel count, and a writer that takes interleaved samples in pieces.
#pragma once

#include "speech/runtime/audio/AudioFileFormat.h"
#include "speech/runtime/audio/AudioIO.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tovik::ffmpeg {
class AudioFileReader;
class AudioFileWriter;
class SampleConverter;
}  // namespace tovik::ffmpeg

namespace tovik::AudioIO {

class StreamingReader {
public:
    // `channels`: none keeps the file's count; zero or less gives one channel. Throws AudioIOError.
    StreamingReader(const std::filesystem::path& path, std::optional<int64_t> channels, double sampleRate);
    ~StreamingReader();
    StreamingReader(const StreamingReader&) = delete;
    StreamingReader& operator=(const StreamingReader&) = delete;

    // At most `maxFrames` frames of every channel; none once the file is exhausted.
    std::optional<Channels> read(int64_t maxFrames);
    std::optional<std::vector<float>> readMono(int64_t maxFrames);

    // The file's length in its own frames, counted by decoding it.
    int64_t totalSourceFrames() const { return totalSourceFrames_; }
    double sourceSampleRate() const { return sourceSampleRate_; }
    int64_t channelCount() const { return channelCount_; }
    int64_t sourceFramePosition() const;

private:
    std::unique_ptr<ffmpeg::AudioFileReader> file_;
    std::unique_ptr<ffmpeg::SampleConverter> converter_;  // absent when the file is read as it is
    bool sourceEOF_ = false;
    bool finished_ = false;
    int64_t totalSourceFrames_ = 0;
    double sourceSampleRate_ = 0;
    int64_t channelCount_ = 1;
    double targetRate_ = 0;
    // Converted frames not yet handed out, from `readyOffset_` on.
    Channels ready_;
    size_t readyOffset_ = 0;
};

class StreamingWriter {
public:
    static constexpr int64_t blockFrames = 65536;

    // `format`: none takes the path's extension, else WAVE. Throws AudioIOError.
    StreamingWriter(const std::filesystem::path& path, int64_t sampleRate, int64_t channels,
                    std::optional<AudioFileFormat> format = std::nullopt);
    // Closes the file when `finish` was not called.
    ~StreamingWriter();
    StreamingWriter(const StreamingWriter&) = delete;
    StreamingWriter& operator=(const StreamingWriter&) = delete;

    // Interleaved samples; a trailing incomplete frame is ignored.
    void write(std::span<const float> samples);
    // Completes and closes the file; a failure (trailer, close, full disk) is thrown. Later writes fail.
    void finish();

private:
    std::unique_ptr<ffmpeg::AudioFileWriter> file_;
    int64_t channels_ = 0;
    Channels buffer_;
};

}  // namespace tovik::AudioIO
