// The tovik program on desktops that lack what it leans on, each made on the private desktop of
// tools/rig/app-rig: no tray host at all, a panel that shows tray icons over D-Bus only (the rig's
// fake watcher) and draws the item's menu itself (read as such a panel does by
// tools/rig/dbusmenu-reader), a desktop portal that binds no shortcut or never answers (the rig's
// fake portal), a language model whose server starts after Tovik, and the desktop's own shortcut
// handing an action to a Tovik that asks a question or is busy.
#include "tests/support/AppRig.h"
#include "tests/support/HttpRig.h"
#include "tests/support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tovik {
namespace {

namespace fs = std::filesystem;
using test::runCommand;
using test::shellQuote;

class HostDesktop : public testing::Test {
protected:
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        for (const pid_t helper : helpers) {
            ::kill(helper, SIGTERM);
            ::waitpid(helper, nullptr, 0);
        }
        test::stopAppRig(dir.path());
    }

    // The private desktop, its tray host "trayer" (an XEmbed tray) or "none"; `welcomed`: a home
    // whose welcome was seen before.
    void startDesktop(const std::string& tray = "trayer", bool welcomed = true) {
        // Each desktop afresh: a home that was never told anything, helpers' logs that are empty.
        fs::remove_all(dir / "home");
        for (const char* log : {"fake-watcher.log", "fake-portal.log"}) fs::remove(dir / log);
        ASSERT_EQ(runCommand("TOVIK_RIG_TRAY=" + tray + " " + shellQuote(test::appRig().string()) + " start " +
                             shellQuote(dir.path().string()) + " >/dev/null")
                      .status,
                  0);
        home = dir / "home";
        // An earlier run's bookkeeping: no welcome, which would open the window by itself.
        if (welcomed) test::writeFileInNewFolders(home / ".config" / "Tovik" / "com.harloven.tovik.json", R"({"onboardingVersion": 1})");
    }

    std::string inDesktop(const std::string& command) const { return test::inAppRig(dir.path(), command); }

