// Dictation in the tovik program's test build on the private desktop of tools/rig/app-rig: a tone
// or silence in the rig's microphone, the recogniser answering fixed text
// (TOVIK_TEST_DICTATION_TEXT), a line-edit window of our own in front, keys from xdotool.
#include "tests/support/AppRig.h"
#include "tests/support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>

#include <pwd.h>
#include <unistd.h>

namespace tovik {
namespace {

namespace fs = std::filesystem;
using test::runCommand;
using test::shellQuote;

const fs::path lineEditWindow = test::buildDir() / "tests" / "app" / "shell" / "tovik_test_line_edit";
const fs::path shots = test::buildDir() / "screenshots" / "dictation";
// The dictate key as it is out of the box.
const std::string dictateKey = "ctrl+alt+super+d";

class DictationDesktop : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(runCommand(shellQuote(test::appRig().string()) + " start " + shellQuote(dir.path().string()) + " >/dev/null")
                      .status,
                  0);
        display = std::make_unique<test::RigDisplay>(dir.path());
        fs::create_directories(dir / "resources");
        // A later launch that opens no window, so that the window in front keeps the focus.
        test::writeFileInNewFolders(dir / "home" / ".config" / "Tovik" / "com.harloven.tovik.json",
                                    R"({"onboardingVersion": 1})");
        test::writeFileInNewFolders(dir / "home" / ".config" / "Tovik" / "com.harloven.tovik.shared.json",
                                    R"({"showWindowAtLaunch": false})");
    }
    void TearDown() override {
        for (int pid : pids) ::kill(pid, SIGKILL);
        runCommand(shellQuote(test::appRig().string()) + " stop " + shellQuote(dir.path().string()));
    }

    std::string inDesktop(const std::string& command) const {
        return "set -a; . " + shellQuote((dir / "env").string()) + "; set +a; " + command;
    }

    void inBackground(const std::string& command) {
        const auto started = runCommand(inDesktop(command + " >>" + shellQuote((dir / "app.log").string()) +
                                                  " 2>&1 & echo $!"));
        pids.push_back(std::atoi(started.output.c_str()));
    }

    // The recogniser's files as the start check looks for them; the fake recogniser reads none.
    void modelFiles() const { test::writeRecogniserStandIns(dir / "home" / "Music" / "Tovik" / ".models"); }

    void tone() {
        runCommand("sox -n -r 48000 -c 1 " + shellQuote((dir / "tone.wav").string()) + " synth 120 sine 440 vol 0.5");
        inBackground("paplay -d micfeed " + shellQuote((dir / "tone.wav").string()));
    }

    // The line-edit window in front, with the focus.
    void lineEdit() {
        inBackground(shellQuote(lineEditWindow.string()) + " " + shellQuote((dir / "line.json").string()));
        // Brought to the front, as a person would.
        line = display->waitForWindow("Regel").id;
        ASSERT_TRUE(display->focusWindow(line));
        waitFor(dir / "line.json", [](const nlohmann::json& line) { return line.value("focus", false); });
    }
    // Before a key whose paste, or the key itself, is meant for the line edit: the X server's focus,
    // where the keys go. (While a global key is held down its grab takes the focus from the window
    // as Qt sees it, not as the server does.)
    void lineEditHasTheFocus() const { ASSERT_TRUE(display->waitForFocus(line)); }

    void startTovik(const std::vector<std::string>& settings) {
        std::string command = "env TOVIK_TEST_STATE=" + shellQuote((dir / "state.json").string()) +
                              " TOVIK_RESOURCES=" + shellQuote((dir / "resources").string());
        for (const auto& setting : settings) command += " " + shellQuote(setting);
        inBackground(command + " " + shellQuote(test::tovikTestProgram().string()));
    }

    // Waits for a JSON file whose content passes the check.
    nlohmann::json waitFor(const fs::path& file, const std::function<bool(const nlohmann::json&)>& ready) const {
        return test::waitForStateFile(file, ready, dir / "app.log");
    }
    nlohmann::json waitForDictation(const std::function<bool(const nlohmann::json&)>& ready) const {
        return waitFor(dir / "state.json", [&](const nlohmann::json& state) {
            return state.contains("dictation") && ready(state["dictation"]);
        })["dictation"];
    }

