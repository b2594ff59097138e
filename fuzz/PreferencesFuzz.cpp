// The preferences file on any bytes, opened as a launch opens it: the store either takes the file
// or keeps it aside and starts empty, never crashes on its shape, and a value written afterwards
// reads back from a file that opens again without being kept aside.
#include "app/preferences/Preferences.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace fs = std::filesystem;

namespace {

// Never released, so that the clean-up at exit still finds it.
const fs::path* made = nullptr;

const fs::path& folder() {
    if (made) return *made;
    // Memory when there is a tmpfs: every write of the store is synced.
    std::error_code error;
    const fs::path base = fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "tovik-preferences-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) __builtin_trap();
    made = new fs::path(pattern);
    // The folder goes with the run.
    std::atexit([] {
        std::error_code ignored;
        fs::remove_all(*made, ignored);
    });
    return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const fs::path file = folder() / "shared.json";
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder())) fs::remove(entry.path(), ignored);
    {
        std::ofstream out(file, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    const bool usable = tovik::parsePreferences(bytes).has_value();
    {
        tovik::Preferences prefs(file);
        if (usable == prefs.keptAside().has_value()) __builtin_trap();
        if (!usable && (prefs.contains("micUID") || fs::exists(file))) __builtin_trap();
        // Every typed read of a few keys, whatever their values hold.
        for (const char* key : {"micUID", "shortcut.record", "appLanguage", "player.positions", "x"}) {
            prefs.boolValue(key);
            prefs.numberValue(key);
            prefs.integerValue(key);
            prefs.stringValue(key);
            prefs.dataValue(key);
            prefs.dictionaryValue(key);
            prefs.stringArrayValue(key);
        }
        // A write copies, compares and writes every value the file holds.
        prefs.setBool("fuzz.written", true);
    }
    const tovik::Preferences reopened(file);
    if (reopened.keptAside() || reopened.boolValue("fuzz.written") != true) __builtin_trap();
    return 0;
}
