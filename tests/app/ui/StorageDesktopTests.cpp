// The storage tab on the private desktop of tools/rig/app-rig, clicked as a person would: the
// sync folder chosen, the recordings folder changed to ~/Other (the library list follows), a
// folder inside the sync folder warned about, the busy refusal; screenshots in light, dark and at
// double scale go to build/screenshots/storage for the developer to look at.
#include "app/files/RecordingSidecar.h"
#include "tests/support/AppRig.h"
#include "tests/support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

namespace tovik {
namespace {

namespace fs = std::filesystem;
using test::runCommand;
using test::shellQuote;

const fs::path storageHarness = test::buildDir() / "tests" / "app" / "ui" / "tovik-storage-harness";
const fs::path storageShots = test::buildDir() / "screenshots" / "storage";

void makeRecording(const fs::path& folder, const std::string& created) {
    fs::create_directories(folder);
    RecordingMeta meta;
    meta.created = std::chrono::sys_seconds(std::chrono::seconds(std::stoll(created)));
    meta.duration = 60;
    meta.write(folder);
    test::writeFile(folder / (folder.filename().string() + ".m4a"), "not audio");
}

class StorageDesktop : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::startAppRig(dir.path()));
        display = std::make_unique<test::RigDisplay>(dir.path());
        home = dir / "home";
        makeRecording(home / "Music" / "Tovik" / "Oud", "1735725600");
        makeRecording(home / "Other" / "Gesprek", "1735812000");
        fs::create_directories(home / "Sync" / "Inside");
        fs::create_directories(storageShots);
    }
    void TearDown() override {
        if (pid > 0) ::kill(pid, SIGKILL);
        test::stopAppRig(dir.path());
    }

    std::string inDesktop(const std::string& command, const std::string& extra = "") const {
        return test::inAppRig(dir.path(), command, extra);
    }
    void start(const std::string& settings, const std::string& arguments = "") {
        fs::remove(stateFile());
        const auto started = runCommand(inDesktop(shellQuote(storageHarness.string()) + " " + arguments + " >>" +
                                                      shellQuote((dir / "harness.log").string()) + " 2>&1 & echo $!",
                                                  "TOVIK_TEST_STATE=" + shellQuote(stateFile().string()) + " " + settings));
        pid = std::atoi(started.output.c_str());
        ASSERT_GT(pid, 0);
        // Clicked once the window manager has placed the window and given it the focus.
        waitForState([](const nlohmann::json& state) { return state.value("shown", false) && state.value("active", false); });
        ASSERT_NE(display->waitForFocusIn(pid).id, test::RigDisplay::noWindow);
    }
    fs::path stateFile() const { return dir / "state.json"; }

    nlohmann::json waitForState(const std::function<bool(const nlohmann::json&)>& ready) const {
        return test::waitForStateFile(stateFile(), ready, dir / "harness.log");
    }
    void click(const std::string& control) {
        const auto at = nlohmann::json::parse(test::readFile(stateFile()))["at"][control];
        display->click(at[0].get<int>(), at[1].get<int>(), pid, 1);
    }
    // Keys once a window of the harness (its dialog, say) keeps the focus.
    void key(const std::string& keys) const { display->key(keys, pid); }
    // Waits for a window whose title holds `name` to be shown and answers its id.
    std::string waitForWindow(const std::string& name) const {
        return std::to_string(shownWindow(name).id);
    }
    // The same once it has the focus too, for the keys that answer it.
    void waitForFocusedWindow(const std::string& name) const {
        const auto window = shownWindow(name);
        if (window.id != test::RigDisplay::noWindow) display->waitForFocus(window.id);
    }
    test::RigDisplay::WindowInfo shownWindow(const std::string& name) const {
        return display->waitForWindow(
            [&](const test::RigDisplay::WindowInfo& window) { return window.title.find(name) != std::string::npos; },
            "a window \"" + name + "\"");
    }
    void screenshot(const std::string& name, const std::string& window = "root") {
        const fs::path shot = storageShots / name;
        EXPECT_EQ(runCommand(inDesktop("import -window " + window + " " + shellQuote(shot.string()))).status, 0);
        EXPECT_GT(fs::file_size(shot), 0u);
    }
    std::string pathIn(const std::string& name) const { return (home / name).string(); }

    test::TempDir dir;
    std::unique_ptr<test::RigDisplay> display;
    fs::path home;
    pid_t pid = -1;
};

const auto folderIs = [](const std::string& label) {
    return [label](const nlohmann::json& state) { return state["folderLabel"] == label; };
};

