// Which Qt platform the program chooses on X and Wayland sessions, and what it says without a display.
#include "app/shell/DisplayCheck.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

namespace tovik {
namespace {

// The Qt platform choice is made through the environment: each row sets three variables, calls
// chooseXcbPlatform and reads QT_QPA_PLATFORM back. Either Wayland variable alone is enough to get
// "xcb", which also replaces "wayland" and "wayland;xcb"; "offscreen" stays, and an X11 session
// with no platform named stays that way.
TEST(DisplayCheck, AWaylandSessionRunsOnXUnlessAnotherPlatformIsNamed) {
    const struct {
        const char* sessionType;
        const char* waylandDisplay;
        const char* platform;
        const char* chosen;
    } cases[] = {
        {"wayland", "", "", "xcb"},
        {"", "wayland-0", "", "xcb"},
        {"wayland", "wayland-0", "wayland", "xcb"},
        {"wayland", "", "wayland;xcb", "xcb"},
        {"wayland", "", "offscreen", "offscreen"},
        {"x11", "", "", ""},
        {"x11", "", "offscreen", "offscreen"},
    };
    for (const auto& c : cases) {
        test::ScopedEnvironment session("XDG_SESSION_TYPE", c.sessionType);
        test::ScopedEnvironment wayland("WAYLAND_DISPLAY", c.waylandDisplay);
        test::ScopedEnvironment platform("QT_QPA_PLATFORM", c.platform);
        chooseXcbPlatform();
        // getenv gives null for an unset variable, from which no std::string may be built; unset
        // and empty both compare as "".
        const char* now = std::getenv("QT_QPA_PLATFORM");
        EXPECT_EQ(std::string(now ? now : ""), c.chosen) << c.sessionType << " " << c.waylandDisplay << " " << c.platform;
    }
}

TEST(DisplayCheck, WithoutXTheMessageNamesWhatIsMissing) {
    test::ScopedEnvironment platform("QT_QPA_PLATFORM", "xcb");
    test::ScopedEnvironment display("DISPLAY", "");
    test::ScopedEnvironment wayland("WAYLAND_DISPLAY", "wayland-0");
    // With no message, find on the empty string gives npos, so this fails then too.
    EXPECT_NE(missingDisplayMessage().value_or("").find("XWayland"), std::string::npos);
    // Later objects override the earlier values and, in the same scope, are destroyed before them.
    test::ScopedEnvironment noWayland("WAYLAND_DISPLAY", "");
    test::ScopedEnvironment session("XDG_SESSION_TYPE", "x11");
    EXPECT_NE(missingDisplayMessage().value_or("").find("DISPLAY is not set"), std::string::npos);
    // DISPLAY is still empty here: only the platform changes, and that alone ends the message.
    test::ScopedEnvironment offscreen("QT_QPA_PLATFORM", "offscreen");
    EXPECT_FALSE(missingDisplayMessage());
}

}  // namespace
}  // namespace tovik
