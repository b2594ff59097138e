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

    void xdo(const std::string& arguments) const {
        const auto result = runCommand(inAppRig(dir.path(), "xdotool " + arguments));
        EXPECT_EQ(result.status, 0) << arguments << ": " << result.output;
    }
    // The pointer comes to the spot from a pixel beside it, as a hand brings it: a window mapped
    // under a pointer that never moves may not take a press there for its own.
    void click(const nlohmann::json& at, int button = 1) const {
        ASSERT_TRUE(at.is_array()) << at.dump();
        const int x = at[0].get<int>(), y = at[1].get<int>();
        xdo("mousemove " + std::to_string(x + 1) + " " + std::to_string(y) + " mousemove " + std::to_string(x) + " " +
            std::to_string(y) + " click " + std::to_string(button));
    }

    TempDir dir;
    std::unique_ptr<RigDisplay> display;
    std::filesystem::path home = dir / "home";
    std::filesystem::path config = home / ".config" / "Tovik";
    std::filesystem::path music = home / "Music" / "Tovik";
    pid_t pid = -1;
};

}  // namespace tovik::test
