/*
 * Encodes and decodes flat big-endian byte buffers. The writer appends each item to one growing
 * vector, putting a 32-bit length or count before strings and float arrays. The reader walks its
 * own bytes with a single offset that moves only in take, which is also the one bounds check, so
 * reads must come in the order of the writes. The two malloc functions at the end build buffers
 * for the host to free and report failure with null instead of throwing.
 */
#include "speech/runtime/platform/FFIBuffer.h"

#include "speech/runtime/platform/PlatformSupport.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tovik {
namespace {

constexpr size_t kMaxLength = std::numeric_limits<uint32_t>::max();

template <typename U>
void appendBigEndian(U value, std::vector<uint8_t>& bytes) {
    // The highest byte goes first: for 32 bits the shift runs 24, 16, 8, 0, so 0x01020304 is
    // appended as 01 02 03 04. The shift is signed so that the loop can end below zero.
    for (int shift = int(sizeof(U)) * 8 - 8; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

template <typename U>
U readBigEndian(const uint8_t* p) {
    U value = 0;
    for (size_t i = 0; i < sizeof(U); ++i) value = static_cast<U>((value << 8) | p[i]);
    return value;
}

}  // namespace

void FFIWriter::writeLength(size_t length) {
    // Checked before anything is appended, so an item that is too long leaves the buffer as it
    // was.
    if (length > kMaxLength) throw std::length_error("FFI item of " + std::to_string(length) + " has no 32-bit length");
    writeUInt32(static_cast<uint32_t>(length));
}

void FFIWriter::writeUInt32(uint32_t value) { appendBigEndian(value, bytes_); }
void FFIWriter::writeUInt64(uint64_t value) { appendBigEndian(value, bytes_); }
// The bit pattern is sent, not a converted number, so negative zero and NaN keep their bits.
void FFIWriter::writeFloat32(float value) { writeUInt32(std::bit_cast<uint32_t>(value)); }
void FFIWriter::writeFloat64(double value) { writeUInt64(std::bit_cast<uint64_t>(value)); }

void FFIWriter::writeFloat32Array(std::span<const float> values) {
    writeLength(values.size());
    for (float v : values) writeFloat32(v);
}

void FFIWriter::writeString(std::string_view text) {
    writeLength(text.size());
    bytes_.insert(bytes_.end(), text.begin(), text.end());
}

void FFIWriter::writeRaw(std::span<const uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes.begin(), bytes.end()); }

FFIReader::FFIReader(const void* pointer, int32_t count) {
    if (pointer && count > 0) {
        const auto* p = static_cast<const uint8_t*>(pointer);
        bytes_.assign(p, p + count);
    }
}

FFIReader FFIReader::framed(std::span<const uint8_t> buffer) {
    if (buffer.size() < 4) return FFIReader(std::vector<uint8_t>{});
    const size_t claimed = readBigEndian<uint32_t>(buffer.data());
    // A length of 10 in a buffer of 9 bytes is cut to the 5 bytes that follow the length field.
    const size_t length = std::min(claimed, buffer.size() - 4);
    return FFIReader(std::vector<uint8_t>(buffer.begin() + 4, buffer.begin() + 4 + static_cast<long>(length)));
}

const uint8_t* FFIReader::take(size_t count) {
    if (count > remaining()) {
        // Skipping the rest makes later fields read as zero or empty too, rather than being
        // decoded from the middle of a field.
        offset_ = bytes_.size();
        return nullptr;
    }
    const uint8_t* p = bytes_.data() + offset_;
    offset_ += count;
    return p;
}

uint32_t FFIReader::readUInt32() {
    const uint8_t* p = take(4);
    return p ? readBigEndian<uint32_t>(p) : 0;
}

uint64_t FFIReader::readUInt64() {
    const uint8_t* p = take(8);
    return p ? readBigEndian<uint64_t>(p) : 0;
}

float FFIReader::readFloat32() {
    const uint8_t* p = take(4);
    return p ? std::bit_cast<float>(readBigEndian<uint32_t>(p)) : 0.0f;
}

double FFIReader::readFloat64() {
    const uint8_t* p = take(8);
    return p ? std::bit_cast<double>(readBigEndian<uint64_t>(p)) : 0.0;
}

std::vector<float> FFIReader::readFloat32Array() {
    const size_t count = readUInt32();
    // Dividing the remaining bytes avoids the overflow that multiplying the count could cause:
    // with 10 bytes left, at most 2 floats pass.
    if (count == 0 || count > remaining() / 4) return {};
    std::vector<float> values(count);
    for (float& v : values) v = readFloat32();
    return values;
}

std::vector<uint8_t> FFIReader::readBytes() {
    const size_t length = readUInt32();
    if (length == 0) return {};
    const uint8_t* p = take(length);
    return p ? std::vector<uint8_t>(p, p + length) : std::vector<uint8_t>{};
}

std::string FFIReader::readString() {
    const std::vector<uint8_t> raw = readBytes();
    return repairUtf8(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
}

std::vector<std::string> FFIReader::readStringArray() {
    const size_t count = readUInt32();
    // An entry takes at least its 4-byte length, so a count of 1000 with 20 bytes left reserves
    // and reads only 5 entries.
    const size_t entries = std::min(count, remaining() / 4);
    std::vector<std::string> values;
    values.reserve(entries);
    for (size_t i = 0; i < entries; ++i) values.push_back(readString());
    return values;
}

uint8_t* mallocFramed(std::span<const uint8_t> payload) {
    if (payload.size() > kMaxLength) return nullptr;
    auto* buffer = static_cast<uint8_t*>(std::malloc(payload.size() + 4));
    if (!buffer) return nullptr;
    const auto length = static_cast<uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) buffer[i] = static_cast<uint8_t>(length >> (24 - 8 * i));
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!payload.empty()) std::memcpy(buffer + 4, payload.data(), payload.size());
    return buffer;
}

char* mallocCString(std::string_view text) {
    auto* buffer = static_cast<char*>(std::malloc(text.size() + 1));
    if (!buffer) return nullptr;
    if (!text.empty()) std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return buffer;
}

}  // namespace tovik
