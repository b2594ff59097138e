/*
 * Makes a stereo test signal, feeds it to a ring or straight into a capture file, and reads files
 * back through both the capture reader and the FFmpeg command-line tools, so a test can compare
 * two separate decodings with what went in. Audio travels as interleaved two-channel floats, so a
 * frame index is doubled to reach its samples.
 */
#include "tests/app/capture/CaptureTestSupport.h"

#include "app/capture/CaptureFile.h"
#include "tests/support/TestSupport.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <sstream>
#include <stdexcept>
#include <sys/mount.h>
#include <thread>

namespace tovik::test {

// The phase comes from absolute time, not from the frame index alone, so stretches made at
// different rates join without a step: 96,000 frames at 48 kHz end where a call with startSeconds
// 2 begins.
std::vector<float> toneFrames(double startSeconds, int64_t frames, double rate) {
    std::vector<float> samples(static_cast<size_t>(frames) * 2);
    for (int64_t i = 0; i < frames; ++i) {
        const double t = startSeconds + static_cast<double>(i) / rate;
        samples[static_cast<size_t>(2 * i)] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t));
        samples[static_cast<size_t>(2 * i + 1)] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * t));
    }
    return samples;
}

// Positions count samples, not frames: 480-frame blocks advance by 960, and the last block may be
// shorter. A refused block is offered again from the same position, so input larger than the free
// room needs a reader draining the ring, or this never returns.
void feedRing(RingBuffer& ring, const std::vector<float>& samples, int64_t blockFrames) {
    const auto total = static_cast<int64_t>(samples.size());
    for (int64_t at = 0; at < total;) {
        const int64_t count = std::min(blockFrames * 2, total - at);
        if (ring.write(samples.data() + at, count)) {
            at += count;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

std::map<std::string, std::string> probeStream(const std::filesystem::path& file) {
    const CommandResult result = runCommand(
        "ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_fmt,sample_rate,channels,duration "
        "-of default=noprint_wrappers=1 " + shellQuote(file.string()));
    if (result.status != 0) throw std::runtime_error("ffprobe cannot read " + file.string());
    std::map<std::string, std::string> fields;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

std::vector<float> decodeWithFFmpeg(const std::filesystem::path& file) {
    const CommandResult result =
        runCommand("ffmpeg -v error -i " + shellQuote(file.string()) + " -f f32le -acodec pcm_f32le -");
    if (result.status != 0) throw std::runtime_error("ffmpeg cannot decode " + file.string());
    // The output holds raw little-endian floats, copied without conversion; the division drops an
    // incomplete float at the end.
    std::vector<float> samples(result.output.size() / sizeof(float));
    std::memcpy(samples.data(), result.output.data(), samples.size() * sizeof(float));
    return samples;
}

void writeToneCapture(const std::filesystem::path& file, int64_t frames) {
    CaptureFileWriter writer(file, 2, 48'000);
    const auto samples = toneFrames(0, frames, 48'000);
    int64_t stored = 0;
    // Both calls must return 0; a failed append skips the explicit close.
    if (writer.append(samples.data(), frames, stored) != 0 || writer.close() != 0) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

std::vector<float> readCapture(const std::filesystem::path& file) {
    CaptureFileReader reader(file);
    // The reported frame count sets the buffer size, while each read asks for 8,192 frames even
    // near the end, so the reads together must stay within that count.
    std::vector<float> samples(static_cast<size_t>(reader.format().frames) * 2);
    int64_t at = 0;
    while (const int64_t n = reader.read(samples.data() + at * 2, 8192)) at += n;
    samples.resize(static_cast<size_t>(at) * 2);
    return samples;
}

SmallFileSystem::SmallFileSystem(std::filesystem::path path, const std::string& size) : path_(std::move(path)) {
    std::filesystem::create_directories(path_);
    // A failed mount does not throw; it leaves mounted_ false so that a test can skip itself.
    mounted_ = ::mount("tovik-test", path_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
}

SmallFileSystem::~SmallFileSystem() {
    // A lazy unmount detaches the folder at once, even if a file on it is still open.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

// N crossings enclose N - 1 whole periods, hence the subtraction. Fewer than two give 0, which
// also avoids dividing by zero.
double toneFrequency(const std::vector<float>& interleaved, int channel, double rate) {
    const size_t frames = interleaved.size() / 2;
    size_t first = 0, last = 0, crossings = 0;
    for (size_t i = 1; i < frames; ++i) {
        if (interleaved[2 * (i - 1) + channel] < 0 && interleaved[2 * i + channel] >= 0) {
            if (crossings == 0) first = i;
            last = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return static_cast<double>(crossings - 1) * rate / static_cast<double>(last - first);
}

// The result is not normalised: it grows with the square of the length, so compare only stretches
// of equal length. Amplitude 0.5 at 1 kHz over 48,000 frames at 48 kHz gives about (0.5 * 24,000)²
// = 1.44e8.
double tonePower(const std::vector<float>& interleaved, int channel, double frequency, double rate) {
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double previous = 0, beforePrevious = 0;
    for (size_t i = static_cast<size_t>(channel); i < interleaved.size(); i += 2) {
        const double current = interleaved[i] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = current;
    }
    return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
}

}  // namespace tovik::test
