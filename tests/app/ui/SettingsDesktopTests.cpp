// The settings window on the private desktop of tools/rig/app-rig, driven with xdotool as a person
// would: screenshots of every tab (light, dark, one at twice the scale) and of the access tab in its
// three states, kept in build/screenshots/settings; the shortcut recorder grabbing real X hot keys,
// a combination another X client holds, and the window's keys.
#include "app/preferences/Preferences.h"
#include "app/shell/GlobalHotKeys.h"
#include "tests/support/AppRig.h"
#include "tests/support/TestSupport.h"

#include <QCoreApplication>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

#include <sys/wait.h>

namespace tovik {
namespace {

namespace fs = std::filesystem;
using test::runCommand;
using test::shellQuote;

const fs::path settingsHarness = test::buildDir() / "tests" / "app" / "ui" / "tovik-settings-harness";
const fs::path rig = test::sourceDir() / "tools" / "rig" / "app-rig";
const fs::path screenshots = test::buildDir() / "screenshots" / "settings";

class SettingsDesktop : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(runCommand(shellQuote(rig.string()) + " start " + shellQuote(dir.path().string()) + " >/dev/null")
                      .status,
                  0);
        display = std::make_unique<test::RigDisplay>(dir.path());
        config = dir / "home" / ".config" / "Tovik";
        fs::create_directories(config);
        fs::create_directories(screenshots);
    }
    void TearDown() override {
        stop();
        runCommand(shellQuote(rig.string()) + " stop " + shellQuote(dir.path().string()));
    }

    std::string inDesktop(const std::string& command) const {
        return "set -a; . " + shellQuote((dir / "env").string()) + "; set +a; " + command;
    }
    void xdotool(const std::string& arguments) const {
        const auto result = runCommand(inDesktop("xdotool " + arguments + " 2>&1"));
        ASSERT_EQ(result.status, 0) << arguments << ": " << result.output;
    }

    void start(const std::string& arguments, const std::string& environment = "") {
        fs::remove(stateFile());
        const auto started = runCommand(inDesktop(environment + " exec " + shellQuote(settingsHarness.string()) + " " +
                                                  arguments + " --state " + shellQuote(stateFile().string()) +
                                                  " >>" + shellQuote((dir / "harness.log").string()) + " 2>&1 & echo $!"));
        pid = std::stoi(started.output);
        waitForState([](const nlohmann::json& state) { return state["tab"].is_number() && state["active"] == true; });
        // The keys go to the window: the X server has given it the focus.
        ASSERT_NE(display->waitForFocusIn(pid).id, test::RigDisplay::noWindow);
    }
    // Waits for the harness to end by itself; true when it did.
    bool ended() {
        const bool gone =
            test::waitUntil([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid || ::kill(pid, 0) != 0; });
        if (!gone) return false;
        pid = -1;
        return true;
    }
    void stop() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ended();
            pid = -1;
        }
    }

    fs::path stateFile() const { return dir / "state.json"; }
    std::string displayName() const {
        const std::string env = test::readFile(dir / "env");
        const auto at = env.find("DISPLAY=");
        return at == std::string::npos ? "" : env.substr(at + 8, env.find('\n', at) - at - 8);
    }
    nlohmann::json waitForState(const std::function<bool(const nlohmann::json&)>& ready) const {
        return test::waitForStateFile(stateFile(), ready, dir / "harness.log");
    }
    // A click once the harness's window lies still at the point with the pointer on it, and keys
    // once its window keeps the focus (or its open list holds the keyboard).
    void click(const nlohmann::json& point) const {
        display->click(point[0].get<int>(), point[1].get<int>(), pid, 1);
    }
    void key(const std::string& keys) const {
        bool listOpen = false;
        try {
            listOpen = nlohmann::json::parse(test::readFile(stateFile())).value("popupOpen", false);
        } catch (const std::exception&) {
        }
        display->key(keys, pid, {}, listOpen);
    }
    // Clicks a field that opens a list, and waits for the list, which takes the keys.
    void openList(const nlohmann::json& field) const {
        click(field);
        waitForState([](const nlohmann::json& s) { return s.value("popupOpen", false); });
    }
    // The window with its frame, as the desktop shows it.
    void screenshot(const std::string& name) const {
        const auto shot = screenshots / (name + ".png");
        const auto result = runCommand(inDesktop(
            "import -frame -window \"$(xdotool search --onlyvisible --class tovik-settings-harness | head -n1)\" " +
            shellQuote(shot.string()) + " 2>&1"));
        EXPECT_EQ(result.status, 0) << result.output;
        EXPECT_GT(fs::exists(shot) ? fs::file_size(shot) : 0, 0u) << name;
    }
    void setStandard(const std::string& key, bool value) const {
        fs::remove(config / "com.harloven.tovik.json");
        Preferences(config / "com.harloven.tovik.json").setBool(key, value);
    }
    std::optional<nlohmann::json> storedShortcut(const std::string& key) const {
        return Preferences(config / "com.harloven.tovik.shared.json").dictionaryValue(key);
    }

    test::TempDir dir;
    std::unique_ptr<test::RigDisplay> display;
    fs::path config;
    pid_t pid = -1;
};

