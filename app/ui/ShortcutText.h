// A shortcut as the main window's texts show it ("Ctrl+Alt+Super+R"): the key named by the
// current keyboard layout, or, where no layout can be asked (no X display), by its name on a US
// keyboard, rather than "?".
#pragma once

#include "app/presentation/ShortcutModel.h"

#include <string>

namespace tovik {

std::string shortcutText(const Shortcut& shortcut);
// The combination stored under the preference key, else the action's default.
std::string storedShortcutText(const Preferences& preferences, const std::string& key);

}  // namespace tovik
