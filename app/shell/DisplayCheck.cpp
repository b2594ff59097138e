#include "app/shell/DisplayCheck.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace tovik {

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

bool waylandSession() { return environment("XDG_SESSION_TYPE") == "wayland" || !environment("WAYLAND_DISPLAY").empty(); }

void chooseXcbPlatform() {
    const std::string platform = environment("QT_QPA_PLATFORM");
    // The global hot keys, the paste and the tray all speak X: a Wayland platform, also one
    // named first in a list ("wayland;xcb"), would leave them without a display.
    if (waylandSession() && (platform.empty() || platform.rfind("wayland", 0) == 0)) {
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
}

std::optional<std::string> missingDisplayMessage() {
    const std::string platform = environment("QT_QPA_PLATFORM");
    if (!platform.empty() && platform.rfind("xcb", 0) != 0) {
        return std::nullopt;
    }
    const char* display = std::getenv("DISPLAY");
    if ((!display || !*display) && waylandSession()) {
        return "Tovik needs XWayland on a Wayland desktop: DISPLAY is not set (turn XWayland on in your desktop's "
               "settings).";
    }
    if (!display || !*display) {
        return "Tovik needs a graphical desktop session: DISPLAY is not set (start Tovik from your desktop, or "
               "set DISPLAY).";
    }
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed) {
        return std::string("Tovik cannot reach the display ") + display + " (is the X server running?).";
    }
    return std::nullopt;
}

bool displayHasXTest() {
    const char* display = std::getenv("DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (!display || !*display || (platform && std::string(platform).rfind("xcb", 0) != 0)) {
        return false;
    }
    xcb_connection_t* connection = xcb_connect(display, nullptr);
    bool present = false;
    if (xcb_connection_has_error(connection) == 0) {
        const char name[] = "XTEST";
        auto* reply = xcb_query_extension_reply(
            connection, xcb_query_extension(connection, sizeof name - 1, name), nullptr);
        present = reply && reply->present;
        std::free(reply);
    }
    xcb_disconnect(connection);
    return present;
}

std::optional<XRootConnection> connectToXRoot() {
    int screenNumber = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
    if (screens.rem == 0) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    return XRootConnection{connection, screens.data->root};
}

}  // namespace tovik