const auto grabbedAll = [](const nlohmann::json& state) {
    return state["grabbed"] == nlohmann::json({true, true, true});
};

TEST_F(SettingsDesktop, EveryTabLightDarkAndAtTwiceTheScale) {
    for (const std::string theme : {"light", "dark"}) {
        start(theme == "dark" ? "--dark" : "");
        for (int tab = 0; tab < 6; ++tab) {
            const auto state = waitForState([](const nlohmann::json& s) { return s["tabs"].size() == 6; });
            click(state["tabs"][tab]);
            waitForState([tab](const nlohmann::json& s) { return s["tab"] == tab; });
            screenshot(theme + "-tab" + std::to_string(tab));
        }
        // Escape closes the window, and the harness ends with it.
        key("Escape");
        EXPECT_TRUE(ended());
    }
    start("--tab 1", "QT_SCALE_FACTOR=2");
    waitForState(grabbedAll);
    screenshot("scale2-tab1");
    key("Escape");
    EXPECT_TRUE(ended());
    // The language model's rows at twice the scale.
    start("--tab 3", "QT_SCALE_FACTOR=2");
    screenshot("scale2-tab3");
    key("Escape");
    EXPECT_TRUE(ended());
    // Where the desktop's portal binds no keys, the shortcut tab keeps the advice.
    for (const std::string theme : {"light", "dark"}) {
        start("--tab 1 --advice" + std::string(theme == "dark" ? " --dark" : ""));
        waitForState(grabbedAll);
        screenshot(theme + "-tab1-advice");
        key("Escape");
        EXPECT_TRUE(ended());
    }
}

TEST_F(SettingsDesktop, AccessTabAllowedDeniedAndUnknown) {
    const std::pair<const char*, std::pair<const char*, bool>> states[] = {
        {"allowed", {"systemAudioChecked", true}},
        {"denied", {"systemAudioChecked", false}},
        {"unknown", {"systemAudioHeard", false}},
    };
    for (const auto& [name, stored] : states) {
        for (const std::string theme : {"light", "dark"}) {
            setStandard(stored.first, stored.second);
            start("--tab 5" + std::string(theme == "dark" ? " --dark" : ""));
            waitForState([](const nlohmann::json& s) { return s["title"] == "Toegang"; });
            screenshot("access-" + std::string(name) + "-" + theme);
            stop();
        }
    }
}

TEST_F(SettingsDesktop, AllowRunsTheSelfTestOnTheSoundServerAndShowsItsVerdict) {
    setStandard("systemAudioHeard", false);
    start("--tab 5");
    auto state = waitForState([](const nlohmann::json& s) { return s["systemButton"].is_array(); });
    click(state["systemButton"]);
    // The tone is heard through the private sound server: the check mark, and the stored verdict.
    state = waitForState([](const nlohmann::json& s) { return !s["systemChecking"] && s["systemButton"].is_null(); });
    EXPECT_EQ(Preferences(config / "com.harloven.tovik.json").boolValue("systemAudioChecked"), true);
    screenshot("access-after-allow");
}

TEST_F(SettingsDesktop, ChoosingAnOutputMakesItTheDesktopsDefault) {
    const auto loaded = runCommand(inDesktop("pactl load-module module-null-sink sink_name=headset "
                                             "sink_properties=device.description=Koptelefoon 2>&1"));
    ASSERT_EQ(loaded.status, 0) << loaded.output;
    start("--tab 2");
    auto state = waitForState([](const nlohmann::json& s) { return s["title"] == "Geluid"; });
    // Chosen in the open list by its first letter, as a person types it.
    openList(state["fields"]["output"]);
    key("k Return");
    test::waitUntil([&] { return runCommand(inDesktop("pactl get-default-sink")).output.find("headset") == 0; });
    EXPECT_EQ(runCommand(inDesktop("pactl get-default-sink")).output, "headset\n");
    screenshot("sound-headset");
}

TEST_F(SettingsDesktop, ChoosingPortugueseStoresItAndOffersARestart) {
    start("--tab 0");
    const auto state = waitForState([](const nlohmann::json& s) { return s["title"] == "Algemeen"; });
    openList(state["fields"]["language"]);
    key("p Return");  // Português comes before Polski
    std::optional<std::string> chosen;
    test::waitUntil([&] {
        chosen = Preferences(config / "com.harloven.tovik.shared.json").stringValue("appLanguage");
        return chosen.has_value();
    });
    EXPECT_EQ(chosen, "pt");
    screenshot("general-restart");
}

