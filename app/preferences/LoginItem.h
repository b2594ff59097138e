// Starting Tovik at login: an XDG autostart entry whose command marks the launch as a login-item
// launch (TOVIK_LOGIN_ITEM=1), so that no window opens then.
#pragma once

#include <filesystem>

namespace tovik {

// $XDG_CONFIG_HOME/autostart/com.harloven.tovik.desktop (by default under ~/.config): the name of
// the application's own desktop entry. An entry named tovik.desktop, which earlier builds wrote,
// counts as the login item too until the item is next written or removed.
std::filesystem::path loginItemFile();
// Writes the entry for `program` (the running program's own path: the installed one when it runs
// from its install tree), or removes it. Throws std::system_error when it cannot.
void setLoginItem(bool on, const std::filesystem::path& program);
bool isLoginItem();

}  // namespace tovik
