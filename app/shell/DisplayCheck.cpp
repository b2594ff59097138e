#include "app/shell/DisplayCheck.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace tovik {

std::optional<std::string> missingDisplayMessage() {
    const std::string platform = std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
    if (!platform.empty() && platform.rfind("xcb", 0) != 0 && platform.rfind("wayland", 0) != 0) {
        return std::nullopt;
    }
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (platform.rfind("wayland", 0) == 0 && wayland && *wayland) {
        return std::nullopt;
    }
    const char* display = std::getenv("DISPLAY");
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

}  // namespace tovik
