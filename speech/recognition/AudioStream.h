// The audio the recogniser's window pipeline pulls from: mono float samples at the model's rate,
// either already in memory or read from a file in chunks and converted on the fly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tovik::ffmpeg {
class AudioFileReader;
class SampleConverter;
}  // namespace tovik::ffmpeg

namespace tovik {

// Audio the recogniser takes, by its own sample rate: far outside this range a header is broken
// or hostile, and resampling it would ask for absurd amounts of memory and time.
inline constexpr double lowestInputRate = 1'000;
inline constexpr double highestInputRate = 1'000'000;

// Throws SayoError invalidAudio naming `source` unless `rate` lies in the range above.
void checkInputRate(double rate, const std::string& source);

class AudioStream {
public:
    virtual ~AudioStream() = default;
    // The number of samples the stream will deliver, when known.
    virtual std::optional<int64_t> totalSamples() const = 0;
    // Appends samples to `into` and returns how many; 0 once the stream is exhausted.
    virtual int64_t read(std::vector<float>& into, int64_t maxSamples) = 0;
};

// Over the caller's samples, which must outlive the stream; nothing is copied up front.
class ArrayAudioStream : public AudioStream {
public:
    explicit ArrayAudioStream(std::span<const float> samples) : samples_(samples) {}
    std::optional<int64_t> totalSamples() const override { return static_cast<int64_t>(samples_.size()); }
    // Appends at most `maxSamples`.
    int64_t read(std::vector<float>& into, int64_t maxSamples) override;
    int64_t position() const { return position_; }

private:
    std::span<const float> samples_;
    int64_t position_ = 0;
};

// Never holds more than one chunk of the file and its converted samples. Errors are SayoError invalidAudio.
class FileAudioStream : public AudioStream {
public:
    FileAudioStream(const std::filesystem::path& url, double sampleRate, double chunkSeconds);
    ~FileAudioStream() override;

    // Counted by decoding the file at open, not taken from its header.
    std::optional<int64_t> totalSamples() const override { return totalSamples_; }
    // Whole chunks: at least `maxSamples` unless the file ends first, so possibly more.
    int64_t read(std::vector<float>& into, int64_t maxSamples) override;
    // Flushes the resampler's tail once; later calls append nothing.
    int64_t drain(std::vector<float>& into);

private:
    std::filesystem::path path_;
    std::unique_ptr<ffmpeg::AudioFileReader> file_;
    std::unique_ptr<ffmpeg::SampleConverter> converter_;
    uint32_t chunkFrames_ = 0;
    bool finished_ = false;
    bool drained_ = false;
    int64_t lengthFrames_ = 0;
    std::optional<int64_t> totalSamples_;
};

}  // namespace tovik
