// The hub's tree listing parser on any bytes: it gives entries or refuses with the JSON
// library's exception, nothing else.
#include "speech/models/TreeListing.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        tovik::parseTreeListing(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const nlohmann::json::exception&) {
    }
    return 0;
}