    // The desktop's own shortcut starts a dictation (`tovik --action dictate`) while no X window has
    // the focus, and once it has listened a while ends it, with the focus still away; gives the
    // dictation's state once its text went somewhere.
    nlohmann::json dictateWithTheFocusAway() const {
        const auto dictate = [this] {
            const auto handed =
                runCommand(inDesktop(shellQuote(test::tovikTestProgram().string()) + " --action dictate 2>&1"));
            EXPECT_EQ(handed.status, 0) << handed.output;
        };
        EXPECT_TRUE(display->takeFocusAway());
        dictate();
        waitForDictation([](const nlohmann::json& d) {
            return d["state"] == "listening" && d.value("capturedSeconds", 0.0) > 0.5;
        });
        EXPECT_TRUE(display->takeFocusAway());
        dictate();
        return waitForDictation([](const nlohmann::json& d) { return !d["lastPasteOutcome"].is_null(); });
    }

    // Whether the program holds the global key (the state's name: "dictate", "return", "escape").
    static bool holds(const nlohmann::json& state, const std::string& key) {
        return state.contains("hotKeys") && state["hotKeys"].contains(key) &&
               state["hotKeys"][key].value("registered", false);
    }
    // Once the launch has taken the global keys, so that the dictate key reaches the program.
    void waitForTheDictateKey() const {
        waitFor(dir / "state.json", [](const nlohmann::json& state) { return holds(state, "dictate"); });
    }
    // Listening with more than `seconds` of audio taken, and holding Return and Escape, which end it.
    nlohmann::json waitForListening(double seconds) const {
        return waitFor(dir / "state.json", [seconds](const nlohmann::json& state) {
            return state.contains("dictation") && state["dictation"]["state"] == "listening" &&
                   state["dictation"].value("capturedSeconds", 0.0) > seconds && holds(state, "return") &&
                   holds(state, "escape");
        });
    }
    // Ended, and Return and Escape given back to the window in front.
    nlohmann::json waitForIdle() const {
        return waitFor(dir / "state.json", [](const nlohmann::json& state) {
            return state.contains("dictation") && state["dictation"]["state"] == "idle" && !holds(state, "return") &&
                   !holds(state, "escape");
        })["dictation"];
    }

    // A picture of the named window (as xwininfo names it), to be looked at.
    void screenshot(const std::string& window, const std::string& name) const {
        fs::create_directories(shots);
        EXPECT_EQ(runCommand(inDesktop("import -window " + shellQuote(window) + " " +
                                       shellQuote((shots / (name + ".png")).string())))
                      .status,
                  0)
            << name;
    }

    std::string clipboard() const { return runCommand(inDesktop("xclip -o -selection clipboard 2>/dev/null")).output; }
    void xdotool(const std::string& arguments) const {
        EXPECT_EQ(runCommand(inDesktop("xdotool " + arguments)).status, 0) << arguments;
    }

    test::TempDir dir;
    std::unique_ptr<test::RigDisplay> display;
    test::RigDisplay::Window line = test::RigDisplay::noWindow;
    std::vector<int> pids;
};

TEST_F(DictationDesktop, MissingModelsShowDictationNotStarted) {
    startTovik({"TOVIK_TEST_ALERT_ANSWERS=0"});
    waitForTheDictateKey();
    xdotool("key " + dictateKey);
    const auto dictation = waitForDictation([](const nlohmann::json& d) { return !d["lastAlert"].is_null(); });
    EXPECT_EQ(dictation["lastAlert"]["title"], "Dicteren niet gestart");
    // The folder the transcriber reads, in the desktop's fresh home.
    const std::string missing = "De spraakmodellen ontbreken in ~/Music/Tovik/.models. ";
    EXPECT_EQ(dictation["lastAlert"]["text"].get<std::string>().rfind(missing, 0), 0u)
        << dictation.dump();
    EXPECT_EQ(dictation["state"], "idle");
}