    // One of the rig's stand-ins (fake-portal, fake-watcher) on the desktop's bus, until the test ends.
    void startHelper(const std::string& name, const std::string& arguments = "") {
        const auto script = test::sourceDir() / "tools" / "rig" / name;
        const auto line = inDesktop("exec " + shellQuote(script.string()) + " \"$DBUS_SESSION_BUS_ADDRESS\" " +
                                    shellQuote((dir / (name + ".log")).string()) + " " + arguments);
        const char* argv[] = {"sh", "-c", line.c_str(), nullptr};
        pid_t child = -1;
        ASSERT_EQ(posix_spawn(&child, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
        helpers.push_back(child);
    }
    // Waits until a name is owned on the desktop's bus.
    bool busNameOwned(const std::string& name) const {
        return test::waitUntil([&] {
            return runCommand(inDesktop("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                        "org.freedesktop.DBus.NameHasOwner string:" + name))
                       .output.find("boolean true") != std::string::npos;
        });
    }

    // Starts the test build in the desktop's environment with the state hook on and the extra
    // settings ("NAME=value").
    void start(const std::vector<std::string>& extra = {}) {
        fs::create_directories(dir / "resources");
        fs::remove(stateFile());
        pid = test::startInRig(dir.path(), dir / "app.log", {"TOVIK_TEST_STATE=" + stateFile().string(), "TOVIK_RESOURCES=" + (dir / "resources").string()}, extra);
        ASSERT_GT(pid, 0);
    }

    fs::path stateFile() const { return dir / "state.json"; }

    nlohmann::json waitForState(const std::function<bool(const nlohmann::json&)>& ready) const {
        return test::waitForStateFile(stateFile(), ready, dir / "app.log");
    }
    nlohmann::json waitForLaunch() const {
        return waitForState([](const nlohmann::json& state) { return state.value("launchTaskFinished", false); });
    }

    // Ends the program with SIGTERM; answers its exit status (-1 when it never ends).
    int stop() {
        ::kill(pid, SIGTERM);
        int status = 0;
        if (!test::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) return -1;
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    // A picture of the whole screen, kept in the build folder for a person to look at.
    void screenshot(const std::string& name) const {
        const fs::path folder = test::buildDir() / "screenshots" / "desktops";
        fs::create_directories(folder);
        EXPECT_EQ(runCommand(inDesktop("import -window root " + shellQuote((folder / (name + ".png")).string()))).status, 0);
    }

    static bool windowShown(const nlohmann::json& state) {
        return state["window"].is_object() && state["window"]["visible"] == true;
    }

    test::TempDir dir;
    fs::path home;
    pid_t pid = -1;
    std::vector<pid_t> helpers;
};

const auto loginItem = "TOVIK_LOGIN_ITEM=1";

TEST_F(HostDesktop, WithoutATrayHostTheLoginItemOpensTheWindowAndTheNoticeComesOnce) {
    startDesktop("none");
    // The notice as a person meets it, in front of the window: looked at, then acknowledged.
    start({loginItem});
    const auto first = waitForState([](const nlohmann::json& state) {
        return state.value("launchTaskFinished", false) && windowShown(state) && !state["alerts"].empty();
    });
    EXPECT_EQ(first["tray"]["systemTrayAvailable"], false);
    EXPECT_EQ(first["alerts"], nlohmann::json::array({"Geen systeemvak gevonden"}));
    const test::RigDisplay display(dir.path());
    // The box, smaller than the window it stands in front of, with the focus.
    const auto box = display.waitForWindow(
        [this](const test::RigDisplay::WindowInfo& window) { return window.pid == pid && window.height < 450; }, "the notice");
    ASSERT_TRUE(display.waitForFocus(box.id));
    screenshot("no-tray-notice");
    display.key("Return", pid);

    // Closed, the window comes back when Tovik is started again: the second launch hands over. The
    // close goes to the window once the focus has left the notice for it.
    const auto window = display.waitForWindow(
        [this, &box](const test::RigDisplay::WindowInfo& shown) {
            return shown.pid == pid && shown.id != box.id && shown.height >= 450;
        },
        "the main window");
    ASSERT_TRUE(display.waitForFocus(window.id)) << display.describeFocus();
    EXPECT_EQ(runCommand(inDesktop("xdotool key alt+F4")).status, 0);
    waitForState([](const nlohmann::json& state) { return !windowShown(state); });
    EXPECT_EQ(::kill(pid, 0), 0) << "the process stays";
    EXPECT_EQ(runCommand(inDesktop(shellQuote(test::tovikTestProgram().string()) + " 2>&1")).status, 0);
    const auto back = waitForState([](const nlohmann::json& state) { return windowShown(state) && state["reopens"] == 1; });
    EXPECT_EQ(back["alerts"], nlohmann::json::array({"Geen systeemvak gevonden"})) << "not told again in this run";
    EXPECT_EQ(stop(), 0);

    // The next login: the window again, the notice not.
    start({loginItem, "TOVIK_TEST_ALERT_ANSWERS=0"});
    const auto second = waitForState([](const nlohmann::json& state) {
        return state.value("launchTaskFinished", false) && windowShown(state);
    });
    EXPECT_EQ(second["alerts"], nlohmann::json::array());
    EXPECT_EQ(stop(), 0);
}

// A first launch on an English desktop without a tray: the notice in front of the welcome, which
// says where Tovik is now, in the light and dark looks and at twice the scale.
TEST_F(HostDesktop, WithoutATrayHostTheWelcomeSaysTovikIsInItsWindow) {
    const std::vector<std::string> english = {"LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8", "LANGUAGE=en"};
    const std::vector<std::pair<std::string, std::vector<std::string>>> looks = {
        {"light", {}}, {"dark", {"QT_QPA_PLATFORMTHEME=gtk3", "GTK_THEME=Adwaita:dark"}}, {"scale2", {"QT_SCALE_FACTOR=2"}}};
    for (const auto& [look, settings] : looks) {
        SCOPED_TRACE(look);
        startDesktop("none", false);
        std::vector<std::string> extra = english;
        extra.insert(extra.end(), settings.begin(), settings.end());
        start(extra);
        const auto told = waitForState([](const nlohmann::json& state) {
            return state.value("launchTaskFinished", false) && windowShown(state) && !state["alerts"].empty() &&
                   state["window"]["welcome"].is_object();
        });
        EXPECT_EQ(told["alerts"], nlohmann::json::array({"No system tray found"}));
        EXPECT_EQ(told["window"]["welcome"]["step"], 1);
        EXPECT_EQ(told["window"]["welcome"]["where"],
                  "Tovik is in this window: this desktop has no system tray. Start Tovik again to bring it back.");
        const test::RigDisplay display(dir.path());
        // The notice: the smaller of the program's two windows, at any scale.
        const auto box = display.waitForWindow(
            [this, &display](const test::RigDisplay::WindowInfo& window) {
                if (window.pid != pid || !window.shown) return false;
                for (const auto& other : display.windows())
                    if (other.pid == pid && other.shown && other.height > window.height) return true;
                return false;
            },
            "the notice");
        ASSERT_TRUE(display.waitForFocus(box.id));
        screenshot("no-tray-welcome-notice-" + look);
        // The notice acknowledged, the welcome is in front, saying the same.
        EXPECT_EQ(runCommand(inDesktop("xdotool key Return")).status, 0);
        const auto window = display.waitForWindow(
            [this, &box](const test::RigDisplay::WindowInfo& shown) { return shown.pid == pid && shown.id != box.id; },
            "the welcome");
        ASSERT_TRUE(display.waitForFocus(window.id)) << display.describeFocus();
        screenshot("no-tray-welcome-" + look);
        EXPECT_EQ(stop(), 0);
        TearDown();
    }

    // With a tray host the welcome points at the icon.
    startDesktop("trayer", false);
    start(english);
    const auto tray = waitForState([](const nlohmann::json& state) {
        return state.value("launchTaskFinished", false) && state["window"].is_object() &&
               state["window"]["welcome"].is_object();
    });
    EXPECT_EQ(tray["window"]["welcome"]["where"], "Tovik is in the system tray: the cassette icon.");
    EXPECT_EQ(tray["alerts"], nlohmann::json::array());
    EXPECT_EQ(stop(), 0);
}

TEST_F(HostDesktop, WithATrayHostTheLoginItemStaysInTheTray) {
    const struct {
        const char* name;
        const char* tray;
        bool watcher;
    } hosts[] = {{"XEmbed tray", "trayer", false}, {"StatusNotifierItem host", "none", true}};
    for (const auto& host : hosts) {
        SCOPED_TRACE(host.name);
        startDesktop(host.tray);
        if (host.watcher) {
            startHelper("fake-watcher");
            ASSERT_TRUE(busNameOwned("org.kde.StatusNotifierWatcher"));
        }
        start({loginItem, "TOVIK_TEST_ALERT_ANSWERS=0"});
        const auto state = waitForLaunch();
        EXPECT_EQ(state["tray"]["systemTrayAvailable"], true);
        EXPECT_EQ(state["tray"]["visible"], true);
        EXPECT_FALSE(windowShown(state));
        EXPECT_EQ(state["alerts"], nlohmann::json::array());
        EXPECT_EQ(state["tray"]["statusNotifierItem"], host.watcher);
        if (host.watcher) {
            // The icon reached the panel over D-Bus, as an item the panel can read.
            EXPECT_TRUE(test::waitUntil([&] { return test::readFile(dir / "fake-watcher.log").find("item ") == 0; }))
                << test::readFile(dir / "fake-watcher.log");
            std::string service = test::readFile(dir / "fake-watcher.log").substr(5);
            service = service.substr(0, service.find('\n'));
            const auto property = [&](const std::string& name) {
                return runCommand(inDesktop("dbus-send --session --print-reply --dest=" + service +
                                            " /StatusNotifierItem org.freedesktop.DBus.Properties.Get "
                                            "string:org.kde.StatusNotifierItem string:" + name))
                    .output;
            };
            EXPECT_NE(property("Id").find("\"tovik\""), std::string::npos) << property("Id");
            EXPECT_NE(property("IconPixmap").find("array of bytes"), std::string::npos) << "the drawn picture";
            // A host that asks the item to draw its menu (Activate) says where the icon is: the
            // X-drawn menu opens there, not at the pointer.
            runCommand(inDesktop("xdotool mousemove 20 700"));
            ASSERT_EQ(runCommand(inDesktop("dbus-send --session --print-reply --dest=org.kde.StatusNotifierWatcher "
                                           "/StatusNotifierWatcher org.kde.FakeHost.Activate int32:900 int32:30"))
                          .status,
                      0);
            const auto open = waitForState([](const nlohmann::json& s) { return s["menuOpen"] == true; });
            EXPECT_EQ(open["tray"]["menuOpenedAt"], nlohmann::json::array({900, 30}));
            const test::RigDisplay display(dir.path());
            const auto menu = display.waitForWindow(
                [this](const test::RigDisplay::WindowInfo& window) { return window.pid == pid && window.height > 300; },
                "the tray menu");
            EXPECT_NEAR(menu.x, 900, 40);
            EXPECT_NEAR(menu.y, 30, 40);
            screenshot("tray-menu-at-the-hosts-point");
            runCommand(inDesktop("xdotool key Escape"));
        }
        EXPECT_EQ(stop(), 0);
        TearDown();
        helpers.clear();
    }
}

// The item's bus name, once it has registered with the rig's fake watcher.
std::string registeredItem(const fs::path& log) {
    if (!test::waitUntil([&] { return test::readFile(log).find("item ") == 0; })) return {};
    std::string service = test::readFile(log).substr(5);
    return service.substr(0, service.find('\n'));
}

// A row's keys as the menu's protocol names them: "Ctrl+Alt+Super+R" is Control, Alt, Super, R.
nlohmann::json shortcutOf(const std::string& keys) {
    nlohmann::json combination = nlohmann::json::array();
    std::stringstream parts(keys);
    for (std::string part; std::getline(parts, part, '+');) combination.push_back(part == "Ctrl" ? "Control" : part);
    return nlohmann::json::array({combination});
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(' ');
    return first == std::string::npos ? std::string() : text.substr(first);
}

// The rows of a menu read over D-Bus whose label, without its indentation, is `label`.
std::vector<nlohmann::json> rowsLabelled(const nlohmann::json& rows, const std::string& label) {
    std::vector<nlohmann::json> found;
    for (const auto& row : rows) {
        if (trimmed(row.value("label", "")) == label && row.value("visible", true)) found.push_back(row);
    }
    return found;
}

// A panel that draws the item's menu itself reads every row of the status menu over D-Bus, and the
// rows it chooses do what they do in the X-drawn menu.
TEST_F(HostDesktop, OnAStatusNotifierHostThePanelReadsTheMenuOverDBusAndChoosesItsRows) {
    startDesktop("none");
    startHelper("fake-watcher");
    ASSERT_TRUE(busNameOwned("org.kde.StatusNotifierWatcher"));
    // The recording notice accepted when it comes.
    start({loginItem, "TOVIK_TEST_ALERT_ANSWERS=0"});
    const auto launched = waitForLaunch();
    const std::string service = registeredItem(dir / "fake-watcher.log");
    ASSERT_FALSE(service.empty()) << test::readFile(dir / "fake-watcher.log");
    const auto reader = [&](const std::string& arguments) {
        const auto script = test::sourceDir() / "tools" / "rig" / "dbusmenu-reader";
        const auto result = runCommand(inDesktop("timeout 30 " + shellQuote(script.string()) +
                                                 " \"$DBUS_SESSION_BUS_ADDRESS\" " + service + " " + arguments));
        EXPECT_EQ(result.status, 0) << result.output;
        const auto json = nlohmann::json::parse(result.output, nullptr, false);
        return json.is_discarded() ? nlohmann::json::object() : json;
    };

    const auto menu = reader("read");
    EXPECT_EQ(menu["itemIsMenu"], true);
    EXPECT_EQ(menu["menu"], "/MenuBar");
    const auto& rows = menu["rows"];
    ASSERT_TRUE(rows.is_array()) << menu.dump();
    // Every row the menu shows, with its enabled state and its keys, and each subtitle as a
    // disabled line of its own; the separators between them.
    int shown = 0;
    for (const auto& row : launched["menu"]) {
        if (row.value("separator", false) || !row["visible"].get<bool>()) continue;
        SCOPED_TRACE(row.dump());
        const auto read = rowsLabelled(rows, row["title"]);
        ASSERT_EQ(read.size(), 1u) << rows.dump();
        EXPECT_EQ(read[0]["enabled"], row["enabled"]);
        if (row["keys"] != "") {
            EXPECT_EQ(read[0]["shortcut"], shortcutOf(row["keys"]));
        } else {
            EXPECT_FALSE(read[0].contains("shortcut"));
        }
        if (row["subtitle"].is_string()) {
            const auto subtitle = rowsLabelled(rows, row["subtitle"]);
            ASSERT_EQ(subtitle.size(), 1u) << rows.dump();
            EXPECT_EQ(subtitle[0]["enabled"], false);
        }
        ++shown;
    }
    EXPECT_GT(shown, 10);
    int separators = 0;
    for (const auto& row : rows) separators += row.value("type", "") == "separator" && row.value("visible", true);
    EXPECT_EQ(separators, 3);
    EXPECT_EQ(rowsLabelled(rows, "Start opname")[0]["shortcut"], nlohmann::json::parse(R"([["Control","Alt","Super","R"]])"));
    // The submenus, filled as they open: the microphones with a check mark on the one in use.
    const auto microphones = rowsLabelled(rows, "Microfoon");
    ASSERT_EQ(microphones.size(), 1u);
    EXPECT_EQ(microphones[0]["children-display"], "submenu");
    ASSERT_TRUE(microphones[0]["children"].is_array()) << microphones[0].dump();
    int checked = 0;
    for (const auto& choice : microphones[0]["children"]) {
        if (choice.contains("toggle-type")) {
            EXPECT_EQ(choice["toggle-type"], "checkmark");
        }
        checked += choice.value("toggle-state", 0);
    }
    EXPECT_EQ(checked, 1) << microphones[0].dump();
    const auto recent = rowsLabelled(rows, "Recente opnames");
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_FALSE(rowsLabelled(recent[0]["children"], "Nog geen transcripten").empty()) << recent[0].dump();
    EXPECT_EQ(launched["menuOpen"], false) << "the panel draws the menu, not Tovik";

    // "Open Tovik" opens the window.
    EXPECT_EQ(reader("click 'Open Tovik'")["label"], "Open Tovik");
    waitForState(windowShown);

    // "Start opname" starts a recording; the menu then says "Stop opname", and its clock row
    // counts the seconds while the menu stays open.
    reader("click 'Start opname'");
    waitForState([](const nlohmann::json& state) { return state["activity"]["isRecording"] == true; });
    const auto open = reader("watch 3");
    ASSERT_TRUE(open["rows"].is_array()) << open.dump();
    EXPECT_EQ(trimmed(open["rows"][0]["label"]), "Stop opname");
    const auto& clock = open["rows"][1];
    EXPECT_EQ(clock["visible"], true);
    std::set<std::string> ticks = {trimmed(clock["label"])};
    for (const auto& update : open["updates"]) {
        if (update["id"] == clock["id"] && update["properties"].contains("label")) ticks.insert(trimmed(update["properties"]["label"]));
    }
    EXPECT_GE(ticks.size(), 3u) << open.dump();
    for (const auto& tick : ticks) EXPECT_EQ(tick.size(), 5u) << tick << ": mm:ss";
    EXPECT_TRUE(open["layouts"].empty()) << "the rows stay; only what they say changes";

    reader("click 'Stop opname'");
    waitForState([](const nlohmann::json& state) { return state["activity"]["isRecording"] == false; });
    EXPECT_EQ(stop(), 0);
}

// `tovik --action record`, as a desktop's own shortcut runs it, against a Tovik that answers it with
// the first recording's notice: the command ends at once, the notice comes once. A Tovik that is
// busy (stopped here) gets the action once, when it answers.
TEST_F(HostDesktop, AHandedOverActionIsAnsweredAtOnceAndAskedForOnce) {
    startDesktop();
    start();
    waitForLaunch();
    const auto program = shellQuote(test::tovikTestProgram().string());
    // Every hand-over the session bus carries, as the running Tovik receives them.
    const fs::path calls = dir / "action-calls.log";
    const auto monitor = runCommand(inDesktop(
        "dbus-monitor --session \"type='method_call',interface='com.harloven.tovik.Application',member='Action'\" >" +
        shellQuote(calls.string()) + " 2>&1 & echo $!"));
    const int monitorPid = std::atoi(monitor.output.c_str());
    ASSERT_GT(monitorPid, 0);
    ASSERT_TRUE(test::waitUntil([&] { return fs::exists(calls) && fs::file_size(calls) > 0; })) << "no monitor";
    const auto handOvers = [&] {
        const std::string log = test::readFile(calls);
        size_t count = 0;
        for (size_t at = log.find("member=Action"); at != std::string::npos; at = log.find("member=Action", at + 1)) ++count;
        return count;
    };
    const auto asked = [](const nlohmann::json& state) { return state["alerts"].size(); };
    const auto noticeShows = [](const nlohmann::json& state) {
        return state["messageBoxes"].is_array() && !state["messageBoxes"].empty();
    };

    // The command ends while the notice it brought is still open: it was answered before the
    // notice, not after it, and it asked once.
    const auto handed = runCommand(inDesktop(program + " --action record 2>&1"));
    EXPECT_EQ(handed.status, 0) << handed.output;
    auto state = waitForState([&](const nlohmann::json& state) { return asked(state) == 1 && noticeShows(state); });
    EXPECT_EQ(state["alerts"], nlohmann::json::array({"Vertel het als je opneemt"}));
    EXPECT_EQ(handOvers(), 1u);
    const test::RigDisplay display(dir.path());
    // The notice: of the program's windows the one wider than its tray icon.
    const auto notice = display.waitForWindow(
        [this](const test::RigDisplay::WindowInfo& window) {
            return window.pid == pid && window.width > 100 && window.height < 450;
        },
        "the notice");
    ASSERT_TRUE(display.waitForFocus(notice.id));
    screenshot("handed-over-record-notice");
    display.key("Escape", pid);
    state = waitForState([](const nlohmann::json& state) { return state["activity"]["isRecording"] == false; });
    EXPECT_EQ(asked(state), 1u) << "one press, one notice: " << state["alerts"].dump();

    // Busy: the command waits for its one answer while the running Tovik does not answer.
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    auto later = std::async(std::launch::async, [&] { return runCommand(inDesktop(program + " --action record 2>&1")); });
    const bool sent = test::waitUntil([&] { return handOvers() == 2; });
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_TRUE(sent) << "the second hand-over never reached the bus";
    const auto answered = later.get();
    EXPECT_EQ(answered.status, 0) << answered.output;
    state = waitForState([&](const nlohmann::json& state) { return asked(state) == 2; });
    EXPECT_EQ(handOvers(), 2u) << "asked once more, not again";
    // Accepted, the notice lets the recording start; the next press stops it.
    const auto again = display.waitForWindow(
        [&](const test::RigDisplay::WindowInfo& window) {
            return window.pid == pid && window.width > 100 && window.height < 450 && window.id != notice.id;
        },
        "the notice again");
    ASSERT_TRUE(display.waitForFocus(again.id));
    display.key("Return", pid);
    waitForState([](const nlohmann::json& state) { return state["activity"]["isRecording"] == true; });
    const auto stopped = runCommand(inDesktop(program + " --action record 2>&1"));
    EXPECT_EQ(stopped.status, 0) << stopped.output;
    waitForState([](const nlohmann::json& state) { return state["activity"]["isRecording"] == false; });
    EXPECT_EQ(handOvers(), 3u);
    ::kill(monitorPid, SIGTERM);
    EXPECT_EQ(stop(), 0);
}

// The portal's answers that leave no key bound, each met on a Wayland session.
TEST_F(HostDesktop, APortalThatBindsNothingOrNeverAnswersGivesTheAdviceOncePerDesktop) {
    const struct {
        const char* mode;
        const char* says;
    } portals[] = {
        {"binds-none", "an empty list for every shortcut asked"},
        {"mute-bind", "no answer to the bind"},
        {"mute-session", "no answer to the session"},
    };
    for (const auto& portal : portals) {
        SCOPED_TRACE(portal.says);
        startDesktop();
        startHelper("fake-portal", portal.mode);
        ASSERT_TRUE(busNameOwned("org.freedesktop.portal.Desktop"));
        const std::vector<std::string> wayland = {"XDG_SESSION_TYPE=wayland", "XDG_CURRENT_DESKTOP=KDE",
                                                  "TOVIK_TEST_PORTAL_DEADLINE_MS=1500", "TOVIK_TEST_ALERT_ANSWERS=0"};
        const auto advised = [](const nlohmann::json& state) {
            return state.value("launchTaskFinished", false) && state["hotKeys"].value("portal", "") == "unavailable";
        };
        start(wayland);
        const auto first = waitForState(advised);
        EXPECT_EQ(first["alerts"], nlohmann::json::array({"Sneltoets niet beschikbaar"}));
        EXPECT_NE(first["hotKeys"]["portalMessage"].get<std::string>().find("tovik --action record"), std::string::npos);
        EXPECT_FALSE(first["hotKeys"].contains("portalTriggers"));
        // The tray keeps the advice in a line of its own, and shows the X combination.
        const auto line = test::trayRow(first, "Sneltoetsen werken niet in elk venster");
        ASSERT_TRUE(line.is_object());
        EXPECT_EQ(line["visible"], true);
        EXPECT_EQ(first["menu"][0]["keys"], "Ctrl+Alt+Super+R");
        if (portal.mode == portals[0].mode) {
            // The line as a person sees it in the tray's menu.
            const test::RigDisplay display(dir.path());
            const auto [x, y] = display.waitForTrayIcon("Tovik").centre();
            display.click(x, y, pid, 1);
            waitForState([](const nlohmann::json& s) { return s["menuOpen"] == true; });
            screenshot("tray-menu-hot-key-advice");
            display.key("Escape", pid, {}, true);
        }
        EXPECT_EQ(stop(), 0);

        // The second launch on the same desktop: the advice stays in the tray, the alert does not come.
        start(wayland);
        const auto second = waitForState(advised);
        EXPECT_EQ(second["alerts"], nlohmann::json::array());
        EXPECT_EQ(test::trayRow(second, "Sneltoetsen werken niet in elk venster")["visible"], true);
        EXPECT_EQ(stop(), 0);
        TearDown();
        helpers.clear();
    }
}


TEST_F(HostDesktop, ALanguageModelStartedAfterTovikIsFoundAndSamenvattenAppears) {
    startDesktop();
    const int port = test::unusedLoopbackPort();
    test::writeFileInNewFolders(home / ".config" / "Tovik" / "com.harloven.tovik.shared.json",
                                nlohmann::json{{"llm.endpoint", "http://127.0.0.1:" + std::to_string(port)}}.dump());
    start();
    const auto without = waitForState([](const nlohmann::json& state) {
        return state.value("launchTaskFinished", false) && state.value("summaryProbes", 0) >= 1;
    });
    EXPECT_EQ(test::trayRow(without, "Samenvatten")["visible"], false);
    EXPECT_EQ(without["activity"]["summariesAvailable"], false);

    // The server comes up later, as a login item's usually does; within the half minute of the
    // next question the row is there, without a restart.
    test::HttpRig languageModel(port);
    languageModel.setRoute("/props", {{"body", R"({"default_generation_settings":{"n_ctx":4096}})"}});
    const auto with = waitForState([](const nlohmann::json& state) {
        return state["activity"]["summariesAvailable"] == true;
    });
    EXPECT_EQ(test::trayRow(with, "Samenvatten")["visible"], true);
    EXPECT_GE(with["summaryProbes"].get<int>(), 2);
    EXPECT_EQ(stop(), 0);
}

}  // namespace
}  // namespace tovik
