// Starting Tovik at login: an XDG autostart entry whose command marks the launch as a login-item
// launch (TOVIK_LOGIN_ITEM=1), so that no window opens then.
#pragma once

#include <filesystem>

namespace tovik {

// $XDG_CONFIG_HOME/autostart/tovik.desktop (by default under ~/.config).
std::filesystem::path loginItemFile();
// Writes the entry for `program`, or removes it. Throws std::system_error when it cannot.
void setLoginItem(bool on, const std::filesystem::path& program);
bool isLoginItem();

}  // namespace tovik
