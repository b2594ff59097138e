// The tray menu's model line follows the model download, its failure offers a retry, and a
// finished download warms the recogniser; a loopback hub serves the files.
#include "app/shell/TestHooks.h"
#include "app/shell/TovikApp.h"
#include "speech/models/SHA256.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/support/HttpRig.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tovik {
namespace {

namespace fs = std::filesystem;
using test::processEventsUntil;

TEST(SpeechModelLine, AFailedDownloadOffersARetryThatInstallsAndWarms) {
    test::offscreenApplication();
    test::HttpRig hub;
    test::TempDir resources;
    ::setenv("TOVIK_RESOURCES", resources.path().c_str(), 1);
    ::setenv("TOVIK_HUB_ENDPOINT", hub.url().c_str(), 1);
    ::setenv("TOVIK_MIRROR_ENDPOINT", hub.url().c_str(), 1);
    // Fewer than the recogniser's six files: only the finished download warms it, not the check.
    const std::string meta = R"({"meta":1})";
    const std::string lockText = nlohmann::json{
        {"sayo", {{"repo", "corvent-labs/sayo"},
                  {"commit", "v0.5.0"},
                  {"files", {{"meta.json", {{"size", meta.size()}, {"sha256", SHA256::hash(meta)}}}}}}}}
                                     .dump();
    test::writeFile(resources / "models.lock.json", lockText);

    std::atomic<int> warmUps = 0;
    ShellServices services;
    services.warmUp = [&warmUps] { ++warmUps; };
    services.alert = [](const Alert&) { return -1; };
    TovikApp app(std::move(services));
    app.launch();
    const auto line = [&] { return stateSnapshot(app)["modelsLine"]; };
    ASSERT_TRUE(processEventsUntil([&] { return line() == "Spraakmodellen niet gedownload. Probeer opnieuw"; }))
        << line();
    QAction* item = nullptr;
    for (QAction* action : app.trayIcon().trayIcon()->contextMenu()->actions()) {
        if (action->text().contains("Spraakmodellen")) {
            item = action;
        }
    }
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isEnabled()) << "a failure is a retry";

    hub.setRoute("/corvent-labs/sayo/resolve/v0.5.0/meta.json", {{"body", meta}, {"delay", 0.5}});
    item->trigger();
    EXPECT_EQ(line(), "Spraakmodellen downloaden… 0%");
    EXPECT_FALSE(item->isEnabled()) << "the download's line is not a command";
    ASSERT_TRUE(processEventsUntil([&] { return line().is_null() && warmUps == 1; })) << line();
    const auto models = test::privateHome() / "Music/Tovik/.models";
    EXPECT_EQ(test::readFile(models / "sayo/meta.json"), meta);
    // The check three seconds after the launch finds the recogniser incomplete and warms nothing.
    processEventsUntil([] { return false; });
    EXPECT_EQ(warmUps, 1);
    EXPECT_EQ(stateSnapshot(app)["speechModelWarmUps"], 1);
    ::unsetenv("TOVIK_RESOURCES");
    ::unsetenv("TOVIK_HUB_ENDPOINT");
    ::unsetenv("TOVIK_MIRROR_ENDPOINT");
}

}  // namespace
}  // namespace tovik
