// One global key combination of the application (record, dictate, mark): the key's stored number
// and its modifier bits, how it is stored in the shared preferences, and how it is shown.
#pragma once

#include "app/preferences/PreferenceKeys.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tovik {

class Preferences;

struct Shortcut {
    static constexpr int64_t control = 0x1000;
    static constexpr int64_t option = 0x800;
    static constexpr int64_t shift = 0x200;
    static constexpr int64_t command = 0x100;

    int64_t keyCode = 0;
    int64_t modifiers = 0;

    bool operator==(const Shortcut&) const = default;

    // The combination stored under `key`; none when nothing usable is stored: a missing or
    // non-integer entry, a key number the key table does not hold, or modifier bits other than
    // the four above.
    static std::optional<Shortcut> load(const Preferences& preferences, const std::string& key);
    void save(Preferences& preferences, const std::string& key) const;
};

inline constexpr Shortcut defaultRecordShortcut{15, 0x1900};
inline constexpr Shortcut defaultDictateShortcut{2, 0x1900};
inline constexpr Shortcut defaultMarkShortcut{46, 0x1900};

// The stored combination of an action's preference key, else the action's default.
Shortcut storedShortcut(const Preferences& preferences, const std::string& key);

// Names an ordinary key (an XKB keycode) in a keyboard layout: the character the key gives
// without modifiers, empty when it gives none.
using LayoutKeyNamer = std::function<std::string(uint32_t xkbKeycode)>;

// The current X keyboard layout, read again on every call so a layout switch shows at once;
// empty text without an X display or a character.
std::string currentLayoutKeyName(uint32_t xkbKeycode);

// Whether the key number is one of the twenty function keys F1 to F20.
bool isFunctionKey(int64_t keyCode);

// "F1" … "F20", the named keys' symbols, else the layout's character, else "?".
std::string keyName(int64_t keyCode, const LayoutKeyNamer& layout = currentLayoutKeyName);

// "Ctrl+Alt+Super+R": the set modifiers, always in the order Ctrl, Alt, Shift, Super, then the
// upper-cased key name.
std::string displayText(const Shortcut& shortcut, const LayoutKeyNamer& layout = currentLayoutKeyName);

// What a menu item needs to show the combination: the key (a function key's "F13", empty for a
// named key, else the lower-cased key name) and the Qt keyboard-modifier flags.
struct KeyEquivalent {
    std::string key;
    int modifiers = 0;
    bool operator==(const KeyEquivalent&) const = default;
};
KeyEquivalent keyEquivalent(const Shortcut& shortcut, const LayoutKeyNamer& layout = currentLayoutKeyName);

}  // namespace tovik
