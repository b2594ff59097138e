// The engine's layer over FFmpeg: reading the audio of any file as float channels, converting
// rate and channels with a resampler that keeps its state, and encoding float channels into a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovik::ffmpeg {

// A failure of FFmpeg or of the file under it; the text is FFmpeg's description.
class FFmpegError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One array of samples per channel, all of the same length.
using Channels = std::vector<std::vector<float>>;

std::string errorText(int code);

// The weights that make `outputs` channels from `inputs`, row-major [output][input]. One output
// is the mean of every input, one input is copied to every output, equal counts map straight,
// otherwise channels map in order and extra outputs stay silent.
std::vector<double> channelMatrix(int inputs, int outputs);

// Decodes the best audio stream of a file (cover art, video and other streams are skipped) to
// float channels at the rate and channel count of its first decoded frame. How much audio a file
// holds is found by decoding it, never by trusting a length in its header.
class AudioFileReader {
public:
    explicit AudioFileReader(const std::filesystem::path& path);
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    // From the first decoded frame; from the stream's header when the file holds no audio.
    int sampleRate() const;
    int channelCount() const;
    // Whether decoding produced at least one frame.
    bool hasAudio();
    // The length the header claims, in frames; only a hint (for reservations).
    int64_t claimedFrames() const;
    // Up to `maxFrames` frames appended to `into` (resized to the channel count); the number
    // appended, 0 at the end.
    int64_t read(Channels& into, int64_t maxFrames);
    // Frames handed out by `read` so far.
    int64_t position() const;

    // Decodes a whole file once and counts its frames.
    static int64_t countFrames(const std::filesystem::path& path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Converts float channels from one rate and channel count to another, keeping the resampler's
// state from one block to the next. Equal formats pass through untouched.
class SampleConverter {
public:
    SampleConverter(int inputRate, int inputChannels, int outputRate, int outputChannels);
    ~SampleConverter();
    SampleConverter(const SampleConverter&) = delete;
    SampleConverter& operator=(const SampleConverter&) = delete;

    // Converts frames [offset, offset + frames) of `input` and appends the result to `output`.
    void convert(const Channels& input, size_t offset, size_t frames, Channels& output);
    // Appends what the resampler still holds; the converter is then fresh again.
    void flush(Channels& output);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

enum class Codec { aac, pcm16 };

struct EncoderSettings {
    Codec codec = Codec::pcm16;
    int sampleRate = 0;
    int channels = 0;
    int64_t bitRate = 0;                // aac: bits per second
    std::optional<double> quality;      // aac: quality on the 0 ... 127 scale in place of a bit rate
};

// Encodes float channels into a file whose container follows the path's extension.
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
