// A recording folder's JSON files on any bytes: the sidecar's decoding, its rewrite check and
// writing back, and a notes file.
#include "app/files/JsonFiles.h"
#include "app/files/Markers.h"
#include "app/files/RecordingSidecar.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <exception>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        tovik::RecordingMeta::decode(text);
    } catch (const std::exception&) {
    }
    try {
        const nlohmann::json object = tovik::parseObjectForRewrite(text);
        // What is accepted for a rewrite must write and read back as the same document.
        const std::string written = tovik::serializeJson(object);
        if (nlohmann::json::parse(written) != object) __builtin_trap();
    } catch (const std::invalid_argument&) {
    } catch (const nlohmann::json::exception&) {
    }
    // A notes object: every entry a text, or all of them ignored.
    const nlohmann::json notes = nlohmann::json::parse(text, nullptr, false);
    if (notes.is_object()) {
        std::map<std::string, std::string> raw;
        for (const auto& [key, value] : notes.items()) {
            if (value.is_string()) raw[key] = value.get<std::string>();
        }
        const tovik::Markers markers({0.0, 1.5, 3.0}, raw);
        for (double t : markers.times) markers.note(t);
    }
    return 0;
}
