// What a desktop lacks and the person is told once on it: no tray host (no StatusNotifierItem
// watcher and no XEmbed tray), no global shortcuts through the desktop portal. A person who uses
// two desktops hears of each one's gap on that desktop, once; afterwards the window shows it.
#pragma once

#include <string>

namespace tovik {

class Preferences;

// The desktop in use as the session names it (XDG_CURRENT_DESKTOP, else XDG_SESSION_DESKTOP);
// "" when it does not say.
std::string currentDesktopName();

// Whether the notice stored under `key` is still to be shown on the current desktop; marks it
// shown there when it is.
bool firstTimeOnThisDesktop(Preferences& store, const char* key);

// Whether the desktop shows tray icons at all.
bool trayHostAvailable();
// Whether a StatusNotifierItem host (its watcher on the session bus) shows them, over D-Bus.
bool trayHostIsStatusNotifierHost();

// What a tray host is and how to get one on `desktop` (a name as currentDesktopName gives it).
std::string trayHostAdvice(const std::string& desktop);

}  // namespace tovik
