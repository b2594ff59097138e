// The test build of the program (tovik-test) on the private desktop of tools/rig/app-rig, with a
// home of its own: started with settings, its state read back from the file it writes, driven with
// xdotool as a person would.
#pragma once

#include "tests/support/AppRig.h"
#include "tests/support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace tovik::test {

class ProgramDesktop : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(startAppRig(dir.path()));
        display = std::make_unique<RigDisplay>(dir.path());
        std::filesystem::create_directories(dir / "resources");
        // An earlier run's bookkeeping: no welcome.
        writeFileInNewFolders(config / "com.harloven.tovik.json", R"({"onboardingVersion": 1})");
    }
    void TearDown() override {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        stopAppRig(dir.path());
    }

    void start(const std::vector<std::string>& settings = {}) {
        std::string command = "env TOVIK_TEST_STATE=" + shellQuote((dir / "state.json").string()) +
                              " TOVIK_RESOURCES=" + shellQuote((dir / "resources").string());
        for (const auto& setting : settings) command += " " + shellQuote(setting);
        const auto started = runCommand(inAppRig(dir.path(), command + " " + shellQuote(tovikTestProgram().string()) +
                                                                 " >>" + shellQuote((dir / "app.log").string()) +
                                                                 " 2>&1 & echo $!"));
        pid = std::atoi(started.output.c_str());
        ASSERT_GT(pid, 0) << started.output;
    }

    nlohmann::json waitForState(const std::function<bool(const nlohmann::json&)>& ready) const {
        return waitForStateFile(dir / "state.json", ready, dir / "app.log");
    }

    // xdotool as it is, for what goes to no window of the program (the desktop's keys, a pointer
    // moved away).
    void xdo(const std::string& arguments) const { display->xdotool(arguments); }
    // A click on the tray host's icon of the program, once the host has embedded it.
    void clickTrayIcon() const {
        const auto [x, y] = display->waitForTrayIcon("Tovik").centre();
        click(nlohmann::json::array({x, y}));
    }
    // A click on the program's window at [x, y], once the window lies still there and the pointer
    // rests on it, confirmed by the program's count of the presses it received.
    void click(const nlohmann::json& at, int button = 1) const {
        ASSERT_TRUE(at.is_array()) << at.dump();
        display->click(at[0].get<int>(), at[1].get<int>(), pid, button,
                       [this] { return receivedInput(dir / "state.json", "presses"); });
    }
    // Keys (xdotool's words) and text for the program's window that has the focus, once it keeps
    // it, or for its open menu, confirmed by the program's count of the keys it received.
    void key(const std::string& keys) const {
        display->key(keys, pid, [this] { return receivedInput(dir / "state.json", "keys"); },
                     menuShows(dir / "state.json"));
    }
    void menuKey(const std::string& keys) const {
        display->key(keys, pid, [this] { return receivedInput(dir / "state.json", "keys"); }, true);
    }
    void type(const std::string& text) const {
        display->type(text, pid, [this] { return receivedInput(dir / "state.json", "keys"); });
    }

    // In the open menu, clicks the item whose title (its indent left out) starts with `title`: a
    // click reaches the menu under the pointer also before it has taken the keyboard.
    void choose(const std::string& title) const {
        const auto state = waitForState([&](const nlohmann::json& s) { return itemAt(s, title).is_array(); });
        click(itemAt(state, title));
    }
    static nlohmann::json itemAt(const nlohmann::json& state, const std::string& title) {
        for (const auto& line : state["popup"]) {
            if (!line.contains("title") || !line.value("enabled", false)) continue;
            const std::string shown = line["title"];
            const size_t start = shown.find_first_not_of(' ');
            if (start != std::string::npos && shown.substr(start).rfind(title, 0) == 0) return line["at"];
        }
        return nullptr;
    }

    TempDir dir;
    std::unique_ptr<RigDisplay> display;
    std::filesystem::path home = dir / "home";
    std::filesystem::path config = home / ".config" / "Tovik";
    std::filesystem::path music = home / "Music" / "Tovik";
    pid_t pid = -1;
};

}  // namespace tovik::test
