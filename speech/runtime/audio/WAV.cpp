/*
 * Turns WAVE bytes into float samples and float samples into 16-bit WAVE bytes. Decoding walks the
 * chunks first, noting the format and where the data lies, and converts afterwards, so the order
 * of those two chunks does not matter. Encoding builds a checked 44-byte header and then appends
 * samples through `pcm16`; `encode` gathers them in memory, while `write` sends them to a
 * descriptor in blocks. Multi-byte integers are put together byte by byte in little-endian order.
 * Malformed input raises WAVError, and values too large for a header field raise AudioIOError.
 */
#include "speech/runtime/audio/WAV.h"

#include "speech/runtime/audio/AudioIOError.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace tovik {
namespace {

// At two bytes a sample, one block takes 131072 bytes of buffer, however long the recording is.
constexpr size_t kBlockSamples = 65536;

// Does no bounds check: the caller must know that two bytes exist at `at`. `decode` tests the
// space left in the chunk first.
uint16_t readUInt16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// Compares four bytes without a bounds check, so at least four must remain at `at`.
bool tagIs(std::span<const uint8_t> b, size_t at, const char* tag) {
    return std::memcmp(b.data() + at, tag, 4) == 0;
}

void appendUInt32(uint32_t value, std::vector<uint8_t>& bytes) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

void appendTag(const char* tag, std::vector<uint8_t>& bytes) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(tag[i]));
}

// A header field takes the value only when it fits: a wrapped size would describe another file.
uint32_t field32(int64_t value, const char* what) {
    if (value < 0 || value > std::numeric_limits<uint32_t>::max()) {
        throw AudioIOError::unsupported(std::string("WAV ") + what + " " + std::to_string(value) +
                                        " does not fit the format");
    }
    return static_cast<uint32_t>(value);
}

// Refuses rather than truncates, as field32 does: 65536 channels would otherwise be stored as 0.
uint16_t field16(int64_t value, const char* what) {
    if (value < 0 || value > std::numeric_limits<uint16_t>::max()) {
        throw AudioIOError::unsupported(std::string("WAV ") + what + " " + std::to_string(value) +
                                        " does not fit the format");
    }
    return static_cast<uint16_t>(value);
}

// Multiplies with an overflow test, because a wrapped 64-bit product could land back in the 32-bit
// range and pass field32 unnoticed.
int64_t checkedProduct(int64_t a, int64_t b, const char* what) {
    int64_t result;
    if (__builtin_mul_overflow(a, b, &result)) {
        throw AudioIOError::unsupported(std::string("WAV ") + what + " does not fit the format");
    }
    return result;
}

// Picks a conversion by format tag (1 for integer PCM, 3 for IEEE float) and sample width, and
// applies it to each stored sample. Integers are scaled by a power of two, so full negative scale
// becomes exactly -1. Float samples are not clamped and may lie outside -1 to 1.
std::vector<float> samplesFrom(std::span<const uint8_t> data, unsigned tag, unsigned bits) {
    if (bits < 8) throw WAVError::unsupported("0 bits/sample");
    const size_t width = bits / 8;
    // Rounds down, so the bytes of a sample cut off at the end are left out: 7 bytes of 16-bit
    // data give 3 samples.
    const size_t count = data.size() / width;
    const uint8_t* p = data.data();
    // Each lambda below reads one sample from a pointer to its first byte; the stride and the
    // output vector are shared here.
    auto convert = [&](auto one) {
        std::vector<float> out(count);
        for (size_t i = 0; i < count; ++i) out[i] = one(p + i * width);
        return out;
    };
    if (tag == 1) {
        switch (bits) {
        case 8:
            // 8-bit WAVE samples are unsigned with silence at 128: 0 becomes -1, 128 becomes 0 and
            // 255 becomes 0.9921875.
            return convert([](const uint8_t* s) { return static_cast<float>(int(s[0]) - 128) * 0.0078125f; });
        case 16:
            return convert([](const uint8_t* s) {
                return static_cast<float>(static_cast<int16_t>(s[0] | (s[1] << 8))) * 0x1p-15f;
            });
        case 24:
            return convert([](const uint8_t* s) {
                int32_t v = s[0] | (s[1] << 8) | (s[2] << 16);
                // Extends the sign from bit 23. The bytes FF FF FF give 0xFFFFFF, and subtracting
                // 0x1000000 makes that -1.
                if (v & 0x800000) v -= 0x1000000;
                return static_cast<float>(v) * 0x1p-23f;
            });
        case 32:
            return convert([](const uint8_t* s) {
                // Assembled as unsigned, because a top byte of 0x80 or more shifted by 24 does not
                // fit a signed int.
                const uint32_t u = uint32_t(s[0]) | uint32_t(s[1]) << 8 | uint32_t(s[2]) << 16 | uint32_t(s[3]) << 24;
                return static_cast<float>(static_cast<int32_t>(u)) * 0x1p-31f;
            });
        default:
            throw WAVError::unsupported("PCM " + std::to_string(bits) + "-bit");
        }
    }
    if (tag == 3) {
        switch (bits) {
        case 32:
            return convert([](const uint8_t* s) {
                float v;
                // Copied rather than read through a cast pointer, since the data may start at an
                // address not aligned for a float.
                std::memcpy(&v, s, 4);
                return v;
            });
        case 64:
            return convert([](const uint8_t* s) {
                double v;
                std::memcpy(&v, s, 8);
                return static_cast<float>(v);
            });
        default:
            throw WAVError::unsupported("float " + std::to_string(bits) + "-bit");
        }
    }
    throw WAVError::unsupported("format tag " + std::to_string(tag));
}

