// Whether the graphical platform the application is about to use can be reached, checked before
// the toolkit would abort on a missing display.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace tovik {

// The desktop session is a Wayland one (XDG_SESSION_TYPE or WAYLAND_DISPLAY says so).
bool waylandSession();

// Tovik runs on X, through XWayland on a Wayland session: there it chooses Qt's xcb platform
// unless QT_QPA_PLATFORM names a platform other than Wayland's (offscreen in tests). Call before
// the application object is made.
void chooseXcbPlatform();

// None when a display can be reached (or a platform without a display was chosen); otherwise a
// message for the user.
std::optional<std::string> missingDisplayMessage();

// Whether synthetic key presses can reach other applications: an X display with XTest.
bool displayHasXTest();

// A connection of our own to the environment's X display, and the root window of its default
// screen; none when no display answers or it lacks that screen. The caller disconnects.
struct XRootConnection {
    xcb_connection_t* connection;
    uint32_t root;
};
std::optional<XRootConnection> connectToXRoot();

}  // namespace tovik
