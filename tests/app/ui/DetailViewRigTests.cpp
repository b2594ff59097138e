// The recording view in its rig window (tovik-detail-rig) on the private desktop of
// tools/rig/app-rig, driven with xdotool as a person would: a scrubber drag past the end seeks
// once, Ctrl+D marks the player's time, Ctrl+F opens the search with focus and Return wraps,
// "Kopieer" of a turn reaches the desktop's clipboard, a moved folder carries the title and the
// transcript along and a folder moved into the trash is deleted. Also the cassette harness bound
// to the real player on the rig's sound server.
#include "tests/support/AppRig.h"
#include "tests/support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>

namespace tovik {
namespace {

namespace fs = std::filesystem;
using test::runCommand;
using test::shellQuote;

const fs::path rigProgram = test::buildDir() / "tests" / "app" / "ui" / "tovik-detail-rig";
const fs::path cassetteHarness = test::buildDir() / "tests" / "app" / "ui" / "tovik-cassette-harness";
const fs::path cassetteShots = test::buildDir() / "screenshots" / "cassette";
const fs::path desktopRig = test::sourceDir() / "tools" / "rig" / "app-rig";

class DetailViewDesktop : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(runCommand(shellQuote(desktopRig.string()) + " start " + shellQuote(dir.path().string()) + " >/dev/null")
                      .status,
                  0);
        display = std::make_unique<test::RigDisplay>(dir.path());
        library = dir / "home" / "Music" / "Tovik";
        fs::create_directories(library);
        ASSERT_EQ(runCommand(shellQuote((test::sourceDir() / "tests/app/ui/make-detail-fixture").string()) + " " +
                             shellQuote(library.string()))
                      .status,
                  0);
    }
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        runCommand(shellQuote(desktopRig.string()) + " stop " + shellQuote(dir.path().string()));
    }

    std::string inDesktop(const std::string& command) const {
        return "set -a; . " + shellQuote((dir / "env").string()) + "; set +a; " + command;
    }

    void start(const std::string& arguments, const fs::path& program = rigProgram) {
        const std::string line = inDesktop("exec " + shellQuote(program.string()) + " " + arguments + " --root " +
                                           shellQuote(library.string()) + " --state " +
                                           shellQuote((dir / "state.json").string()) + " >" +
                                           shellQuote((dir / "rig.log").string()) + " 2>&1");
        pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sh", "sh", "-c", line.c_str(), nullptr);
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
    }

    nlohmann::json waitForState(const std::function<bool(const nlohmann::json&)>& ready) const {
        return test::waitForStateFile(dir / "state.json", ready, dir / "rig.log");
    }

    // The rig's window, shown and brought to the front with the focus, as a person clicks it first.
    std::string frontWindow() const {
        const auto window = display->waitForWindow("Tovik");
        EXPECT_TRUE(window.id != test::RigDisplay::noWindow && display->focusWindow(window.id));
        return std::to_string(window.id);
    }

    // Types the keys into the window once it has the focus.
    void keys(const std::string& keys) {
        frontWindow();
        display->key(keys, pid);
    }

    test::TempDir dir;
    std::unique_ptr<test::RigDisplay> display;
    fs::path library;
    pid_t pid = -1;
};

TEST_F(DetailViewDesktop, AScrubberDragPastTheEndSeeksOnceToTheDuration) {
    start(shellQuote((library / "Overleg").string()) + " --fake-engine --seek 3");
    auto state = waitForState([](const nlohmann::json& s) { return s.value("reloads", 0) > 0; });
    const auto scrubber = state["scrubber"];
    const int x = scrubber[0].get<int>(), y = scrubber[1].get<int>(), width = scrubber[2].get<int>();
    const std::string window = frontWindow();
    ASSERT_EQ(runCommand(inDesktop("xdotool mousemove --window " + window + " " + std::to_string(x + width / 10) + " " +
                                   std::to_string(y + 10) + " mousedown 1 mousemove_relative -- " +
                                   std::to_string(width / 2) + " 0 mousemove --window " + window + " " +
                                   std::to_string(x + width * 3 / 2) + " " + std::to_string(y + 10) + " mouseup 1"))
                  .status,
              0);
    state = waitForState([](const nlohmann::json& s) { return s.value("seeks", 0) >= 1; });
    EXPECT_EQ(state["seeks"], 1);
    EXPECT_NEAR(state["playerTime"].get<double>(), 95, 0.01);
}

