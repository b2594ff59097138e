#include "app/library/StagedPublishing.h"
#include "tests/app/library/SyncTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace tovik {
namespace {

using test::entryNames;
using test::makeRecordingFolder;
using test::writeFile;
using test::writeFileInNewFolders;

TEST(StagedPublishing, OnlyFinishedRecordingsAreSelectedForPublishing) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::optional<std::string> sidecar;
        bool finished;
    };
    const Case cases[] = {
        {"finished", {"A.m4a"}, test::finishedSidecar, true},
        {"capture still there", {"A.m4a", "A.caf"}, test::finishedSidecar, false},
        {"being converted", {"A.caf", "A.converting.m4a"}, test::finishedSidecar, false},
        {"no m4a", {"A.wav"}, test::finishedSidecar, false},
        {"suffix case matters", {"A.M4A"}, test::finishedSidecar, false},
        {"still recording", {"A.m4a"}, R"({"created": "2025-03-14T09:26:53Z", "markers": [], "recording": true})", false},
        {"recording cleared", {"A.m4a"}, R"({"created": "2025-03-14T09:26:53Z", "markers": [], "recording": false})", true},
        {"unreadable sidecar", {"A.m4a"}, "{not json", true},
        {"sidecar without created", {"A.m4a"}, R"({"recording": true})", true},
        {"no sidecar", {"A.m4a"}, std::nullopt, true},
    };
    for (const Case& c : cases) {
        test::TempDir staging;
        const fs::path folder = staging / "A";
        fs::create_directory(folder);
        for (const auto& file : c.files) writeFile(folder / file, "x");
        if (c.sidecar) writeFile(folder / ".tovik.json", *c.sidecar);
        EXPECT_EQ(isFinishedStagedFolder(folder), c.finished) << c.name;
    }
}

TEST(StagedPublishing, HiddenFilesAndLinksAreNeverPublishedAndTheRestGoInNameOrder) {
    test::TempDir staging;
    for (const char* name : {"b", "B", "A 2", ".hidden", "Unfinished"}) makeRecordingFolder(staging / name);
    writeFile(staging / "Unfinished" / "Unfinished.caf", "x");
    writeFile(staging / "loose.m4a", "x");
    fs::create_directory_symlink(staging / "B", staging / "Link");
    EXPECT_EQ(finishedStagedFolders(staging.path()),
              (std::vector<fs::path>{staging / "A 2", staging / "B", staging / "b"}));
    EXPECT_TRUE(finishedStagedFolders(staging / "missing").empty());
}

TEST(StagedPublishing, TakenNameMovesInStagingFirstWithItsFiles) {
    test::TempDir staging;
    test::TempDir root;
    makeRecordingFolder(staging / "Talk");
    writeFile(staging / "Talk" / "Talk.json", R"({"title": "Talk", "audio": "Talk.m4a", "segments": []})");
    fs::create_directory(root / "Talk");

    const fs::path published = moveIntoSyncFolder(staging / "Talk", root.path());
    EXPECT_EQ(published, root / "Talk 2");
    EXPECT_EQ(entryNames(published), (std::vector<std::string>{".tovik.json", "Talk 2.json", "Talk 2.m4a"}));
    const auto transcript = nlohmann::json::parse(test::readFile(published / "Talk 2.json"));
    EXPECT_EQ(transcript["title"], "Talk 2");
    EXPECT_EQ(transcript["audio"], "Talk 2.m4a");
    EXPECT_TRUE(entryNames(staging.path()).empty());
    EXPECT_EQ(entryNames(root / "Talk"), std::vector<std::string>{});
}

TEST(StagedPublishing, MissingSyncFolderIsNeverCreatedAndTheRecordingStays) {
    test::TempDir staging;
    test::TempDir mount;
    makeRecordingFolder(staging / "Talk");
    try {
        moveIntoSyncFolder(staging / "Talk", mount / "Sync");
        FAIL() << "moved into a missing folder";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOENT);
    }
    EXPECT_FALSE(fs::exists(mount / "Sync"));
    EXPECT_EQ(entryNames(staging / "Talk"), (std::vector<std::string>{".tovik.json", "Talk.m4a"}));
}

TEST(StagedPublishing, MoveToFolderCreatesTheFolderAndTakesAFreeName) {
    test::TempDir staging;
    test::TempDir home;
    makeRecordingFolder(staging / "Talk");
    makeRecordingFolder(staging / "Other");
    const fs::path local = home / "Music" / "Tovik";
    EXPECT_EQ(moveToFolder(staging / "Other", local), local / "Other");
    writeFileInNewFolders(local / "talk.m4a");  // a case-insensitive peer would see the same name
    EXPECT_EQ(moveToFolder(staging / "Talk", local), local / "Talk 2");
    EXPECT_EQ(entryNames(local / "Talk 2"), (std::vector<std::string>{".tovik.json", "Talk 2.m4a"}));
}

TEST(StagedPublishing, OneRunAtATimeHoldsTheStagingFolder) {
    test::TempDir staging;
    auto first = PublishLock::acquire(staging.path());
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(PublishLock::acquire(staging.path()).has_value());
    first.reset();
    EXPECT_TRUE(PublishLock::acquire(staging.path()).has_value());
    EXPECT_TRUE(PublishLock::acquire(staging / "missing").has_value());
    EXPECT_TRUE(finishedStagedFolders(staging.path()).empty()) << "the lock file is not a recording";
}

}  // namespace
}  // namespace tovik
