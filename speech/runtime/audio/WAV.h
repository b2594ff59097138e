// The engine's own RIFF/WAVE codec: parses a whole WAVE file into interleaved float samples
// and writes 16-bit PCM WAVE files, in memory or to disk in bounded blocks.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tovik {

struct PCM {
    std::vector<float> samples;  // interleaved, frame-major, as stored
    double sampleRate = 0;
    int64_t channels = 1;
};

class WAVError : public std::exception {
public:
    enum class Kind { unsupported, notRIFF, truncated };

    static WAVError unsupported(std::string text) { return WAVError(Kind::unsupported, std::move(text)); }
    static WAVError notRIFF() { return WAVError(Kind::notRIFF, "notRIFF"); }
    static WAVError truncated() { return WAVError(Kind::truncated, "truncated"); }

    Kind kind() const { return kind_; }
    // The payload of `unsupported`; the case name otherwise.
    const std::string& text() const { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

private:
    WAVError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

namespace WAV {

// Throws WAVError.
PCM decode(std::span<const uint8_t> bytes);

// The 44-byte header of a 16-bit PCM file. A value that does not fit its header field
// (data beyond 4 GiB among them) is refused with AudioIOError unsupported, never wrapped.
std::vector<uint8_t> header(int64_t sampleCount, int64_t sampleRate, int64_t channels);

std::vector<uint8_t> encode(std::span<const float> samples, int64_t sampleRate, int64_t channels);

// Streams the file in blocks of 65536 samples. Creation failure: AudioIOError decodeFailed
// "cannot create <path>"; write and close failures: std::system_error.
void write(std::span<const float> samples, int64_t sampleRate, int64_t channels,
           const std::filesystem::path& path);

// The 16-bit value a float sample is stored as.
int16_t pcm16(float sample);

}  // namespace WAV

// An offset without four bytes after it throws std::out_of_range.
uint32_t readLittleEndianUInt32(std::span<const uint8_t> bytes, size_t offset);
void appendLittleEndianUInt16(uint16_t value, std::vector<uint8_t>& bytes);

}  // namespace tovik
