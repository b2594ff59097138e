// The recogniser's model metadata on any bytes: decoding and the checks that bound every size.
#include "speech/recognition/RecogniserAssets.h"

#include <cstdint>
#include <exception>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const auto configuration = tovik::Configuration::decode(std::span<const uint8_t>(data, size));
        configuration.validate();
    } catch (const std::exception&) {
    }
    return 0;
}