// A keyboard user sees where the focus is: on the scrubber a ring in the highlight colour around
// its knob (build/screenshots/focus, to look at).
TEST_F(DetailViewDesktop, TheScrubberDrawsAFocusRingWhenTabReachesIt) {
    start(shellQuote((library / "Overleg").string()) + " --fake-engine --seek 30");
    auto state = waitForState([](const nlohmann::json& s) { return s.value("reloads", 0) > 0; });
    const std::string window = frontWindow();
    const fs::path shots = test::buildDir() / "screenshots" / "focus";
    fs::create_directories(shots);
    const auto scrubber = state["scrubber"];
    const std::string crop = std::to_string(scrubber[2].get<int>()) + "x" + std::to_string(scrubber[3].get<int>() + 8) +
                             "+" + std::to_string(scrubber[0].get<int>()) + "+" +
                             std::to_string(scrubber[1].get<int>() - 4);
    const auto shoot = [&](const std::string& name) {
        const fs::path file = shots / name;
        EXPECT_EQ(runCommand(inDesktop("import -window " + window + " " + shellQuote(file.string()))).status, 0);
        return file;
    };
    const fs::path before = shoot("scrubber-unfocused.png");
    // Tab, each press waiting for the focus to move on, until it reaches the scrubber.
    for (int press = 0; press < 40 && !state.value("scrubberFocused", false); ++press) {
        const std::string focus = state.value("focusWidget", "");
        keys("Tab");
        state = waitForState([&](const nlohmann::json& s) { return s.value("focusWidget", "") != focus; });
    }
    ASSERT_TRUE(state.value("scrubberFocused", false));
    const fs::path after = shoot("scrubber-focused.png");
    const auto differing =
        runCommand("compare -metric AE " + shellQuote(before.string() + "[" + crop + "]") + " " +
                   shellQuote(after.string() + "[" + crop + "]") + " null: 2>&1");
    EXPECT_GT(std::atof(differing.output.c_str()), 20) << "the ring shows: " << differing.output;
}

TEST_F(DetailViewDesktop, CtrlDMarksThePlayersTimeOnTheGridAndCtrlFSearchesWithFocus) {
    start(shellQuote((library / "Overleg").string()) + " --fake-engine --seek 12.34");
    waitForState([](const nlohmann::json& s) { return s.value("reloads", 0) > 0 && s["playerTime"] == 12.34; });
    keys("ctrl+d");
    waitForState([](const nlohmann::json& s) { return s["markers"] == nlohmann::json::array({12.3, 40.0}); });
    EXPECT_EQ(nlohmann::json::parse(test::readFile(library / "Overleg" / ".tovik.json"))["markers"],
              nlohmann::json::array({12.3, 40.0}));
    keys("ctrl+f");
    waitForState([](const nlohmann::json& s) { return s["searching"] == true && s["searchFocused"] == true; });
    keys("g o e d e m o r g e n");
    waitForState([](const nlohmann::json& s) { return s["searchCount"] == "1 van 3"; });
    keys("Return Return Return");
    waitForState([](const nlohmann::json& s) { return s["searchCount"] == "1 van 3" && s["matchCount"] == 3; });
    keys("Escape");
    waitForState([](const nlohmann::json& s) { return s["searching"] == false; });
}

