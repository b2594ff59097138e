// Bringing a window to the front when the user asked for it from elsewhere (the tray, a second
// launch, a finished recording): on X11 the window manager's focus-stealing prevention refuses
// an activation whose time is older than the user's last action, so the request carries a fresh
// time from the X server.
#pragma once

class QWidget;

namespace tovik {

// Asks the window manager to activate the window, now and once more when the window is first
// exposed (a window being mapped is not managed yet). Does nothing off X11.
void raiseAboveOthers(QWidget& window);

}  // namespace tovik
