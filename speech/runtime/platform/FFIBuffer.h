// The flat byte buffers that the C-callable interface exchanges with its host: big-endian
// fields in an order both sides agree on, and framed buffers in memory the host owns.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

// Items of 2^32 bytes or elements or more have no 32-bit length; writing one throws
// std::length_error rather than emitting a length that disagrees with what follows.
class FFIWriter {
public:
    void writeUInt32(uint32_t value);
    void writeUInt64(uint64_t value);
    void writeFloat32(float value);
    void writeFloat64(double value);
    void writeFloat32Array(std::span<const float> values);
    void writeString(std::string_view text);
    void writeRaw(std::span<const uint8_t> bytes);

    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    void writeLength(size_t length);
    std::vector<uint8_t> bytes_;
};

// Reading never fails: a read the remaining bytes cannot satisfy yields zero or empty.
class FFIReader {
public:
    explicit FFIReader(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    // A copy of `count` bytes; a null pointer or a count below 1 gives a reader over nothing.
    FFIReader(const void* pointer, int32_t count);
    // The payload of a framed buffer, cut at the end of the array when its length claims more.
    static FFIReader framed(std::span<const uint8_t> buffer);

    uint32_t readUInt32();
    uint64_t readUInt64();
    float readFloat32();
    double readFloat64();
    // A count larger than the remaining bytes allow gives an empty array, offset just after the count.
    std::vector<float> readFloat32Array();
    // Ill-formed UTF-8 becomes U+FFFD.
    std::string readString();
    std::vector<uint8_t> readBytes();
    // Never more entries than the remaining bytes could hold, at four bytes each.
    std::vector<std::string> readStringArray();

    bool isAtEnd() const { return offset_ >= bytes_.size(); }
    size_t remaining() const { return isAtEnd() ? 0 : bytes_.size() - offset_; }
    size_t offset() const { return offset_; }

private:
    // The next `count` bytes, or nothing with the offset moved to the end.
    const uint8_t* take(size_t count);
    std::vector<uint8_t> bytes_;
    size_t offset_ = 0;
};

// A framed buffer from malloc: the payload length as a big-endian 32-bit integer, then the
// payload. Null when malloc fails or the payload has no 32-bit length. The host frees it.
uint8_t* mallocFramed(std::span<const uint8_t> payload);
// The UTF-8 bytes and one NUL, from malloc; null when malloc fails.
char* mallocCString(std::string_view text);

}  // namespace tovik