TEST_F(DetailViewDesktop, KopieerOfATurnPutsItsTimeSpeakerAndTextOnTheDesktopsClipboard) {
    start(shellQuote((library / "Overleg").string()) + " --fake-engine");
    const auto state = waitForState([](const nlohmann::json& s) { return s.value("reloads", 0) > 0 && s["firstTurn"].is_array(); });
    const std::string window = frontWindow();
    ASSERT_EQ(runCommand(inDesktop("xdotool mousemove --window " + window + " " +
                                   std::to_string(state["firstTurn"][0].get<int>()) + " " +
                                   std::to_string(state["firstTurn"][1].get<int>()) + " click 3"))
                  .status,
              0);
    // The context menu's first item is "Kopieer".
    waitForState([](const nlohmann::json& s) { return s["menuOpen"] == true; });
    display->key("Down Return", pid, {}, true);
    waitForState([](const nlohmann::json& s) { return s["menuOpen"] == false; });
    const std::string expected = "0:03 \xC2\xB7 Anna\nGoedemorgen. Fijn dat jullie er zijn. We beginnen met de planning.";
    std::string copied;
    test::waitUntil([&] {
        copied = runCommand(inDesktop("xclip -o -selection clipboard 2>/dev/null")).output;
        return copied == expected;
    });
    EXPECT_EQ(copied, expected);
}

// The cassette bound to a player on the real engine and the private sound server, halfway through
// the fixture's 95 s: the packs are wound half and half, and the reels have turned between two
// frames taken a moment apart (build/screenshots/cassette, to look at).
TEST_F(DetailViewDesktop, TheCassetteOnTheRealPlayerHalfwayHasHalfWoundPacksAndTurningReels) {
    start("--page player --file " + shellQuote((library / "Overleg" / "Overleg.m4a").string()), cassetteHarness);
    auto state = waitForState([](const nlohmann::json& s) {
        return s.value("playing", false) && s.value("position", 0.0) > s.value("duration", 0.0) / 2 + 0.2;
    });
    EXPECT_NEAR(state["duration"].get<double>(), 95, 0.1);
    EXPECT_TRUE(state["reelsTurning"].get<bool>());
    fs::create_directories(cassetteShots);
    auto screenshot = [&](const std::string& name) {
        EXPECT_EQ(runCommand(inDesktop("import -window " + std::to_string(display->waitForWindow("Cassettes: player").id) +
                                       " " + shellQuote((cassetteShots / name).string())))
                      .status,
                  0);
    };
    screenshot("player-half-1.png");
    const double first = state["position"].get<double>();
    state = waitForState([first](const nlohmann::json& s) { return s.value("position", 0.0) > first + 0.5; });
    screenshot("player-half-2.png");
    EXPECT_TRUE(state["playing"].get<bool>());
    EXPECT_FALSE(state["failed"].get<bool>());
    const auto differing = runCommand("compare -metric AE " + shellQuote((cassetteShots / "player-half-1.png").string()) + " " +
                                      shellQuote((cassetteShots / "player-half-2.png").string()) + " null: 2>&1");
    EXPECT_GT(std::atof(differing.output.c_str()), 100) << differing.output;
}

TEST_F(DetailViewDesktop, AMovedFolderCarriesTheTitleAndAFolderInTheTrashIsDeleted) {
    start(shellQuote((library / "Overleg").string()) + " --fake-engine --seek 3");
    waitForState([](const nlohmann::json& s) { return s.value("reloads", 0) > 0; });
    fs::rename(library / "Overleg", library / "Overleg maandag");
    auto state = waitForState([](const nlohmann::json& s) { return s["title"] == "Overleg maandag"; });
    EXPECT_EQ(state["playerTitle"], "Overleg maandag");
    // The transcript stays: its files took the folder's new name.
    state = waitForState([](const nlohmann::json& s) { return s["mainArea"] == "loaded" && s["tabs"].size() == 3; });
    EXPECT_TRUE(fs::exists(library / "Overleg maandag" / "Overleg maandag.json"));
    const fs::path trash = dir / "home" / ".local" / "share" / "Trash" / "files";
    fs::create_directories(trash);
    fs::rename(library / "Overleg maandag", trash / "Overleg maandag");
    state = waitForState([](const nlohmann::json& s) { return s["deletedShown"] == true; });
    EXPECT_EQ(state["playerTitle"], "");
}

}  // namespace
}  // namespace tovik
