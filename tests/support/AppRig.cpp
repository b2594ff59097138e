/*
 * Lets a test look at and drive the X display its application runs on: windows and focus are read
 * over the rig's own xcb connection, while presses and keys go through xdotool. Plain queries
 * describe one moment; the waiting methods poll them, and on a timeout record a test failure and
 * return false or an empty WindowInfo instead of throwing. Input methods first wait for a steady
 * target, then act, then wait for the caller's counter to rise. They act a second time only when
 * the target no longer holds the pointer or the focus.
 */
#include "tests/support/AppRig.h"

#include "app/shell/XcbReply.h"

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace fs = std::filesystem;

namespace tovik::test {
namespace {


// The 1 asks for an existing atom only. A name no client has used yet gives XCB_NONE, which
// property() treats as an absent property.
xcb_atom_t atom(xcb_connection_t* x, const char* name) {
    XcbReply reply{xcb_intern_atom_reply(x, xcb_intern_atom(x, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr)};
    return reply ? reply->atom : XCB_NONE;
}

// Reads at most 1024 four-byte units, 4096 bytes, and cuts longer values there. An absent
// property, a vanished window and a value of another type all come back empty. The string is built
// from the byte length, so embedded NULs survive, which WM_CLASS needs.
std::string property(xcb_connection_t* x, xcb_window_t window, xcb_atom_t name, xcb_atom_t type) {
    if (name == XCB_NONE) return {};
    XcbReply reply{xcb_get_property_reply(x, xcb_get_property(x, 0, window, name, type, 0, 1024), nullptr)};
    if (!reply || reply->type == XCB_NONE) return {};
    return {static_cast<const char*>(xcb_get_property_value(reply.reply)),
            static_cast<size_t>(xcb_get_property_value_length(reply.reply))};
}

// The server lists children bottom to top in stacking order; windows() and windowAt() depend on
// that.
std::vector<xcb_window_t> children(xcb_connection_t* x, xcb_window_t window) {
    XcbReply tree{xcb_query_tree_reply(x, xcb_query_tree(x, window), nullptr)};
    if (!tree) return {};
    const xcb_window_t* first = xcb_query_tree_children(tree.reply);
    return {first, first + xcb_query_tree_children_length(tree.reply)};
}

// XCB_NONE for the root or a vanished window is what ends the loops that climb from the focus
// window.
xcb_window_t parent(xcb_connection_t* x, xcb_window_t window) {
    XcbReply tree{xcb_query_tree_reply(x, xcb_query_tree(x, window), nullptr)};
    return tree && tree->root != window ? tree->parent : XCB_NONE;
}

// An action sent a second time, on stderr and, where TOVIK_RIG_LOG names a file, there too: the
// desktop tests' runs count them.
void noteSecondAction(const std::string& what) {
    // current_test_info() is null outside a running test, so call this only from within one.
    const std::string line = "rig: " + what + " (" + testing::UnitTest::GetInstance()->current_test_info()->name() + ")\n";
    std::fputs(line.c_str(), stderr);
    if (const char* log = std::getenv("TOVIK_RIG_LOG")) {
        std::ofstream(log, std::ios::app) << line;
    }
}

std::string displayOf(const fs::path& dir) {
    std::istringstream lines(readFile(dir / "env"));
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("DISPLAY=", 0) == 0) return line.substr(8);
    }
    return {};
}

}  // namespace

RigDisplay::RigDisplay(const fs::path& dir) : display_(displayOf(dir)) {
    const std::string& display = display_;
    // xcb_connect returns a connection object even when it fails, so the error has to be asked for
    // separately, and the destructor can disconnect in either case.
    x_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(x_)) {
        ADD_FAILURE() << "no X server at " << display;
        return;
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(x_)).data->root;
}

RigDisplay::~RigDisplay() { xcb_disconnect(x_); }

RigDisplay::Window RigDisplay::focus() const {
    XcbReply reply{xcb_get_input_focus_reply(x_, xcb_get_input_focus(x_), nullptr)};
    return reply ? reply->focus : noWindow;
}

// Toolkits often give the focus to an inner window, so this climbs from the focus window and
// accepts a match at any level. The condition stops at both special values, no focus and focus
// following the pointer, as neither is a window.
bool RigDisplay::hasFocus(Window window) const {
    for (Window at = focus(); at > pointerRoot; at = parent(x_, at)) {
        if (at == window) return true;
    }
    return false;
}