void appendSamples(std::span<const float> samples, std::vector<uint8_t>& bytes) {
    for (float x : samples) appendLittleEndianUInt16(static_cast<uint16_t>(WAV::pcm16(x)), bytes);
}

// Closes the descriptor before throwing, so the caller must not use it again. errno is saved first
// because close may overwrite it.
[[noreturn]] void failWrite(int fd, const std::filesystem::path& path) {
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), "cannot write " + path.string());
}

// Loops because a single write may take only part of the bytes. An interrupted call is simply
// repeated. On failure the descriptor has already been closed when the exception leaves.
void writeAll(int fd, const std::vector<uint8_t>& bytes, const std::filesystem::path& path) {
    const uint8_t* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            failWrite(fd, path);
        }
        if (n == 0) {
            // A write that accepts nothing sets no errno, and retrying could loop forever, so it
            // is reported as an I/O error.
            errno = EIO;
            failWrite(fd, path);
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace

// The check subtracts rather than adding 4 to `at`, which could wrap for a huge offset and let it
// through.
uint32_t readLittleEndianUInt32(std::span<const uint8_t> b, size_t at) {
    // Weight-file headers reach this with offsets from the file itself: never read past the end.
    if (at > b.size() || b.size() - at < 4) {
        throw std::out_of_range("no 32-bit value at offset " + std::to_string(at) + " of " +
                                std::to_string(b.size()) + " bytes");
    }
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

void appendLittleEndianUInt16(uint16_t value, std::vector<uint8_t>& bytes) {
    bytes.push_back(static_cast<uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
}

namespace WAV {

// The RIFF size field is not consulted; the length of `bytes` bounds the walk. If a chunk kind
// occurs twice, the later one wins. Without a format chunk the rate stays 0 and the file is
// refused.
PCM decode(std::span<const uint8_t> bytes) {
    const size_t n = bytes.size();
    if (n < 12 || !tagIs(bytes, 0, "RIFF") || !tagIs(bytes, 8, "WAVE")) throw WAVError::notRIFF();
    // 20 bytes are the 12 of the RIFF header plus one 8-byte chunk header.
    if (n < 20) throw WAVError::truncated();

    unsigned tag = 1, bits = 16;
    int64_t channels = 1;
    uint32_t rate = 0;
    bool haveData = false;
    size_t dataStart = 0, dataLength = 0;

    // Every step advances by at least the 8-byte chunk header, so the walk ends.
    size_t position = 12;
    while (n - position >= 8) {
        const uint32_t size = readLittleEndianUInt32(bytes, position + 4);
        const size_t body = position + 8;
        if (tagIs(bytes, position, "data")) {
            haveData = true;
            dataStart = body;
            // A declared size beyond the end of the input is cut to what is there, so a recording
            // that broke off still yields its samples.
            dataLength = std::min<size_t>(size, n - body);
        } else if (tagIs(bytes, position, "fmt ")) {
            // The fields read below lie in the chunk's first 16 bytes, and this test is what keeps
            // readUInt16 inside the input.
            if (n - body < 16) throw WAVError::truncated();
            tag = readUInt16(bytes, body);
            channels = std::max<int64_t>(readUInt16(bytes, body + 2), 1);
            rate = readLittleEndianUInt32(bytes, body + 4);
            bits = readUInt16(bytes, body + 14);
            // 0xFFFE marks the extensible format, whose real tag is the first two bytes of the
            // sub-format at offset 24. Reading them needs 26 bytes.
            if (tag == 0xFFFE && n - body >= 26) tag = readUInt16(bytes, body + 24);
        }
        // Chunks are padded to an even length: a size of 3 advances by 4. In a plain file the
        // format chunk at 12 has its body at 20 and size 16, so the next chunk starts at 36 and
        // its data at 44.
        const size_t next = static_cast<size_t>(size) + (size % 2);
        // Compared with the bytes left before moving on, which keeps `position` at or below `n`
        // and the unsigned subtraction in the loop condition from wrapping.
        if (next > n - body) break;
        position = body + next;
    }
    if (!haveData) throw WAVError::truncated();
    if (rate < 1) throw WAVError::unsupported("sample rate 0");

    PCM pcm;
    pcm.samples = samplesFrom(bytes.subspan(dataStart, dataLength), tag, bits);
    pcm.sampleRate = static_cast<double>(rate);
    pcm.channels = channels;
    return pcm;
}

int16_t pcm16(float x) {
    // Written as a negation so that NaN, which fails any comparison, lands here too and never
    // reaches the rounding.
    if (!(x < 1.0f)) return 32767;
    // Scaling by 32767 gives a symmetric range: -1 and anything below it become -32767, and -32768
    // is not produced. 0.5 scales to 16383.5 and rounds away from zero to 16384.
    return static_cast<int16_t>(std::lround(std::max(x, -1.0f) * 32767.0f));
}

// `sampleCount` counts samples across all channels, not frames. The checks run before any byte is
// appended.
std::vector<uint8_t> header(int64_t sampleCount, int64_t sampleRate, int64_t channels) {
    const int64_t dataBytes = checkedProduct(sampleCount, 2, "data size");
    const uint32_t dataSize = field32(dataBytes, "data size");
    // The RIFF size leaves out the first 8 of the 44 header bytes, hence 36. This sum is the
    // tighter limit: data of 4294967260 bytes fits its own field but is refused here.
    const uint32_t riffSize = field32(dataBytes + 36, "data size");  // dataBytes fits 32 bits here
    const uint16_t channelField = field16(channels, "channel count");
    const uint32_t rateField = field32(sampleRate, "sample rate");
    // Bytes per second: 48000 Hz in 2 channels gives 192000. Both multiplications are checked.
    const uint32_t byteRate = field32(checkedProduct(checkedProduct(sampleRate, channels, "byte rate"), 2,
                                                     "byte rate"),
                                      "byte rate");
    // Bytes per frame. Since this must fit 16 bits as well, the largest channel count accepted is
    // 32767.
    const uint16_t blockAlign = field16(int64_t{channels} * 2, "block align");

    std::vector<uint8_t> bytes;
    bytes.reserve(44);
    appendTag("RIFF", bytes);
    appendUInt32(riffSize, bytes);
    appendTag("WAVE", bytes);
    appendTag("fmt ", bytes);
    appendUInt32(16, bytes);
    appendLittleEndianUInt16(1, bytes);
    appendLittleEndianUInt16(channelField, bytes);
    appendUInt32(rateField, bytes);
    appendUInt32(byteRate, bytes);
    appendLittleEndianUInt16(blockAlign, bytes);
    appendLittleEndianUInt16(16, bytes);
    appendTag("data", bytes);
    appendUInt32(dataSize, bytes);
    return bytes;
}

std::vector<uint8_t> encode(std::span<const float> samples, int64_t sampleRate, int64_t channels) {
    std::vector<uint8_t> bytes = header(static_cast<int64_t>(samples.size()), sampleRate, channels);
    bytes.reserve(44 + 2 * samples.size());
    appendSamples(samples, bytes);
    return bytes;
}

void write(std::span<const float> samples, int64_t sampleRate, int64_t channels,
           const std::filesystem::path& path) {
    // The header is built first so that a file too large for the format is refused before any disk work.
    const std::vector<uint8_t> head = header(static_cast<int64_t>(samples.size()), sampleRate, channels);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw AudioIOError::decodeFailed("cannot create " + path.string());
    writeAll(fd, head, path);

    std::vector<uint8_t> buffer;
    buffer.reserve(2 * kBlockSamples);
    for (size_t start = 0; start < samples.size(); start += kBlockSamples) {
        // Clearing keeps the reserved capacity, so the blocks share one allocation.
        buffer.clear();
        appendSamples(samples.subspan(start, std::min(kBlockSamples, samples.size() - start)), buffer);
        writeAll(fd, buffer, path);
    }
    // A failed close can mean the data never reached the disk; that must not read as success.
    if (::close(fd) != 0 && errno != EINTR) {
        throw std::system_error(errno, std::generic_category(), "cannot write " + path.string());
    }
}

}  // namespace WAV
}  // namespace tovik
