// The private desktop of tools/rig/app-rig for a test, and the JSON state file that a program
// under test rewrites as it goes (TOVIK_TEST_STATE), read until it shows what a test waits for.
#pragma once

#include "tests/support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <spawn.h>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

struct xcb_connection_t;

namespace tovik::test {

inline std::filesystem::path appRig() { return sourceDir() / "tools" / "rig" / "app-rig"; }

// The tovik program's test build, with the hooks that the settings TOVIK_TEST_* drive.
inline std::filesystem::path tovikTestProgram() { return buildDir() / "app" / "tovik-test"; }

// Starts the desktop with its state in `dir` (its environment in dir/env); true when it came up.
inline bool startAppRig(const std::filesystem::path& dir) {
    return runCommand(shellQuote(appRig().string()) + " start " + shellQuote(dir.string()) + " >/dev/null").status == 0;
}
inline void stopAppRig(const std::filesystem::path& dir) {
    runCommand(shellQuote(appRig().string()) + " stop " + shellQuote(dir.string()));
}
// A shell command line in the desktop's environment, with extra settings before the command.
inline std::string inAppRig(const std::filesystem::path& dir, const std::string& command, const std::string& extra = "") {
    return "set -a; . " + shellQuote((dir / "env").string()) + "; set +a; " + extra + " " + command;
}

// The environment of a program started in the desktop whose state is in `dir`: this process's, the
// desktop's (dir/env), then `settings` and `more` ("NAME=value"), a later one of a name in place
// of an earlier.
inline std::vector<std::string> rigEnvironment(const std::filesystem::path& dir, const std::vector<std::string>& settings,
                                               const std::vector<std::string>& more = {}) {
    std::map<std::string, std::string> byName;
    const auto add = [&](const std::string& entry) {
        const auto equals = entry.find('=');
        if (equals != std::string::npos) byName[entry.substr(0, equals)] = entry.substr(equals + 1);
    };
    for (char** entry = environ; *entry; ++entry) add(*entry);
    std::istringstream lines(readFile(dir / "env"));
    for (std::string line; std::getline(lines, line);) add(line);
    for (const auto& entry : settings) add(entry);
    for (const auto& entry : more) add(entry);
    std::vector<std::string> environment;
    for (const auto& [name, value] : byName) environment.push_back(name + "=" + value);
    return environment;
}
// Starts `program` (by default the test build) in the background under the name "tovik", which X
// gives its windows as their class, in rigEnvironment's environment, its output appended to `log`;
// its process id, or -1 when it could not start.
inline pid_t startInRig(const std::filesystem::path& dir, const std::filesystem::path& log,
                        const std::vector<std::string>& settings, const std::vector<std::string>& more = {},
                        const std::filesystem::path& program = tovikTestProgram()) {
    std::vector<std::string> environment = rigEnvironment(dir, settings, more);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string name = "tovik";
    char* argv[] = {name.data(), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return failed ? -1 : pid;
}

// A port on loopback that nothing listens on now.
inline int unusedLoopbackPort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(socket);
    return ntohs(address.sin_port);
}

// Empty stand-ins for the recogniser's files under a models folder, where the program's start
// checks look for them; enough where the recogniser is a test hook that reads none.
inline void writeRecogniserStandIns(const std::filesystem::path& models) {
    for (const char* name : {"encoder.mlmodelc/model.pt", "mel.mlmodelc/model.pt", "decoder.mlmodelc/model.pt",
                             "meta.json", "vocab.json", "embedding.f16"}) {
        writeFileInNewFolders(models / "sayo" / name);
    }
}

// Polls `ready` every 100 ms until it holds (true) or 90 seconds have passed (false). The deadline
// only ends a test that hangs: on a machine of two cores the desktops of other tests and the
// recogniser's tests run beside this one, and a program's launch once took over thirty seconds there.
inline bool waitUntil(const std::function<bool()>& ready) {
    for (int attempt = 0; attempt < 900; ++attempt) {
        if (ready()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Stops the desktop's window manager, as on a Wayland desktop, where no X window manager runs, and
// returns once it has gone (true) or not after waitUntil's deadline (false): on its way out it
// hands the focus to the window under the pointer. An orphan left unreaped has gone too.
inline bool stopWindowManager(const std::filesystem::path& dir) {
    const int pid = std::atoi(readFile(dir / "openbox.pid").c_str());
    if (pid <= 0 || ::kill(pid, SIGTERM) != 0) return false;
    const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
    return waitUntil([&] {
        std::ifstream in(stat);
        const std::string fields{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const size_t name = fields.rfind(')');
        return fields.empty() || (name != std::string::npos && fields.compare(name, 3, ") Z") == 0);
    });
}

// Waits for a state that passes the check; on failure reports the last state and the program's log.
inline nlohmann::json waitForStateFile(const std::filesystem::path& file,
                                       const std::function<bool(const nlohmann::json&)>& ready,
                                       const std::filesystem::path& log) {
    nlohmann::json state;
    const bool done = waitUntil([&] {
        try {
            state = nlohmann::json::parse(readFile(file));
            return ready(state);
        } catch (const std::exception&) {
            return false;
        }
    });
    if (!done) ADD_FAILURE() << "state never ready: " << state.dump() << "\n" << readFile(log);
    return state;
}

// The private desktop's X server as a test reads it back before it acts. xdotool's keys go to
// whichever window has the focus at the moment the server takes them, and its clicks to whatever
// lies under the pointer; on a loaded machine the window manager maps, places and focuses a window
// long after its program asked, and a dialog may come up after the key meant for it. So a test waits
// here until the window its keys are meant for has the focus, the window it clicks shows where the
// state says, or the tray host has embedded the icon it clicks. Every wait has waitUntil's deadline
// and, past it, fails the test with what the server showed instead.
class RigDisplay {
public:
    using Window = uint32_t;
    // What focus() answers when no window has the focus, or the window under the pointer has it.
    static constexpr Window noWindow = 0;
    static constexpr Window pointerRoot = 1;

    // A client's window as the server has it now.
    struct WindowInfo {
        Window id = noWindow;
        std::string title;      // _NET_WM_NAME, or WM_NAME
        std::string instance;   // WM_CLASS: the instance, then the class
        std::string className;
        int pid = 0;            // _NET_WM_PID; 0 when it has none
        bool shown = false;     // mapped, and every window it lies in too
        int x = 0, y = 0, width = 0, height = 0;  // on the screen
        // The middle of the window on the screen, where xdotool clicks it.
        std::pair<int, int> centre() const { return {x + width / 2, y + height / 2}; }
    };

    // Connects to the X server of the desktop whose environment is in dir/env.
    explicit RigDisplay(const std::filesystem::path& dir);
    ~RigDisplay();
    RigDisplay(const RigDisplay&) = delete;
    RigDisplay& operator=(const RigDisplay&) = delete;

    // The window that has the keyboard focus (or noWindow, pointerRoot).
    Window focus() const;
    // Whether the focus is in the window or in a window inside it.
    bool hasFocus(Window window) const;
    // The clients' windows (those with a WM_CLASS) inside `under` (the whole screen: noWindow).
    std::vector<WindowInfo> windows(Window under = noWindow) const;
    // Which window has the focus, for a failure's message.
    std::string describeFocus() const;
    // Gives the keyboard focus to no window, as a native Wayland window in front leaves it.
    void clearFocus() const;
    // Asks the window manager to bring the window to the front with the focus (as a pager does).
    void activate(Window window) const;

    // Waits for a window that shows and passes the check; `what` names it in a failure.
    WindowInfo waitForWindow(const std::function<bool(const WindowInfo&)>& wanted, const std::string& what) const;
    // Waits for a window with exactly this title to show.
    WindowInfo waitForWindow(const std::string& title) const;
    // Waits for the window to have the focus.
    bool waitForFocus(Window window) const;
    // Waits for a window with exactly this title to show and have the focus.
    WindowInfo waitForFocusedWindow(const std::string& title) const;
    // Waits for a window of the process to have the focus, and answers it.
    WindowInfo waitForFocusIn(int pid) const;
    // Activates the window and waits for it to have the focus.
    bool focusWindow(Window window) const;
    // Takes the focus from every window until it stays away; false if something keeps taking it back.
    bool takeFocusAway() const;
    // Waits until the tray host's panel holds a shown icon window of the class, and answers it.
    WindowInfo waitForTrayIcon(const std::string& className) const;
    // Whether a shown window of the process lies at `onScreen` ({x, y, width, height} in the
    // screen's pixels, as the program's state gives it): a state written before the window manager
    // placed the window has its rows elsewhere. Scaled, the program's own figures are rounded from
    // its units, a pixel or two off the server's.
    bool showsWhereTheStateSays(int pid, const nlohmann::json& onScreen) const {
        if (!onScreen.is_object()) return false;
        const auto near = [](int server, const nlohmann::json& program) {
            return program.is_number() && std::abs(server - program.get<int>()) <= 2;
        };
        for (const WindowInfo& info : windows()) {
            if (info.pid == pid && info.shown && near(info.x, onScreen["x"]) && near(info.y, onScreen["y"]) &&
                near(info.width, onScreen["width"]) && near(info.height, onScreen["height"]))
                return true;
        }
        return false;
    }

    // Acting on a target only once it can take the event, the way a browser test driver acts on a
    // page: a person's click lands on what they see, but a test that acts while the window manager
    // still moves a window, or another window lies over the spot, clicks something else.
    //
    // The shown window of the process that lies topmost at the point, read from the X server's
    // stacking order (a window of the process embedded in another, as a tray icon is, counts);
    // noWindow when another process's window is in front there.
    WindowInfo windowAt(int x, int y, int pid) const;
    // Whether the process's window is topmost at the point and lies in the same place in two reads
    // of the server's geometry a short interval apart.
    bool readyAt(int x, int y, int pid) const;
    // The window under the pointer as the server would deliver a press there (the deepest window
    // that holds the pointer), and where the pointer is.
    struct Pointer {
        int x = 0, y = 0;
        int pid = 0;  // of the deepest window under the pointer with a _NET_WM_PID, or of a window around it
    };
    Pointer pointer() const;
    // Clicks the point with `button` once the process's window there is ready and the pointer is
    // on it. `received` (where the process tells it) counts the presses the process has taken: the
    // click then waits until it grows, and where it never does and the server shows that another
    // window took the spot, clicks again once. False, with the test failed, when the target never
    // became ready or the process never received the press.
    bool click(int x, int y, int pid, int button, const std::function<int()>& received = {}) const;
    // Presses keys (xdotool's words) once the focus is steadily in a window of the process, and,
    // where `received` counts the keys the process has taken, waits until it grows, pressing again
    // once where the focus had gone elsewhere meanwhile. An open menu of the process holds the
    // keyboard without the focus: for it `inMenu` leaves the focus out and only counts.
    bool key(const std::string& keys, int pid, const std::function<int()>& received = {}, bool inMenu = false) const;
    // Types text the same way.
    bool type(const std::string& text, int pid, const std::function<int()>& received = {}) const;
    // Runs xdotool with the arguments on this display; false, with the test failed, when it fails.
    bool xdotool(const std::string& arguments) const;

private:
    bool sendKeys(const std::string& command, int pid, const std::function<int()>& received, bool inMenu) const;
    WindowInfo describe(Window window) const;
    std::string display_;
    Window root_ = noWindow;
    xcb_connection_t* x_ = nullptr;
};

// How many presses or keys (`what`: "presses", "keys") the test build has received, by its state
// file; -1 before it wrote one.
inline int receivedInput(const std::filesystem::path& stateFile, const char* what) {
    try {
        return nlohmann::json::parse(readFile(stateFile))["input"][what].get<int>();
    } catch (const std::exception&) {
        return -1;
    }
}
// Whether the test build's state shows one of its menus open (the tray's, a popup or a submenu),
// which holds the keyboard without the focus.
inline bool menuShows(const std::filesystem::path& stateFile) {
    try {
        const auto state = nlohmann::json::parse(readFile(stateFile));
        return state.value("menuOpen", false) || (state["popup"].is_array() && !state["popup"].empty());
    } catch (const std::exception&) {
        return false;
    }
}

// The row of the tray menu in a state file whose title starts with `prefix`; null when there is none.
inline nlohmann::json trayRow(const nlohmann::json& state, const std::string& prefix) {
    for (const auto& row : state["menu"]) {
        if (row.contains("title") && row["title"].get<std::string>().rfind(prefix, 0) == 0) return row;
    }
    return nullptr;
}

}  // namespace tovik::test