RigDisplay::WindowInfo RigDisplay::describe(Window window) const {
    WindowInfo info;
    info.id = window;
    info.title = property(x_, window, atom(x_, "_NET_WM_NAME"), atom(x_, "UTF8_STRING"));
    if (info.title.empty()) info.title = property(x_, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
    const std::string wmClass = property(x_, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    // WM_CLASS holds two NUL-terminated strings. For "panel\0trayer\0" split is 5 and the next NUL
    // is at 12, so the class is 12 - 5 - 1 = 6 characters from position 6. If the second NUL is
    // absent, the length is huge and substr stops at the end.
    const size_t split = wmClass.find('\0');
    info.instance = wmClass.substr(0, split);
    if (split != std::string::npos) info.className = wmClass.substr(split + 1, wmClass.find('\0', split + 1) - split - 1);
    const std::string pid = property(x_, window, atom(x_, "_NET_WM_PID"), XCB_ATOM_CARDINAL);
    if (pid.size() == sizeof(uint32_t)) {
        uint32_t value = 0;
        std::memcpy(&value, pid.data(), sizeof value);
        info.pid = static_cast<int>(value);
    }
    XcbReply attributes{xcb_get_window_attributes_reply(x_, xcb_get_window_attributes(x_, window), nullptr)};
    info.shown = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    XcbReply geometry{xcb_get_geometry_reply(x_, xcb_get_geometry(x_, window), nullptr)};
    // A window's own geometry is relative to its parent, often a window manager's frame, so its
    // corner is translated to root coordinates. Position and size are filled in together or not at
    // all.
    XcbReply origin{xcb_translate_coordinates_reply(x_, xcb_translate_coordinates(x_, window, root_, 0, 0), nullptr)};
    if (geometry && origin) {
        info.x = origin->dst_x;
        info.y = origin->dst_y;
        info.width = geometry->width;
        info.height = geometry->height;
    }
    return info;
}

// Walks the whole tree below the given window, which is itself left out. Windows without a class
// are not reported but are still searched, since a frame may hold a client's window. The stack
// pops the last child first, so upper windows come before lower ones.
std::vector<RigDisplay::WindowInfo> RigDisplay::windows(Window under) const {
    std::vector<WindowInfo> found;
    std::vector<xcb_window_t> pending = children(x_, under == noWindow ? root_ : under);
    while (!pending.empty()) {
        const xcb_window_t window = pending.back();
        pending.pop_back();
        WindowInfo info = describe(window);
        if (!info.instance.empty() || !info.className.empty()) found.push_back(std::move(info));
        const auto inside = children(x_, window);
        pending.insert(pending.end(), inside.begin(), inside.end());
    }
    return found;
}

std::string RigDisplay::describeFocus() const {
    const Window window = focus();
    if (window == noWindow) return "no window has the focus";
    if (window == pointerRoot) return "the focus follows the pointer";
    // The client's window that holds the focus window, or the focus window itself.
    for (Window at = window; at > pointerRoot; at = parent(x_, at)) {
        const WindowInfo info = describe(at);
        if (!info.instance.empty() || !info.className.empty()) {
            std::ostringstream text;
            text << "the focus is in window " << info.id << " \"" << info.title << "\" (" << info.instance << " "
                 << info.className << ", pid " << info.pid << ")";
            return text.str();
        }
    }
    return "the focus is in window " + std::to_string(window);
}

// With no focus window the server drops key presses. The flush matters: a request without a reply
// would otherwise wait in xcb's buffer.
void RigDisplay::clearFocus() const {
    xcb_set_input_focus(x_, XCB_INPUT_FOCUS_NONE, XCB_NONE, XCB_CURRENT_TIME);
    xcb_flush(x_);
}

// Asks the window manager to activate the window: the message names the window but is sent to the
// root, where the manager listens. Nothing confirms the change, so focusWindow() waits for the
// focus afterwards.
void RigDisplay::activate(Window window) const {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom(x_, "_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 2;  // from a pager: the window manager does not second-guess it
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(x_);
}

// Each poll takes a new list, so the match is copied out before that list goes. On a timeout the
// result is an empty WindowInfo, which waitForFocusedWindow() recognises by its id.
RigDisplay::WindowInfo RigDisplay::waitForWindow(const std::function<bool(const WindowInfo&)>& wanted,
                                                 const std::string& what) const {
    WindowInfo match;
    const bool shown = waitUntil([&] {
        for (const WindowInfo& info : windows()) {
            if (info.shown && wanted(info)) {
                match = info;
                return true;
            }
        }
        return false;
    });
    if (!shown) {
        std::ostringstream seen;
        for (const WindowInfo& info : windows()) {
            seen << "\n  " << info.id << " \"" << info.title << "\" (" << info.instance << " " << info.className
                 << ", pid " << info.pid << (info.shown ? ", shown)" : ")");
        }
        ADD_FAILURE() << what << " never showed; the windows:" << seen.str();
    }
    return match;
}

RigDisplay::WindowInfo RigDisplay::waitForWindow(const std::string& title) const {
    return waitForWindow([&](const WindowInfo& info) { return info.title == title; }, "a window \"" + title + "\"");
}

bool RigDisplay::waitForFocus(Window window) const {
    if (waitUntil([&] { return hasFocus(window); })) return true;
    ADD_FAILURE() << "window " << window << " never had the focus: " << describeFocus();
    return false;
}

RigDisplay::WindowInfo RigDisplay::waitForFocusedWindow(const std::string& title) const {
    const WindowInfo window = waitForWindow(title);
    if (window.id == noWindow || !waitForFocus(window.id)) return {};
    return window;
}

RigDisplay::WindowInfo RigDisplay::waitForFocusIn(int pid) const {
    WindowInfo found;
    const bool focused = waitUntil([&] {
        for (Window at = focus(); at > pointerRoot; at = parent(x_, at)) {
            WindowInfo info = describe(at);
            if (info.pid == pid && info.shown) {
                found = std::move(info);
                return true;
            }
        }
        return false;
    });
    if (!focused) ADD_FAILURE() << "no window of process " << pid << " ever had the focus: " << describeFocus();
    return found;
}

bool RigDisplay::focusWindow(Window window) const {
    activate(window);
    return waitForFocus(window);
}

bool RigDisplay::takeFocusAway() const {
    const bool away = waitUntil([&] {
        // Away for ten reads in a row, a fifth of a second: whatever hands a lost focus back (a
        // window manager on its way out, a program that asks for it) has had its turn.
        for (int read = 0; read < 10; ++read) {
            // Focus following the pointer counts as focus here too. Clearing it ends this poll
            // with false, so the next one counts its ten reads from the start; one pass that
            // clears the focus never succeeds by itself.
            if (focus() != noWindow) {
                clearFocus();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    });
    if (!away) ADD_FAILURE() << "the focus kept coming back: " << describeFocus();
    return away;
}

// The icon is a window inside the tray host's panel, so each panel's subtree is searched. An icon
// of 1 x 1 or less is not accepted, even if mapped.
RigDisplay::WindowInfo RigDisplay::waitForTrayIcon(const std::string& className) const {
    WindowInfo icon;
    const bool embedded = waitUntil([&] {
        for (const WindowInfo& panel : windows()) {
            if (panel.instance != "panel" || panel.className != "trayer") continue;
            for (const WindowInfo& inside : windows(panel.id)) {
                if (inside.className == className && inside.shown && inside.width > 1 && inside.height > 1) {
                    icon = inside;
                    return true;
                }
            }
        }
        return false;
    });
    if (!embedded) ADD_FAILURE() << "the tray host never showed an icon of " << className;
    return icon;
}

RigDisplay::WindowInfo RigDisplay::windowAt(int x, int y, int pid) const {
    const auto contains = [x, y](const WindowInfo& info) {
        return info.shown && x >= info.x && y >= info.y && x < info.x + info.width && y < info.y + info.height;
    };
    // The root's children come bottom first: the first from the top that holds the point is what a
    // press there reaches.
    const std::vector<xcb_window_t> stacked = children(x_, root_);
    for (auto top = stacked.rbegin(); top != stacked.rend(); ++top) {
        const WindowInfo frame = describe(*top);
        if (!contains(frame)) continue;
        if (frame.pid == pid) return frame;
        for (const WindowInfo& inside : windows(*top)) {
            if (inside.pid == pid && contains(inside)) return inside;
        }
        // The topmost window over the point belongs to someone else. A window of the process
        // further down does not count, because a press would not reach it.
        return {};
    }
    return {};
}

// Two reads 50 ms apart must agree on window, position and size, so a window still being moved or
// resized is not ready.
bool RigDisplay::readyAt(int x, int y, int pid) const {
    const WindowInfo first = windowAt(x, y, pid);
    if (first.id == noWindow) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const WindowInfo second = windowAt(x, y, pid);
    return second.id == first.id && second.x == first.x && second.y == first.y && second.width == first.width &&
           second.height == first.height;
}

// The position comes from the root's reply. The pid is that of the deepest window that has one, so
// an inner window without a pid counts as its nearest ancestor's. The depth limit bounds the walk
// if windows change meanwhile.
RigDisplay::Pointer RigDisplay::pointer() const {
    Pointer found;
    xcb_window_t at = root_;
    // Down through the windows that hold the pointer, as the server finds where a press goes.
    for (int depth = 0; depth < 32 && at != XCB_NONE; ++depth) {
        XcbReply reply{xcb_query_pointer_reply(x_, xcb_query_pointer(x_, at), nullptr)};
        if (!reply) break;
        if (depth == 0) {
            found.x = reply->root_x;
            found.y = reply->root_y;
        }
        const int pid = describe(at).pid;
        if (pid > 0) found.pid = pid;
        at = reply->child;
    }
    return found;
}

// The arguments go to the shell as they are, so a caller must quote free text itself, as type()
// does.
bool RigDisplay::xdotool(const std::string& arguments) const {
    const auto result = runCommand("DISPLAY=" + shellQuote(display_) + " xdotool " + arguments + " 2>&1");
    EXPECT_EQ(result.status, 0) << "xdotool " << arguments << ": " << result.output;
    return result.status == 0;
}

bool RigDisplay::click(int x, int y, int pid, int button, const std::function<int()>& received) const {
    const std::string to = std::to_string(x) + " " + std::to_string(y);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!waitUntil([&] { return readyAt(x, y, pid); })) {
            ADD_FAILURE() << "no window of process " << pid << " ever lay still at " << to << "; there: \""
                          << windowAt(x, y, 0).title << "\"";
            return false;
        }
        // The pointer comes to the spot from a pixel beside it, as a hand brings it: a window mapped
        // under a pointer that never moves may not take a press there for its own.
        if (!xdotool("mousemove " + std::to_string(x + 1) + " " + std::to_string(y) + " mousemove " + to)) return false;
        if (!waitUntil([&] {
                const Pointer now = pointer();
                return now.x == x && now.y == y && now.pid == pid;
            })) {
            ADD_FAILURE() << "the pointer never rested on process " << pid << "'s window at " << to;
            return false;
        }
        // Taken before the press, so that a press handled quickly still counts as a rise. Without
        // a counter, success means only that xdotool succeeded.
        const int before = received ? received() : 0;
        if (!xdotool("click " + std::to_string(button))) return false;
        if (!received || waitUntil([&] { return received() > before; })) return true;
        const Pointer after = pointer();
        // The pointer still rests on the right process, so the press went there and was ignored.
        // Pressing again could hide that or act twice; only a press that landed elsewhere is
        // repeated.
        if (after.pid == pid && after.x == x && after.y == y) {
            ADD_FAILURE() << "process " << pid << " never received the press at " << to
                          << " although its window lay there";
            return false;
        }
        noteSecondAction("clicked " + to + " again: the press went to a window of process " + std::to_string(after.pid));
    }
    ADD_FAILURE() << "process " << pid << " received neither press at " << to;
    return false;
}

bool RigDisplay::sendKeys(const std::string& command, int pid, const std::function<int()>& received,
                          bool inMenu) const {
    const auto focusedIn = [&] {
        for (Window at = focus(); at > pointerRoot; at = parent(x_, at)) {
            if (describe(at).pid == pid) return at;
        }
        return Window(noWindow);
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The same window holds the focus in two reads a short interval apart: a window that has
        // just been activated may still hand it on.
        Window focused = noWindow;
        // With inMenu the focus is not consulted: focused stays noWindow and the keys are sent at
        // once. Otherwise a window of the process must hold the focus in both reads.
        const bool steady = inMenu || waitUntil([&] {
            focused = focusedIn();
            if (focused == noWindow) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return focusedIn() == focused;
        });
        if (!steady) {
            ADD_FAILURE() << "no window of process " << pid << " kept the focus for " << command << ": "
                          << describeFocus();
            return false;
        }
        const int before = received ? received() : 0;
        if (!xdotool(command)) return false;
        if (!received || waitUntil([&] { return received() > before; })) return true;
        // If the same window still has the focus, the keys went to it, and sending them again
        // could enter them twice. In a menu there is no second try at all.
        if (inMenu || focusedIn() == focused) {
            ADD_FAILURE() << "process " << pid << " never received " << command
                          << (inMenu ? " in its open menu" : " although it had the focus");
            return false;
        }
        noteSecondAction("sent " + command + " again: the focus left process " + std::to_string(pid) + "'s window");
    }
    ADD_FAILURE() << "process " << pid << " received neither " << command;
    return false;
}

bool RigDisplay::key(const std::string& keys, int pid, const std::function<int()>& received, bool inMenu) const {
    return sendKeys("key " + keys, pid, received, inMenu);
}

// Quoting keeps spaces and quotes in the text whole through the shell. True means the counter rose
// at least once, not that every character was counted.
bool RigDisplay::type(const std::string& text, int pid, const std::function<int()>& received) const {
    return sendKeys("type --delay 20 " + shellQuote(text), pid, received, false);
}

}  // namespace tovik::test
