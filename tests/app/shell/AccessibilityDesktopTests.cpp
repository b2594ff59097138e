// The tovik program's test build as a screen reader meets it: with accessibility on, its
// accessible tree read over AT-SPI (tools/rig/atspi-tree, on the private desktop's session bus)
// while the keys go in through xdotool: the library's chosen row is the selected and focused list
// item, the player's position a slider that moves with an increment, the settings' tabs are page
// tabs whose shortcut buttons show their combination, and the About window has a name.
#include "app/files/RecordingSidecar.h"
#include "tests/app/shell/ProgramDesktop.h"
#include "tests/support/AppRig.h"
#include "tests/support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace tovik {
namespace {

namespace fs = std::filesystem;
using test::runCommand;
using test::shellQuote;

class AccessibilityDesktop : public test::ProgramDesktop {
protected:
    // The program with its accessibility bridge on, as under a screen reader. The accessibility
    // bus that the session bus starts for it keeps its socket in this desktop's runtime folder.
    void startSpeaking() {
        ASSERT_EQ(runCommand(test::inAppRig(dir.path(), "dbus-update-activation-environment HOME XDG_RUNTIME_DIR "
                                                        "XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME"))
                      .status,
                  0);
        start({"QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"});
    }

    nlohmann::json run(const std::string& arguments) const {
        const auto result = runCommand(test::inAppRig(
            dir.path(), "/usr/bin/python3 -W ignore " + shellQuote((test::sourceDir() / "tools/rig/atspi-tree").string()) +
                            " " + arguments + " 2>/dev/null"));
        const auto parsed = nlohmann::json::parse(result.output, nullptr, false);
        return parsed.is_discarded() ? nlohmann::json() : parsed;
    }
    nlohmann::json tree() const { return run("dump Tovik"); }
    // Acts on the showing element of that role and name; what it is afterwards, null when none.
    nlohmann::json act(const std::string& role, const std::string& name, const std::string& what) const {
        return run("act Tovik " + shellQuote(role) + " " + shellQuote(name) + " " + shellQuote(what));
    }

    // Every element of the tree that passes `matches`, showing ones only.
    static void collect(const nlohmann::json& node, const std::function<bool(const nlohmann::json&)>& matches,
                        std::vector<nlohmann::json>& found) {
        if (!node.is_object()) return;
        if (has(node, "showing") && matches(node)) found.push_back(node);
        if (node.contains("children"))
            for (const auto& child : node["children"]) collect(child, matches, found);
    }
    static std::vector<nlohmann::json> all(const nlohmann::json& tree, const std::string& role) {
        std::vector<nlohmann::json> found;
        collect(tree, [&](const nlohmann::json& n) { return n["role"] == role; }, found);
        return found;
    }
    static nlohmann::json first(const nlohmann::json& tree, const std::string& role, const std::string& namePrefix) {
        std::vector<nlohmann::json> found;
        collect(tree, [&](const nlohmann::json& n) {
            return n["role"] == role && n["name"].get<std::string>().rfind(namePrefix, 0) == 0;
        }, found);
        return found.empty() ? nlohmann::json() : found.front();
    }
    static bool has(const nlohmann::json& node, const std::string& state) {
        const auto& states = node["states"];
        return std::find(states.begin(), states.end(), state) != states.end();
    }

    // Reads the tree until `ready` holds for it; the last one read.
    nlohmann::json waitForTree(const std::function<bool(const nlohmann::json&)>& ready) const {
        nlohmann::json last;
        const bool held = test::waitUntil([&] {
            last = tree();
            return last.is_object() && ready(last);
        });
        EXPECT_TRUE(held) << "the accessible tree never got there; last read: " << last.dump().substr(0, 4000)
                          << "\n" << test::readFile(dir / "app.log");
        return last;
    }

    void writeRecording(const std::string& name, double seconds, const std::vector<double>& markers) const {
        const fs::path folder = music / name;
        fs::create_directories(folder);
        RecordingMeta meta;
        meta.created = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()) -
                       std::chrono::minutes(5);
        meta.duration = seconds;
        meta.markers = markers;
        meta.write(folder);
        ASSERT_EQ(runCommand("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) +
                             " -c:a aac " + shellQuote((folder / (name + ".m4a")).string()))
                      .status,
                  0);
    }
};

