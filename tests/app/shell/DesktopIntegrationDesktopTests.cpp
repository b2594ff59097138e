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

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovik {
namespace {

namespace fs = std::filesystem;
using test::runCommand;
using test::shellQuote;

// A port on loopback that nothing listens on now.
int unusedLoopbackPort() {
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

class IntegrationDesktop : public test::ProgramDesktop {
protected:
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
};

TEST_F(IntegrationDesktop, TheSettingsLanguageModelLineFollowsAServerStartedWhileTheyAreOpen) {
    const int port = unusedLoopbackPort();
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

}  // namespace
}  // namespace tovik
