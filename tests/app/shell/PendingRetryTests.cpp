// Recordings waiting in staging while sync is on reach the sync folder when the application
// comes forward (here: the tray menu opens), at most once a minute, and at once when the user
// chooses the sync folder; the moves are followed as the launch's are.
#include "app/files/RecordingsFolder.h"
#include "app/library/SyncFolder.h"
#include "app/preferences/AppLanguage.h"
#include "app/preferences/Preferences.h"
#include "app/shell/TestHooks.h"
#include "app/shell/TovikApp.h"
#include "tests/app/shell/ShellTestSupport.h"

#include <QMenu>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace tovik {
namespace {

namespace fs = std::filesystem;

void makeFinishedStagedRecording(const fs::path& folder) {
    const std::string name = folder.filename().string();
    fs::create_directories(folder);
    test::writeFile(folder / (name + ".m4a"), "audio");
    test::writeFile(folder / ".tovik.json", R"({"created": "2025-03-14T09:26:53Z", "markers": []})");
}

TEST(PendingRetry, TheTrayMenuRetriesOnceAMinuteAndChoosingTheSyncFolderRetriesAtOnce) {
    test::offscreenApplication();
    test::TempDir dir;
    const fs::path staging = dir / "Staging";
    const fs::path root = dir / "Sync";
    fs::create_directories(staging);
    fs::create_directories(root);
    Preferences& shared = sharedDefaults();
    shared.setBool(PreferenceKey::iCloudSync, true);
    shared.setString(PreferenceKey::syncFolder, root.string());
    SyncFolder sync(shared, staging);

    auto recording = std::make_shared<test::HandRecording>();
    ShellServices services;
    services.recording = recording;
    services.sync = &sync;
    services.probeLanguageModel = [] { return false; };
    services.alert = [](const Alert&) { return -1; };
    services.chooseFolder = [&root](const std::string&, const std::string&, const fs::path&) {
        return std::optional<fs::path>(root);
    };
    TovikApp app(std::move(services));
    app.launch();
    ASSERT_TRUE(test::processEventsUntil([&] { return stateSnapshot(app).value("launchTaskFinished", false); }));

    shared.setBool("iCloudPendingNoticeShown", true);
    makeFinishedStagedRecording(staging / "Talk");
    // This run's recording, which the menus act on, follows its folder into the sync folder.
    recording->last = staging / "Talk" / "Talk.m4a";
    app.tray().menuNeedsUpdate(app.tray().trayMenu());
    EXPECT_TRUE(test::processEventsUntil([&] { return fs::exists(root / "Talk" / "Talk.m4a"); }));
    // The move happens on a worker; the application follows it when the result comes back.
    EXPECT_TRUE(test::processEventsUntil([&] { return app.currentRecording().lastRecording() == std::optional(root / "Talk" / "Talk.m4a"); }))
        << app.currentRecording().lastRecording().value_or("").string();
    EXPECT_TRUE(test::processEventsUntil([&] { return !shared.boolValue("iCloudPendingNoticeShown"); }))
        << "the notice may come again for the next recording that has to wait";

    makeFinishedStagedRecording(staging / "Later");
    EXPECT_FALSE(app.storage().retryPendingMoves(true)) << "within a minute of the tray menu";
    ASSERT_TRUE(app.storage().chooseSyncFolder());
    EXPECT_TRUE(test::processEventsUntil([&] { return fs::exists(root / "Later" / "Later.m4a"); }));

    shared.remove(PreferenceKey::iCloudSync);
    shared.remove(PreferenceKey::syncFolder);
}

}  // namespace
}  // namespace tovik