TEST_F(AccessibilityDesktop, DownInTheLibrarySelectsAndFocusesTheRowAndThePlayerIsASlider) {
    writeRecording("Overleg", 100, {10, 20});
    startSpeaking();
    auto shown = waitForTree([](const nlohmann::json& t) { return first(t, "list item", "Overleg").is_object(); });
    const auto list = first(shown, "list", "Opnames");
    ASSERT_TRUE(list.is_object()) << "the library list is named";
    EXPECT_FALSE(has(first(shown, "list item", "Overleg"), "selected"));
    // The search field and its buttons are named.
    EXPECT_TRUE(first(shown, "text", "Titels en transcripten").is_object());
    EXPECT_TRUE(first(shown, "push button", "Wis zoektekst").is_object());

    // From the search field, where the window starts, Tab brings the keyboard to the list and ↓
    // chooses the first recording.
    waitForTree([](const nlohmann::json& t) { return has(first(t, "text", "Titels en transcripten"), "focused"); });
    xdo("key Tab");
    waitForTree([](const nlohmann::json& t) { return has(first(t, "list", "Opnames"), "focused"); });
    xdo("key Down");
    shown = waitForTree([](const nlohmann::json& t) {
        const auto row = first(t, "list item", "Overleg");
        return has(row, "selected") && has(row, "focused");
    });
    for (const auto& row : all(shown, "list item"))
        if (row["name"].get<std::string>().rfind("Overleg", 0) != 0) {
            EXPECT_FALSE(has(row, "selected")) << row.dump();
        }

    // The recording opened: its position is a slider from 0 to the length, 15 s a step.
    shown = waitForTree([](const nlohmann::json& t) { return first(t, "slider", "Positie").is_object(); });
    const auto slider = first(shown, "slider", "Positie");
    ASSERT_TRUE(slider.contains("value")) << slider.dump();
    EXPECT_EQ(slider["value"]["min"], 0.0);
    EXPECT_NEAR(slider["value"]["max"].get<double>(), 100.0, 0.5);
    EXPECT_EQ(slider["value"]["current"], 0.0);
    EXPECT_EQ(slider["value"]["step"], 15.0);
    const auto actions = slider["actions"];
    EXPECT_NE(std::find(actions.begin(), actions.end(), "Increase"), actions.end()) << slider.dump();

    ASSERT_TRUE(act("slider", "Positie", "Increase").is_object());
    waitForTree([](const nlohmann::json& t) {
        const auto moved = first(t, "slider", "Positie");
        return moved.is_object() && moved["value"]["current"].get<double>() >= 15.0;
    });
    // The player clamps what is asked past the end.
    ASSERT_TRUE(act("slider", "Positie", "set=250").is_object());
    waitForTree([](const nlohmann::json& t) {
        const auto moved = first(t, "slider", "Positie");
        return moved.is_object() && moved["value"]["current"].get<double>() >= 99.0 &&
               moved["value"]["current"].get<double>() <= 100.5;
    });
}

TEST_F(AccessibilityDesktop, SettingsTabsArePageTabsWithTheShortcutsCombinationsAndTheAboutWindowIsNamed) {
    startSpeaking();
    waitForTree([](const nlohmann::json& t) { return first(t, "list", "Opnames").is_object(); });
    // The menu bar's items, chosen as a screen reader does.
    ASSERT_TRUE(act("menu item", "Instellingen…", "Press").is_object());
    auto shown = waitForTree([](const nlohmann::json& t) { return all(t, "page tab").size() == 6; });
    std::vector<std::string> tabs;
    for (const auto& tab : all(shown, "page tab")) tabs.push_back(tab["name"]);
    EXPECT_EQ(tabs, (std::vector<std::string>{"Algemeen", "Sneltoetsen", "Geluid", "Transcriptie", "Opslag", "Toegang"}));
    EXPECT_TRUE(has(first(shown, "page tab", "Algemeen"), "selected"));
    // A choice says its value and is labelled by its row's label, as AT-SPI relates them.
    std::vector<nlohmann::json> labelled;
    collect(shown, [](const nlohmann::json& n) {
        return n["role"] == "combo box" && n.contains("labelledBy") && n["labelledBy"][0] == "Taal";
    }, labelled);
    EXPECT_EQ(labelled.size(), 1u);

    ASSERT_TRUE(act("page tab", "Sneltoetsen", "Press").is_object());
    shown = waitForTree([](const nlohmann::json& t) {
        return has(first(t, "page tab", "Sneltoetsen"), "selected") &&
               first(t, "push button", "Ctrl+Alt+Super+R").is_object();
    });
    EXPECT_FALSE(has(first(shown, "page tab", "Algemeen"), "selected"));
    const std::pair<const char*, const char*> shortcuts[] = {
        {"Ctrl+Alt+Super+R", "Opnemen"}, {"Ctrl+Alt+Super+D", "Dicteren"}, {"Ctrl+Alt+Super+M", "Markeer dit moment"}};
    for (const auto& [combination, label] : shortcuts) {
        const auto button = first(shown, "push button", combination);
        ASSERT_TRUE(button.is_object()) << combination;
        EXPECT_EQ(button["name"], combination);
        EXPECT_EQ(button["description"], label);
    }

    // A value shown as text keeps its words; the row's label describes it.
    ASSERT_TRUE(act("page tab", "Transcriptie", "Press").is_object());
    shown = waitForTree([](const nlohmann::json& t) { return has(first(t, "page tab", "Transcriptie"), "selected"); });
    std::vector<nlohmann::json> described;
    collect(shown, [](const nlohmann::json& n) { return n["description"] == "Taal"; }, described);
    ASSERT_EQ(described.size(), 1u);
    EXPECT_NE(described[0]["name"], "Taal") << described[0].dump();
    EXPECT_FALSE(described[0]["name"].get<std::string>().empty());

    ASSERT_TRUE(act("menu item", "Over Tovik", "Press").is_object());
    shown = waitForTree([](const nlohmann::json& t) {
        for (const auto& window : t["children"])
            if (window["name"] == "Over Tovik" && has(window, "showing")) return true;
        return false;
    });
    for (const auto& window : shown["children"]) {
        if (window["name"] != "Over Tovik") continue;
        EXPECT_TRUE(first(window, "label", "Tovik").is_object()) << "its logo and name";
    }
    // No focusable control of these windows goes without a name.
    std::vector<nlohmann::json> nameless;
    collect(shown, [](const nlohmann::json& n) {
        return has(n, "focusable") && n["name"] == "" && n["role"] != "filler" && n["role"] != "page tab list";
    }, nameless);
    for (const auto& control : nameless) ADD_FAILURE() << "a control without a name: " << control.dump().substr(0, 300);
}

}  // namespace
}  // namespace tovik
