#include "app/presentation/ShortcutModel.h"

#include "app/preferences/Preferences.h"
#include "app/presentation/KeyTable.h"
#include "app/strings/StringTable.h"

#include <QString>
#include <Qt>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <nlohmann/json.hpp>

#include <array>
#include <memory>
#include <mutex>
#include <utility>

namespace tovik {
namespace {

constexpr int64_t knownModifiers = Shortcut::control | Shortcut::option | Shortcut::shift | Shortcut::command;

constexpr std::array<std::pair<int64_t, int>, 20> functionKeys{{
    {122, 1}, {120, 2}, {99, 3}, {118, 4}, {96, 5}, {97, 6}, {98, 7}, {100, 8}, {101, 9}, {109, 10},
    {103, 11}, {111, 12}, {105, 13}, {107, 14}, {113, 15}, {106, 16}, {64, 17}, {79, 18}, {80, 19}, {90, 20},
}};

constexpr std::array<std::pair<int64_t, const char*>, 14> namedKeys{{
    {49, "Space"}, {36, "\u21A9"}, {48, "\u21E5"}, {51, "\u232B"}, {117, "\u2326"}, {53, "\u238B"},
    {123, "\u2190"}, {124, "\u2192"}, {126, "\u2191"}, {125, "\u2193"}, {115, "\u2196"}, {119, "\u2198"},
    {116, "\u21DE"}, {121, "\u21DF"},
}};

std::optional<int> functionKeyNumber(int64_t keyCode) {
    for (const auto& [code, number] : functionKeys) {
        if (code == keyCode) return number;
    }
    return std::nullopt;
}

const char* namedKey(int64_t keyCode) {
    for (const auto& [code, name] : namedKeys) {
        if (code == keyCode) return name;
    }
    return nullptr;
}

std::optional<int64_t> storedInteger(const nlohmann::json& entry, const char* name) {
    const auto found = entry.find(name);
    if (found == entry.end()) return std::nullopt;
    if (found->is_number_integer()) return found->get<int64_t>();
    return std::nullopt;
}

struct XkbDeleter {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};

// One connection for naming keys, opened on first use; the keymap is read anew on each call.
struct LayoutConnection {
    std::mutex mutex;
    xcb_connection_t* connection = nullptr;
    int32_t device = -1;

    LayoutConnection() {
        connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(connection) ||
            !xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                         XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
            return;
        }
        device = xkb_x11_get_core_keyboard_device_id(connection);
    }
    ~LayoutConnection() { xcb_disconnect(connection); }
};

std::string upper(const std::string& text) { return QString::fromStdString(text).toUpper().toStdString(); }
std::string lower(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }

}  // namespace

std::optional<Shortcut> Shortcut::load(const Preferences& preferences, const std::string& key) {
    const auto entry = preferences.dictionaryValue(key);
    if (!entry) return std::nullopt;
    const auto keyCode = storedInteger(*entry, "keyCode");
    const auto modifiers = storedInteger(*entry, "modifiers");
    if (!keyCode || !modifiers) return std::nullopt;
    if (!xkbKeycode(*keyCode) || *modifiers < 0 || (*modifiers & ~knownModifiers) != 0) return std::nullopt;
    return Shortcut{*keyCode, *modifiers};
}

void Shortcut::save(Preferences& preferences, const std::string& key) const {
    preferences.setDictionary(key, nlohmann::json{{"keyCode", keyCode}, {"modifiers", modifiers}});
}

Shortcut storedShortcut(const Preferences& preferences, const std::string& key) {
    if (const auto stored = Shortcut::load(preferences, key)) return *stored;
    if (key == PreferenceKey::dictateShortcut) return defaultDictateShortcut;
    if (key == PreferenceKey::markShortcut) return defaultMarkShortcut;
    return defaultRecordShortcut;
}

std::string currentLayoutKeyName(uint32_t keycode) {
    static LayoutConnection layout;
    std::lock_guard lock(layout.mutex);
    if (layout.device < 0) return {};
    const std::unique_ptr<xkb_context, XkbDeleter> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    if (!context) return {};
    const std::unique_ptr<xkb_keymap, XkbDeleter> keymap(xkb_x11_keymap_new_from_device(
        context.get(), layout.connection, layout.device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap) return {};
    const std::unique_ptr<xkb_state, XkbDeleter> state(
        xkb_x11_state_new_from_device(keymap.get(), layout.connection, layout.device));
    if (!state) return {};
    const xkb_layout_index_t group = xkb_state_key_get_layout(state.get(), keycode);
    if (group == XKB_LAYOUT_INVALID) return {};
    const xkb_keysym_t* symbols = nullptr;
    if (xkb_keymap_key_get_syms_by_level(keymap.get(), keycode, group, 0, &symbols) < 1) return {};
    std::array<char, 16> text{};
    if (xkb_keysym_to_utf8(symbols[0], text.data(), text.size()) <= 1) return {};
    // Keys that give a control character have no printable name.
    if (static_cast<unsigned char>(text[0]) < 0x20 || text[0] == 0x7f) return {};
    return text.data();
}

bool isFunctionKey(int64_t keyCode) { return functionKeyNumber(keyCode).has_value(); }

std::string keyName(int64_t keyCode, const LayoutKeyNamer& layout) {
    if (const auto number = functionKeyNumber(keyCode)) return "F" + std::to_string(*number);
    if (const char* name = namedKey(keyCode)) return name;
    const auto keycode = xkbKeycode(keyCode);
    if (!keycode) return "?";
    auto name = layout(*keycode);
    return name.empty() ? "?" : name;
}

std::string displayText(const Shortcut& shortcut, const LayoutKeyNamer& layout) {
    // The modifiers by the names the person's keyboard gives them (German "Strg", "Umschalt").
    std::string text;
    if (shortcut.modifiers & Shortcut::control) text += localizedText("key.control", "Ctrl") + "+";
    if (shortcut.modifiers & Shortcut::option) text += localizedText("key.alt", "Alt") + "+";
    if (shortcut.modifiers & Shortcut::shift) text += localizedText("key.shift", "Shift") + "+";
    if (shortcut.modifiers & Shortcut::command) text += localizedText("key.super", "Super") + "+";
    return text + upper(keyName(shortcut.keyCode, layout));
}

KeyEquivalent keyEquivalent(const Shortcut& shortcut, const LayoutKeyNamer& layout) {
    KeyEquivalent result;
    if (shortcut.modifiers & Shortcut::control) result.modifiers |= Qt::ControlModifier;
    if (shortcut.modifiers & Shortcut::option) result.modifiers |= Qt::AltModifier;
    if (shortcut.modifiers & Shortcut::shift) result.modifiers |= Qt::ShiftModifier;
    if (shortcut.modifiers & Shortcut::command) result.modifiers |= Qt::MetaModifier;
    if (const auto number = functionKeyNumber(shortcut.keyCode)) {
        result.key = "F" + std::to_string(*number);
    } else if (!namedKey(shortcut.keyCode)) {
        result.key = lower(keyName(shortcut.keyCode, layout));
    }
    return result;
}

}  // namespace tovik