TEST_F(DictationDesktop, SilentSourceShowsNothingHeardWithItsDescription) {
    modelFiles();
    startTovik({"TOVIK_TEST_DICTATE=0", "TOVIK_TEST_ALERT_ANSWERS=0", "TOVIK_TEST_DICTATION_TEXT=hallo wereld"});
    waitForListening(2.0);
    xdotool("key Return");
    const auto dictation = waitForDictation([](const nlohmann::json& d) { return !d["lastAlert"].is_null(); });
    EXPECT_EQ(dictation["lastAlert"]["title"], "Niets gehoord");
    EXPECT_NE(dictation["lastAlert"]["text"].get<std::string>().find("“Microphone”"), std::string::npos);
    EXPECT_TRUE(dictation["lastPasteOutcome"].is_null());
}

// The real global key, as a person uses it: held down while speaking (push-to-talk), or pressed
// once and ended by Return or by a second press. Each text ends in a space, so that the next
// dictation continues the sentence.
TEST_F(DictationDesktop, TheDictateKeyPushesToTalkAndTogglesAndEachTextContinuesTheLine) {
    modelFiles();
    tone();
    lineEdit();
    startTovik({"TOVIK_TEST_DICTATION_TEXT=hallo wereld"});
    waitForTheDictateKey();
    const struct {
        const char* way;
        const char* press;  // what starts it
        const char* end;    // what ends it once it has listened a while
    } ways[] = {
        {"push-to-talk", "keydown", "keyup"},
        {"toggle, then Return", "key", "key Return"},
        {"toggle, then the key again", "key", "key"},
    };
    std::string expected;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.way);
        lineEditHasTheFocus();
        xdotool(std::string(way.press) + " " + dictateKey);
        // A short press let go at once keeps listening; a held key listens while it is down.
        const auto listened = waitForListening(1.0);
        EXPECT_EQ(listened["tray"]["icon"], "dictating");
        if (expected.empty()) screenshot("panel", "tray-listening");
        const std::string end = way.end;
        // The text is pasted into whichever window has the focus once the dictation ends.
        lineEditHasTheFocus();
        xdotool(end == "keyup" || end == "key" ? end + " " + dictateKey : end);
        expected += "hallo wereld ";
        const auto line = waitFor(dir / "line.json", [&](const nlohmann::json& l) { return l["text"] == expected; });
        // The keys that ended the dictation went to Tovik, not to the window.
        EXPECT_EQ(line["returns"], 0);
        EXPECT_EQ(clipboard(), "hallo wereld ");
        const auto done = waitForIdle();
        EXPECT_EQ(done["lastPasteOutcome"], "pasted");
    }
    screenshot("Regel", "line-edit-after-paste");
}

// The dictation's alerts as a person meets them: readable, closed by Return and by Escape; one
// picture at twice the scale.
TEST_F(DictationDesktop, TheAlertsShowReadablyAndCloseWithReturnAndEscape) {
    // The program's windows that show (the tray icon's among them).
    const auto shownWindows = [this](int pid) {
        int shown = 0;
        for (const auto& window : display->windows()) shown += window.pid == pid && window.shown;
        return shown;
    };
    const auto waitForWindows = [&](int pid, int count) {
        test::waitUntil([&] { return shownWindows(pid) == count; });
        ASSERT_EQ(shownWindows(pid), count) << test::readFile(dir / "app.log");
    };
    // The alert shows and has the keyboard, so that the key that closes it reaches it.
    const auto waitForAlert = [&](int pid, int count) {
        waitForWindows(pid, count);
        ASSERT_NE(display->waitForFocusIn(pid).id, test::RigDisplay::noWindow);
    };

    // No models: "Dicteren niet gestart", once closed by Return and once by Escape.
    startTovik({});
    waitForTheDictateKey();
    int pid = waitFor(dir / "state.json", [](const nlohmann::json& state) { return state.contains("pid"); })["pid"];
    // The tray icon's window, embedded.
    display->waitForTrayIcon("Tovik");
    const int before = shownWindows(pid);
    for (const std::string closing : {"Return", "Escape"}) {
        SCOPED_TRACE(closing);
        xdotool("key " + dictateKey);
        waitForAlert(pid, before + 1);
        if (closing == "Return") screenshot("root", "alert-not-started");
        xdotool("key " + closing);
        waitForWindows(pid, before);
    }
    ::kill(pid, SIGKILL);
    fs::remove(dir / "state.json");

    // The models there and a silent microphone: "Niets gehoord", at twice the scale.
    modelFiles();
    startTovik({"QT_SCALE_FACTOR=2"});
    waitForTheDictateKey();
    pid = waitFor(dir / "state.json", [](const nlohmann::json& state) { return state.contains("pid"); })["pid"];
    display->waitForTrayIcon("Tovik");
    const int scaled = shownWindows(pid);
    xdotool("key " + dictateKey);
    waitForListening(2.0);
    xdotool("key Return");
    EXPECT_EQ(waitForDictation([](const nlohmann::json& d) { return !d["lastAlert"].is_null(); })["lastAlert"]["title"],
              "Niets gehoord");
    waitForAlert(pid, scaled + 1);
    screenshot("root", "alert-nothing-heard-scale2");
    xdotool("key Return");
    waitForWindows(pid, scaled);
}

