// Reading the labeller's binary side files (bank tables, the embedding projection): their
// headers are little-endian whatever the machine.
#pragma once

#include <cstdint>

namespace tovik::hulo {

inline uint32_t littleEndianUInt32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace tovik::hulo
