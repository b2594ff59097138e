// Helpers of the capture tests: the two test tones, feeding a ring like an input block does,
// and reading files back through FFmpeg's own tools.
#pragma once

#include "app/capture/RingBuffer.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tovik::test {

// The capture file's header: a stereo float file's samples start after these bytes.
constexpr int64_t captureHeaderBytes = 68;

// 440 Hz on channel 1 and 1 kHz on channel 2, amplitude 0.5, continuing from `startSeconds`.
std::vector<float> toneFrames(double startSeconds, int64_t frames, double rate);

// Feeds `samples` into the ring in blocks of `blockFrames` two-channel frames, waiting while the
// ring is full so that nothing is dropped.
void feedRing(RingBuffer& ring, const std::vector<float>& samples, int64_t blockFrames);

// ffprobe's description of the first audio stream: codec_name, sample_fmt, sample_rate, channels, duration.
std::map<std::string, std::string> probeStream(const std::filesystem::path& file);

// Every sample of a file as FFmpeg decodes it, interleaved 32-bit floats at the file's own rate.
std::vector<float> decodeWithFFmpeg(const std::filesystem::path& file);

// A finished 48 kHz capture file holding toneFrames(0, frames, 48000).
void writeToneCapture(const std::filesystem::path& file, int64_t frames);

// Every whole frame of a capture file, as the conversion reads it.
std::vector<float> readCapture(const std::filesystem::path& file);

// A tmpfs of the given size mounted for one test (the tests run as root; elsewhere mounted() is false).
class SmallFileSystem {
public:
    SmallFileSystem(std::filesystem::path path, const std::string& size);
    ~SmallFileSystem();
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

// The frequency of one channel of interleaved two-channel audio, from its rising zero crossings.
double toneFrequency(const std::vector<float>& interleaved, int channel, double rate);

// The power of one frequency in one channel of interleaved two-channel audio (Goertzel).
double tonePower(const std::vector<float>& interleaved, int channel, double frequency, double rate);

}  // namespace tovik::test
