// The model lock on any bytes: it parses or refuses with the JSON library's error or
// ModelLock::Invalid, and what it accepts the installer can use as it stands: sizes that are
// sizes and add up within 64 bits, files that stay inside their own model folder.
#include "app/models/ModelLock.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <sstream>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tovik::ModelLock lock;
    try {
        lock = tovik::ModelLock::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const nlohmann::json::exception&) {
        return 0;
    } catch (const tovik::ModelLock::Invalid&) {
        return 0;
    }
    if (lock.files.empty() || lock.digest.size() != 64) __builtin_trap();
    int64_t total = 0;
    for (const auto& file : lock.files) {
        if (file.size < 0 || __builtin_add_overflow(total, file.size, &total)) __builtin_trap();
        if (file.model.empty() || file.model == "." || file.model == ".." || file.model == ".download" ||
            file.model.find('/') != std::string::npos) {
            __builtin_trap();
        }
        std::stringstream parts(file.path);
        for (std::string part; std::getline(parts, part, '/');) {
            if (part == "..") __builtin_trap();
        }
        if (file.path.empty() || file.path.front() == '/') __builtin_trap();
        file.sources();
    }
    if (lock.totalSize() != total) __builtin_trap();
    return 0;
}
