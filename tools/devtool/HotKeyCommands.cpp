// Global hot keys: grabs one combination on the X display as the application does and prints
// the status and the text the application shows for it.
#include "tools/devtool/Command.h"
#include "tools/devtool/QtApplication.h"

#include "app/presentation/KeyTable.h"
#include "app/presentation/ShortcutModel.h"
#include "app/shell/GlobalHotKeys.h"

#include <QString>

#include <array>
#include <cstdio>
#include <utility>

#include <unistd.h>

namespace tovik::devtool {
namespace {

std::string lower(const std::string& text) { return QString::fromStdString(text).toLower().toStdString(); }

// The stored key number of a key written as in xdotool ("r", "f13", "space", "return"): the
// named keys by name, any other by the character it gives in the current layout.
std::optional<int64_t> keyFromText(const std::string& text) {
    static constexpr std::array<std::pair<const char*, int64_t>, 14> named{{
        {"space", 49}, {"return", 36}, {"tab", 48}, {"backspace", 51}, {"delete", 117}, {"escape", 53},
        {"left", 123}, {"right", 124}, {"up", 126}, {"down", 125}, {"home", 115}, {"end", 119},
        {"prior", 116}, {"next", 121},
    }};
    for (const auto& [name, number] : named) {
        if (text == name) return number;
    }
    for (int64_t number = 0; number < 128; ++number) {
        if (!xkbKeycode(number)) continue;
        const std::string name = lower(keyName(number));
        if (name != "?" && name == text) return number;
    }
    return std::nullopt;
}

Shortcut parseCombination(const std::string& combination) {
    Shortcut shortcut;
    std::string rest = lower(combination);
    for (size_t plus; (plus = rest.find('+')) != std::string::npos && plus + 1 < rest.size();) {
        const std::string modifier = rest.substr(0, plus);
        rest = rest.substr(plus + 1);
        if (modifier == "ctrl" || modifier == "control") shortcut.modifiers |= Shortcut::control;
        else if (modifier == "alt") shortcut.modifiers |= Shortcut::option;
        else if (modifier == "shift") shortcut.modifiers |= Shortcut::shift;
        else if (modifier == "super") shortcut.modifiers |= Shortcut::command;
        else throw UsageError("unknown modifier: " + modifier);
    }
    const auto key = keyFromText(rest);
    if (!key) throw std::runtime_error("no key named " + rest + " in the current layout");
    shortcut.keyCode = *key;
    return shortcut;
}

nlohmann::ordered_json hotkey(const Arguments& args) {
    Arguments rest = args;
    const bool hold = takeFlag(rest, "--hold");
    const Shortcut shortcut = parseCombination(positional(rest, 0, "COMBO"));
    application();
    GlobalHotKeys keys;
    const int status = keys.registerKey(HotKeyId::record, shortcut, {[] {}, {}});
    nlohmann::ordered_json result{{"status", status},
                                  {"shown", displayText(shortcut)},
                                  {"keyCode", shortcut.keyCode},
                                  {"modifiers", shortcut.modifiers}};
    if (hold) {
        // Holds the combination as another program would, until this process is ended.
        std::printf("%s\n", result.dump().c_str());
        std::fflush(stdout);
        for (;;) ::pause();
    }
    return result;
}

Registration hotkeyCommand{"hotkey", "COMBO (ctrl+alt+super+r) [--hold: keep it until ended]", hotkey};

}  // namespace
}  // namespace tovik::devtool