TEST_F(StorageDesktop, ChoosingFoldersMovesTheLibraryAndWarnsAboutTheSyncFolder) {
    start("TOVIK_TEST_CHOOSE_FOLDER=" + shellQuote(pathIn("Sync") + "," + pathIn("Other") + "," + pathIn("Sync/Inside")));
    auto state = waitForState([](const nlohmann::json& state) { return state["library"].size() == 1; });
    EXPECT_EQ(state["folderLabel"], "~/Music/Tovik");
    EXPECT_EQ(state["defaultVisible"], false);
    EXPECT_EQ(state["syncEnabled"], false) << "no sync folder chosen yet";
    screenshot("storage-light-initial.png", waitForWindow("Opslag"));

    click("chooseSync");
    state = waitForState([](const nlohmann::json& state) { return state["syncEnabled"] == true; });
    EXPECT_EQ(state["syncFolderLabel"], "~/Sync");

    click("change");
    state = waitForState([&](const nlohmann::json& state) {
        return state["folderLabel"] == "~/Other" && state["library"].size() == 1 &&
               state["library"][0] == pathIn("Other/Gesprek");
    });
    EXPECT_EQ(state["defaultVisible"], true);
    EXPECT_EQ(state["watched"], pathIn("Other"));
    screenshot("storage-light-other.png", waitForWindow("Opslag"));

    click("change");
    waitForFocusedWindow("Deze map wordt gesynchroniseerd");
    screenshot("storage-light-synced-alert.png");
    key("Escape");
    state = waitForState([](const nlohmann::json& state) { return state["asked"].size() == 1; });
    EXPECT_EQ(state["asked"][0], "Deze map wordt gesynchroniseerd");
    EXPECT_EQ(state["folderLabel"], "~/Other") << "cancelled: nothing changed";

    // Return presses the default button of the next question: "Gebruik toch".
    ::kill(pid, SIGKILL);
    start("TOVIK_TEST_CHOOSE_FOLDER=" + shellQuote(pathIn("Sync/Inside")));
    waitForState(folderIs("~/Other"));
    click("change");
    waitForFocusedWindow("Deze map wordt gesynchroniseerd");
    key("Return");
    waitForState(folderIs("~/Sync/Inside"));
}

TEST_F(StorageDesktop, WhileRecordingTheFolderStaysAndTheUserIsAskedToWait) {
    start("TOVIK_TEST_BUSY=1 TOVIK_TEST_CHOOSE_FOLDER=" + shellQuote(pathIn("Other")));
    waitForState([](const nlohmann::json& state) { return state["library"].size() == 1; });
    click("change");
    waitForFocusedWindow("Even wachten");
    screenshot("storage-light-busy-alert.png");
    key("Return");
    const auto state = waitForState([](const nlohmann::json& state) { return state["asked"].size() == 1; });
    EXPECT_EQ(state["asked"][0], "Even wachten");
    EXPECT_EQ(state["folderLabel"], "~/Music/Tovik");
}

TEST_F(StorageDesktop, DarkAndDoubleScaleScreenshots) {
    start("TOVIK_TEST_CHOOSE_FOLDER=" + shellQuote(pathIn("Other")), "--dark");
    click("change");
    waitForState(folderIs("~/Other"));
    screenshot("storage-dark-other.png", waitForWindow("Opslag"));
    ::kill(pid, SIGKILL);

    start("QT_SCALE_FACTOR=2");
    waitForState(folderIs("~/Other"));
    screenshot("storage-light-scale2.png", waitForWindow("Opslag"));
}

// A sync folder inside the recordings folder is refused with why, in light, dark and at double
// scale; nothing is chosen and the library stays as it was.
TEST_F(StorageDesktop, ASyncFolderInsideTheRecordingsFolderIsRefusedWithWhy) {
    fs::create_directories(home / "Music" / "Tovik" / "Gedeeld");
    const struct {
        const char* settings;
        const char* arguments;
        const char* shot;
    } looks[] = {{"", "", "storage-light-overlap-alert.png"},
                 {"", "--dark", "storage-dark-overlap-alert.png"},
                 {"QT_SCALE_FACTOR=2 ", "", "storage-light-scale2-overlap-alert.png"}};
    for (const auto& look : looks) {
        SCOPED_TRACE(look.shot);
        start(std::string(look.settings) + "TOVIK_TEST_CHOOSE_FOLDER=" + shellQuote(pathIn("Music/Tovik/Gedeeld")),
              look.arguments);
        const auto shown = waitForState([](const nlohmann::json& state) { return state["library"].size() == 1; });
        // The harness gives the button's centre in the window's own units, which the scale doubles.
        const int scale = std::string(look.settings).empty() ? 1 : 2;
        const auto at = shown["at"]["chooseSync"];
        display->click(scale * at[0].get<int>(), scale * at[1].get<int>(), pid, 1);
        waitForFocusedWindow("Synchronisatiemap niet gebruikt");
        screenshot(look.shot);
        key("Return");
        const auto state = waitForState([](const nlohmann::json& state) { return state["asked"].size() == 1; });
        EXPECT_EQ(state["asked"][0], "Synchronisatiemap niet gebruikt");
        EXPECT_EQ(state["syncFolderLabel"], "");
        EXPECT_EQ(state["library"].size(), 1u);
        ::kill(pid, SIGKILL);
        pid = -1;
    }
}

}  // namespace
}  // namespace tovik
