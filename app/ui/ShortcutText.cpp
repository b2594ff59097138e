#include "app/ui/ShortcutText.h"

namespace tovik {

namespace {

// The letter and digit keys of a US keyboard by XKB keycode: the rows start at 10, 24, 38, 52.
std::string usKeyName(uint32_t code) {
    static const struct {
        uint32_t first;
        const char* keys;
    } rows[] = {{10, "1234567890"}, {24, "qwertyuiop"}, {38, "asdfghjkl"}, {52, "zxcvbnm"}};
    for (const auto& row : rows) {
        const std::string keys = row.keys;
        if (code >= row.first && code < row.first + keys.size()) return std::string(1, keys[code - row.first]);
    }
    return {};
}

}  // namespace

std::string shortcutText(const Shortcut& shortcut) {
    return displayText(shortcut, [](uint32_t code) {
        std::string name = currentLayoutKeyName(code);
        return name.empty() ? usKeyName(code) : name;
    });
}

std::string storedShortcutText(const Preferences& preferences, const std::string& key) {
    return shortcutText(storedShortcut(preferences, key));
}

}  // namespace tovik
