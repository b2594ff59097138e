// What the tovik program's test build leans on in the desktop around it, on the private desktop of
// tools/rig/app-rig: the settings' language-model line following a server that starts later, the
// windows' icon from the icon theme, and folders, pages and mails that nothing on the desktop
// opens (failing stand-ins of xdg-open and xdg-email on PATH).
#include "tests/app/shell/ProgramDesktop.h"
#include "tests/support/AppRig.h"
#include "tests/support/HttpRig.h"
#include "tests/support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>

#include <netinet/in.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovik {
namespace {

namespace fs = std::filesystem;
using test::runCommand;
using test::shellQuote;


class IntegrationDesktop : public test::ProgramDesktop {
protected:
    static nlohmann::json rowAt(const nlohmann::json& state, const std::string& text) {
        for (const auto& row : state["window"]["rows"])
            if (row["text"] == text) return row["at"];
        ADD_FAILURE() << "no row " << text << " in " << state["window"]["rows"].dump();
        return nullptr;
    }
    // The main window placed, focused and showing where the state says.
    nlohmann::json waitForWindow() const {
        return waitForState([&](const nlohmann::json& state) {
            return state.value("launchTaskFinished", false) && state["window"].is_object() &&
                   state["window"]["active"] == true && display->showsWhereTheStateSays(pid, state["window"]["onScreen"]);
        });
    }

    fs::path screenshot(const std::string& name, const std::string& window = "root") const {
        const fs::path folder = test::buildDir() / "screenshots" / "desktop-integration";
        fs::create_directories(folder);
        const fs::path shot = folder / (name + ".png");
        EXPECT_EQ(runCommand(test::inAppRig(dir.path(), "import -window " + window + " " + shellQuote(shot.string()))).status, 0);
        return shot;
    }