TEST_F(DictationDesktop, ReturnPastesTheTextWithASpaceIntoTheWindowInFront) {
    modelFiles();
    tone();
    lineEdit();
    startTovik({"TOVIK_TEST_DICTATE=0", "TOVIK_TEST_DICTATION_TEXT=hallo wereld"});
    waitForListening(0.5);
    lineEditHasTheFocus();
    xdotool("key Return");
    const auto line = waitFor(dir / "line.json", [](const nlohmann::json& l) { return l["text"] == "hallo wereld "; });
    // The Return that ended the dictation went to Tovik, not to the window.
    EXPECT_EQ(line["returns"], 0);
    EXPECT_EQ(clipboard(), "hallo wereld ");
    EXPECT_EQ(waitForDictation([](const nlohmann::json& d) { return !d["lastPasteOutcome"].is_null(); })
                  ["lastPasteOutcome"],
              "pasted");
}

TEST_F(DictationDesktop, EscapeCancelsLeavesTheClipboardAndGivesReturnBack) {
    modelFiles();
    tone();
    lineEdit();
    startTovik({"TOVIK_TEST_DICTATE=0", "TOVIK_TEST_DICTATION_TEXT=hallo wereld"});
    waitForListening(0.5);
    xdotool("key Escape");
    const auto dictation = waitForIdle();
    EXPECT_TRUE(dictation["lastPasteOutcome"].is_null());
    EXPECT_EQ(clipboard(), "");
    lineEditHasTheFocus();
    xdotool("key Return");
    waitFor(dir / "line.json", [](const nlohmann::json& l) { return l["returns"] == 1; });
}

TEST_F(DictationDesktop, WaylandWindowInFrontLeavesTheTextOnTheClipboardWithTheHint) {
    modelFiles();
    tone();
    lineEdit();
    // Without a portal the launch tells that the keys are not available: that alert is answered.
    startTovik({"TOVIK_TEST_ALERT_ANSWERS=0", "TOVIK_TEST_DICTATION_TEXT=hallo wereld", "XDG_SESSION_TYPE=wayland"});
    waitFor(dir / "state.json", [](const nlohmann::json& state) { return state.value("launchTaskFinished", false); });
    // A native Wayland window in front: no X window has the focus. The compositor, not an X window
    // manager, decides the focus then; openbox would hand it back to an X window.
    ASSERT_TRUE(test::stopWindowManager(dir.path()));
    const auto dictation = dictateWithTheFocusAway();
    EXPECT_EQ(dictation["lastPasteOutcome"], "notAllowed");
    EXPECT_EQ(dictation["pasteHint"], true);
    // This session names no Wayland display: nothing reaches its clipboard, and the menu says so.
    EXPECT_EQ(dictation["waylandClipboard"], "unreachable");
    // The hint beside the tray icon, until its three seconds are up.
    const auto hinted = waitFor(dir / "state.json", [](const nlohmann::json& state) {
        return state["dictation"]["pasteHint"] == true && state["tray"]["statusTitle"] == " Ctrl+V";
    });
    EXPECT_EQ(hinted["menu"][1]["title"], "Ctrl+V plakt alleen in X-vensters; installeer wl-clipboard voor de andere");
    const auto gone = waitFor(dir / "state.json", [](const nlohmann::json& state) {
        return state["dictation"]["pasteHint"] == false && state["tray"]["statusTitle"] == "";
    });
    EXPECT_EQ(gone["dictation"]["pasteHint"], false);
    EXPECT_EQ(gone["tray"]["statusTitle"], "");
    EXPECT_EQ(clipboard(), "hallo wereld ");
    EXPECT_EQ(nlohmann::json::parse(test::readFile(dir / "line.json"))["text"], "");
}