TEST_F(SettingsDesktop, RecorderGrabsRealHotKeysAndKeepsThePreviousOnesWhenRefused) {
    start("--tab 1");
    auto state = waitForState(grabbedAll);

    // Recording a field lets the hot keys go; Ctrl+Alt+Super+K is grabbed and stored.
    click(state["fields"]["dictate"]);
    waitForState([](const nlohmann::json& s) {
        return s["editing"] == 1 && s["grabbed"] == nlohmann::json({false, false, false});
    });
    screenshot("shortcuts-recording");
    key("ctrl+alt+super+k");
    state = waitForState([](const nlohmann::json& s) { return s["editing"] == -1; });
    EXPECT_EQ(state["fieldTexts"][1], "Ctrl+Alt+Super+K");
    EXPECT_EQ(storedShortcut("shortcut.dictate"), (nlohmann::json{{"keyCode", 40}, {"modifiers", 6400}}));
    waitForState(grabbedAll);

    // A plain letter is refused and the field keeps recording; Escape ends it without a change.
    click(state["fields"]["record"]);
    waitForState([](const nlohmann::json& s) { return s["editing"] == 0; });
    key("a");
    state = waitForState([](const nlohmann::json& s) { return !s["error"].get<std::string>().empty(); });
    EXPECT_EQ(state["error"], "Gebruik Ctrl, Alt of Super in de combinatie.");
    EXPECT_EQ(state["editing"], 0);
    key("Escape");
    waitForState([](const nlohmann::json& s) { return s["editing"] == -1; });
    waitForState(grabbedAll);
    EXPECT_EQ(::kill(pid, 0), 0);  // Escape while recording does not close the window

    // Another X client takes the default Ctrl+Alt+Super+D. (A combination another client holds
    // never reaches the recorder: the X server hands it to the holder. The refusal shows when the
    // application asks for it, here by "Herstel standaard".) The message shows in red; the field,
    // the stored value and the grab stay Ctrl+Alt+Super+K.
    static int argc = 1;
    static char name[] = "other-client";
    static char* argv[] = {name, nullptr};
    ::setenv("DISPLAY", displayName().c_str(), 1);
    QCoreApplication application(argc, argv);
    GlobalHotKeys other;
    ASSERT_EQ(other.registerKey(HotKeyId::dictate, Shortcut{2, 6400}, {[] {}, {}}), 0);
    click(state["fields"]["reset"]);
    // The plain letter's message may still show until the click is handled: wait for another one.
    const std::string refused = state["error"];
    state = waitForState([&refused](const nlohmann::json& s) {
        return !s["error"].get<std::string>().empty() && s["error"] != refused;
    });
    EXPECT_EQ(state["error"],
              "Ctrl+Alt+Super+D is al in gebruik door een andere app (fout 10). Dicteren kan via het menu, of kies een "
              "andere sneltoets.");
    EXPECT_EQ(state["fieldTexts"][1], "Ctrl+Alt+Super+K");
    EXPECT_EQ(storedShortcut("shortcut.dictate"), (nlohmann::json{{"keyCode", 40}, {"modifiers", 6400}}));
    waitForState(grabbedAll);
    EXPECT_EQ(other.registerKey(HotKeyId::record, Shortcut{40, 6400}, {[] {}, {}}), GlobalHotKeys::badAccess);
    screenshot("shortcuts-taken");
}

TEST_F(SettingsDesktop, TabOrderReturnPressesTheFocusedButtonEscapeCloses) {
    start("--tab 1");
    waitForState(grabbedAll);
    // Tab, then the widget that has the focus once it moved.
    const auto tab = [&] {
        const auto before = waitForState([](const nlohmann::json&) { return true; })["focus"].get<std::string>();
        key("Tab");
        return waitForState([&](const nlohmann::json& s) { return s["focus"] != before; })["focus"].get<std::string>();
    };
    std::vector<std::string> order;
    for (int press = 0; press < 10; ++press) order.push_back(tab());
    // The fields and the reset button follow each other in reading order, after the tab buttons.
    const auto at = [&](const std::string& name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
    ASSERT_LT(at("record"), long(order.size())) << nlohmann::json(order).dump();
    EXPECT_LT(at("tab1"), at("record"));
    EXPECT_EQ(at("dictate"), at("record") + 1);
    EXPECT_EQ(at("mark"), at("record") + 2);
    EXPECT_EQ(at("reset"), at("record") + 3);

    // Return presses the focused field: it records; Escape ends that; Escape again closes.
    for (int presses = 1; tab() != "dictate"; ++presses) ASSERT_LT(presses, 12);
    key("Return");
    waitForState([](const nlohmann::json& s) { return s["editing"] == 1; });
    key("Escape");
    waitForState([](const nlohmann::json& s) { return s["editing"] == -1; });
    key("Escape");
    EXPECT_TRUE(ended());
}

}  // namespace
}  // namespace tovik