    // The message box that shows with this text, once it has the keyboard.
    nlohmann::json waitForMessageBox(const std::string& text) const {
        const auto state = waitForState([&](const nlohmann::json& s) {
            for (const auto& box : s["messageBoxes"])
                if (box["text"] == text && box["active"] == true) return true;
            return false;
        });
        for (const auto& box : state["messageBoxes"])
            if (box["text"] == text) return box;
        return nullptr;
    }
    static nlohmann::json buttonAt(const nlohmann::json& box, const std::string& title) {
        for (const auto& button : box["buttons"])
            if (button["title"] == title) return button["at"];
        ADD_FAILURE() << "no button " << title << " in " << box.dump();
        return nullptr;
    }
};

// Stand-ins of the desktop's two openers that find no program, as on a desktop without a file
// manager, a browser or a mail program: they log their arguments and exit 3, as xdg-open and
// xdg-email do then.
std::string failingOpeners(const fs::path& folder) {
    fs::create_directories(folder);
    for (const char* name : {"xdg-open", "xdg-email"}) {
        const auto script = folder / name;
        test::writeFile(script, "#!/bin/sh\nprintf '%s\\n' \"$*\" >>\"$0.log\"\nexit 3\n");
        fs::permissions(script, fs::perms::owner_all);
    }
    return "PATH=" + folder.string() + ":" + std::getenv("PATH");
}

TEST_F(IntegrationDesktop, TheSettingsLanguageModelLineFollowsAServerStartedWhileTheyAreOpen) {
    const int port = test::unusedLoopbackPort();
    test::writeFileInNewFolders(config / "com.harloven.tovik.shared.json",
                                nlohmann::json{{"llm.endpoint", "http://127.0.0.1:" + std::to_string(port)}}.dump());
    start();
    waitForWindow();
    xdo("key ctrl+comma");
    display->waitForFocusedWindow("Algemeen");
    xdo("key --delay 80 ctrl+Next ctrl+Next ctrl+Next");
    const std::string silent = "Geen taalmodel op dit adres. Start je de server later, dan vindt Tovik hem vanzelf.";
    waitForState([&](const nlohmann::json& state) {
        const auto& settings = state["window"]["settings"];
        return settings.is_object() && settings["title"] == "Transcriptie" && settings["llmLine"] == silent;
    });
    EXPECT_EQ(display->waitForFocusedWindow("Transcriptie").title, "Transcriptie");

    // The server comes up; the settings are left alone, and the program's next question finds it.
    test::HttpRig languageModel(port);
    languageModel.setRoute("/props", {{"body", R"({"default_generation_settings":{"n_ctx":4096}})"}});
    const auto found = waitForState([](const nlohmann::json& state) {
        return state["window"]["settings"].is_object() &&
               state["window"]["settings"]["llmLine"] == "Het taalmodel antwoordt: samenvatten kan.";
    });
    EXPECT_EQ(found["activity"]["summariesAvailable"], true);
    EXPECT_EQ(found["window"]["settings"]["title"], "Transcriptie");
    screenshot("settings-server-found");
}

// Installed into a prefix that the desktop's data folders do not name, as `cmake --install --prefix`
// leaves it: the windows carry the install tree's cassette, and the About window shows it.
TEST_F(IntegrationDesktop, TheWindowsAndTheAboutWindowCarryTheInstalledCassetteIcon) {
    const fs::path prefix = dir / "prefix";
    fs::create_directories(prefix / "share" / "tovik");
    fs::copy(test::buildDir() / "share" / "icons", prefix / "share" / "icons", fs::copy_options::recursive);
    const std::vector<std::pair<std::string, std::vector<std::string>>> looks = {
        {"light", {}}, {"dark", {"QT_QPA_PLATFORMTHEME=gtk3", "GTK_THEME=Adwaita:dark"}}};
    for (auto [look, settings] : looks) {
        SCOPED_TRACE(look);
        fs::remove(dir / "state.json");
        settings.push_back("TOVIK_RESOURCES=" + (prefix / "share" / "tovik").string());
        start(settings);
        auto state = waitForWindow();
        EXPECT_EQ(state["windowIcon"], "com.harloven.tovik");
        const auto& frame = state["window"]["frame"];
        const fs::path shot = screenshot("title-bar-" + look);
        EXPECT_EQ(runCommand("convert " + shellQuote(shot.string()) + " -crop " +
                             std::to_string(frame["width"].get<int>()) + "x48+" + std::to_string(frame["x"].get<int>()) +
                             "+" + std::to_string(frame["y"].get<int>()) + " +repage " + shellQuote(shot.string()))
                      .status,
                  0);
        click(state["window"]["menuBar"]["Tovik"]);
        choose("Over Tovik");
        waitForState([](const nlohmann::json& s) { return s["activeWindow"] == "about"; });
        screenshot("about-" + look);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

TEST_F(IntegrationDesktop, AFolderAPageAndAMailThatNothingOnTheDesktopOpensSayWhatToDoInstead) {
    const fs::path folder = music / "Overleg";
    fs::create_directories(folder);
    ASSERT_EQ(runCommand("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=3 -c:a aac " +
                         shellQuote((folder / "Overleg.m4a").string()))
                  .status,
              0);
    fs::copy(test::buildDir() / "share" / "tovik" / "help", dir / "resources" / "help", fs::copy_options::recursive);
    const fs::path bin = dir / "bin";
    start({failingOpeners(bin)});
    auto state = waitForWindow();

    // Archief, Open opnamemap: the folder's alert says where it is and what to open it with.
    click(state["window"]["menuBar"]["Archief"]);
    choose("Open opnamemap");
    auto box = waitForMessageBox("Map niet geopend");
    EXPECT_EQ(box["informativeText"], "Kan " + music.string() +
                                          " niet openen. Geen programma op deze computer opent mappen: open de map zelf "
                                          "in een bestandsbeheerder.");
    EXPECT_NE(test::readFile(bin / "xdg-open.log").find("file://" + music.string()), std::string::npos);
    screenshot("folder-not-opened");
    click(buttonAt(box, "OK"));
    state = waitForState([](const nlohmann::json& s) { return s["messageBoxes"].empty(); });

    // Help: the page, to open in a browser by hand.
    click(state["window"]["menuBar"]["Help"]);
    choose("Tovik-help");
    box = waitForMessageBox("Hulp niet geopend");
    EXPECT_EQ(box["informativeText"], "Geen programma op deze computer opent webpagina's. Open de hulp zelf in een browser: " +
                                          (dir / "resources" / "help" / "nl" / "index.html").string());
    click(buttonAt(box, "OK"));
    state = waitForState([](const nlohmann::json& s) { return s["messageBoxes"].empty(); });

    // The recording's audio by mail: no mail program takes it, and the other ways are offered.
    click(rowAt(state, "Overleg"));
    state = waitForState([](const nlohmann::json& s) {
        return s["window"]["detail"].is_object() && s["window"]["detail"]["shareAt"].is_array();
    });
    click(state["window"]["detail"]["shareAt"]);
    choose("Audio");
    choose("E-mail");
    box = waitForMessageBox("E-mail niet geopend");
    EXPECT_EQ(box["informativeText"], "Geen mailprogramma op deze computer nam het bericht aan. Bewaar een kopie of "
                                      "kopieer het bestand, en voeg het zelf aan een e-mail toe.");
    EXPECT_NE(test::readFile(bin / "xdg-email.log").find("--attach"), std::string::npos);
    screenshot("mail-not-opened");
    click(buttonAt(box, "Kopieer bestand"));
    std::string pasted;
    ASSERT_TRUE(test::waitUntil([&] {
        pasted = runCommand(test::inAppRig(dir.path(), "xclip -o -selection clipboard -t text/uri-list")).output;
        return pasted.find("Overleg.m4a") != std::string::npos;
    })) << pasted;
    EXPECT_EQ(pasted.rfind("file://", 0), 0u) << pasted;
}

}  // namespace
}  // namespace tovik