// A panel that shows tray icons over D-Bus (the rig's fake watcher, which reads the item's tooltip
// as a host does on each change) has no more room beside the icon than an XEmbed tray: the hint is
// in the item's tooltip and on the menu's clock line, and both lose it after its three seconds.
TEST_F(DictationDesktop, OnAStatusNotifierPanelTheHintIsInTheTooltipAndTheMenuLine) {
    display.reset();
    ASSERT_EQ(runCommand("TOVIK_RIG_TRAY=none " + shellQuote(test::appRig().string()) + " start " +
                         shellQuote(dir.path().string()) + " >/dev/null")
                  .status,
              0);
    display = std::make_unique<test::RigDisplay>(dir.path());
    const fs::path panel = dir / "fake-watcher.log";
    inBackground("exec " + shellQuote((test::sourceDir() / "tools" / "rig" / "fake-watcher").string()) +
                 " \"$DBUS_SESSION_BUS_ADDRESS\" " + shellQuote(panel.string()));
    ASSERT_TRUE(test::waitUntil([&] {
        return runCommand(inDesktop("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                    "org.freedesktop.DBus.NameHasOwner string:org.kde.StatusNotifierWatcher"))
                   .output.find("boolean true") != std::string::npos;
    }));
    modelFiles();
    tone();
    // Without a portal the launch tells that the keys are not available: that alert is answered.
    startTovik({"TOVIK_TEST_ALERT_ANSWERS=0", "TOVIK_TEST_DICTATION_TEXT=hallo wereld", "XDG_SESSION_TYPE=wayland"});
    const auto launched = waitFor(dir / "state.json", [](const nlohmann::json& state) {
        return state.value("launchTaskFinished", false) && state["tray"]["visible"] == true;
    });
    ASSERT_EQ(launched["tray"]["statusNotifierItem"], true);
    ASSERT_TRUE(test::stopWindowManager(dir.path()));
    const auto dictation = dictateWithTheFocusAway();
    EXPECT_EQ(dictation["lastPasteOutcome"], "notAllowed");
    const auto hinted = waitFor(dir / "state.json", [](const nlohmann::json& state) {
        return state["tray"]["statusTitle"] == " Ctrl+V";
    });
    EXPECT_EQ(hinted["menu"][1]["visible"], true);
    EXPECT_EQ(hinted["menu"][1]["title"], "Ctrl+V plakt alleen in X-vensters; installeer wl-clipboard voor de andere");
    // What the panel read: the hint, then the plain name once it has gone.
    const std::string shown = "tooltip Tovik | Tovik Ctrl+V\n";
    EXPECT_TRUE(test::waitUntil([&] {
        const std::string log = test::readFile(panel);
        const size_t hint = log.find(shown);
        return hint != std::string::npos && log.find("tooltip Tovik | Tovik\n", hint + shown.size()) != std::string::npos;
    })) << test::readFile(panel);
    waitFor(dir / "state.json", [](const nlohmann::json& state) {
        return state["tray"]["statusTitle"] == "" && state["menu"][1]["visible"] == false;
    });
}

// A headless Wayland compositor (sway) run as a user that is not root, which sway insists on, with
// its socket in a folder of that user's; the text on its clipboard is read back with wl-paste.
class WaylandCompositor {
public:
    WaylandCompositor() {
        char name[] = "/tmp/tovik-sway-XXXXXX";
        if (!::mkdtemp(name)) return;
        runtime_ = name;
        test::writeFile(runtime_ / "config", "xwayland disable\n");
        const struct passwd* nobody = ::getpwnam("nobody");
        if (!nobody || ::chown(name, nobody->pw_uid, nobody->pw_gid) != 0) return;
        const auto started = runCommand(
            "cd / && env -i PATH=/usr/bin:/bin XDG_RUNTIME_DIR=" + shellQuote(runtime_.string()) +
            " WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman setpriv --reuid=" +
            std::to_string(nobody->pw_uid) + " --regid=" + std::to_string(nobody->pw_gid) +
            " --clear-groups sway -c " + shellQuote((runtime_ / "config").string()) + " >" +
            shellQuote((runtime_ / "sway.log").string()) + " 2>&1 & echo $!");
        pid_ = std::atoi(started.output.c_str());
        test::waitUntil([&] { return fs::exists(socket()); });
    }
    ~WaylandCompositor() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            test::waitUntil([&] { return ::kill(pid_, 0) != 0; });
        }
        std::error_code error;
        if (!runtime_.empty()) fs::remove_all(runtime_, error);
    }
    bool running() const { return pid_ > 0 && fs::exists(socket()); }
    // WAYLAND_DISPLAY as a whole path: the compositor's folder is not the desktop's runtime folder.
    fs::path socket() const { return runtime_ / "wayland-1"; }
    std::string clipboard() const {
        return runCommand("WAYLAND_DISPLAY=" + shellQuote(socket().string()) + " timeout 10 wl-paste --no-newline 2>&1").output;
    }
    std::string log() const { return test::readFile(runtime_ / "sway.log"); }

private:
    fs::path runtime_;
    int pid_ = -1;
};

