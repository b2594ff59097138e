// The WAV decoder on any bytes.
#include "speech/runtime/audio/WAV.h"

#include <cstdint>
#include <exception>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        tovik::WAV::decode(std::span<const uint8_t>(data, size));
    } catch (const std::exception&) {
    }
    return 0;
}
