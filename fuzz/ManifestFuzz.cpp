// The model manifest parser on any bytes.
#include "speech/models/Manifest.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tovik::Manifest::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