TEST_F(DictationDesktop, OnAWaylandSessionTheTextAlsoReachesTheWaylandClipboard) {
    WaylandCompositor compositor;
    ASSERT_TRUE(compositor.running()) << compositor.log();
    modelFiles();
    tone();
    startTovik({"TOVIK_TEST_ALERT_ANSWERS=0", "TOVIK_TEST_DICTATION_TEXT=hallo wereld", "XDG_SESSION_TYPE=wayland",
                "WAYLAND_DISPLAY=" + compositor.socket().string()});
    waitFor(dir / "state.json", [](const nlohmann::json& state) { return state.value("launchTaskFinished", false); });
    // A Wayland window in front: no X window has the focus, so no Ctrl+V reaches it.
    ASSERT_TRUE(test::stopWindowManager(dir.path()));
    const auto dictation = dictateWithTheFocusAway();
    EXPECT_EQ(dictation["lastPasteOutcome"], "notAllowed");
    EXPECT_EQ(dictation["waylandClipboard"], "placed");
    // Ctrl+V in a Wayland window pastes what the compositor's clipboard holds.
    EXPECT_TRUE(test::waitUntil([&] { return compositor.clipboard() == "hallo wereld "; })) << compositor.clipboard();
    EXPECT_EQ(clipboard(), "hallo wereld ") << "the X clipboard has it as well";
    const auto hinted = waitFor(dir / "state.json", [](const nlohmann::json& state) {
        return state["tray"]["statusTitle"] == " Ctrl+V";
    });
    EXPECT_EQ(hinted["menu"][1]["title"], "Ctrl+V");
}

TEST_F(DictationDesktop, TimeLimitLeavesTheTextOnTheClipboardOnly) {
    modelFiles();
    tone();
    lineEdit();
    // Long enough for the microphone's stream to start delivering on a loaded machine of two cores,
    // where it once took more than a second: a shorter limit ends before any audio has come.
    startTovik({"TOVIK_TEST_DICTATE=0", "TOVIK_TEST_DICTATION_TEXT=hallo wereld", "TOVIK_TEST_DICTATION_LIMIT_MS=5000"});
    const auto dictation = waitForDictation([](const nlohmann::json& d) { return !d["lastPasteOutcome"].is_null(); });
    EXPECT_EQ(dictation["lastPasteOutcome"], "clipboardOnly");
    EXPECT_EQ(dictation["pasteHint"], false);
    EXPECT_EQ(clipboard(), "hallo wereld ");
    EXPECT_EQ(nlohmann::json::parse(test::readFile(dir / "line.json"))["text"], "");
}

}  // namespace
}  // namespace tovik
