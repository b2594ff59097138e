#include "app/files/RecorderError.h"
#include "app/library/Counterparts.h"
#include "tests/app/library/SyncTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace tovik {
namespace {

using test::entryNames;
using test::writeFile;
using test::writeFileInNewFolders;
using Kind = Counterpart::Kind;

// A recording folder of a sidecar (created date and, when above 0, its length) and, unless empty,
// the audio `audio`.
void makeSidecarOnly(const fs::path& folder, const std::string& created, double duration,
                     const std::string& audio = "talk") {
    nlohmann::json sidecar{{"created", created}, {"markers", nlohmann::json::array()}};
    if (duration > 0) sidecar["duration"] = duration;
    writeFileInNewFolders(folder / ".tovik.json", sidecar.dump());
    if (!audio.empty()) writeFile(folder / (folder.filename().string() + ".m4a"), audio);
}

// Audio of 300 KiB, one byte of it changed at `at` (none when negative).
std::string longAudio(long at = -1) {
    std::string bytes(300 * 1024, 'a');
    if (at >= 0) bytes[static_cast<size_t>(at)] = 'b';
    return bytes;
}

TEST(Counterparts, SameRecordingByCreatedDateLengthWithinOneSecondAndAudio) {
    const std::string date = "2025-03-14T09:26:53Z";
    struct Candidate {
        double duration;
        std::string audio = "talk";
    };
    struct Case {
        const char* name;
        double own;
        std::vector<Candidate> candidates;  // folders C0, C1, ... of the same date in the other location
        Counterpart::Kind kind;
        int chosen;  // index of the candidate named in the result
        std::string ownAudio = "talk";
    };
    const Case cases[] = {
        {"exactly one second apart", 100.0, {{101.0}}, Kind::same, 0},
        {"just outside", 100.0, {{101.01}}, Kind::doubt, 0},
        {"shorter within", 100.0, {{99.5}}, Kind::same, 0},
        {"own length unknown", 0, {{100.0}, {100.0}}, Kind::doubt, 0},
        {"candidate length unknown", 100.0, {{0}}, Kind::doubt, 0},
        {"first too long, second close", 100.0, {{120.0}, {100.4}}, Kind::same, 1},
        // Imports of one moment: one date and one length, other conversations.
        {"other audio of another size", 100.0, {{100.0, "other talk"}}, Kind::doubt, 0},
        {"first other audio, second the same", 100.0, {{100.0, "tlak"}, {100.0}}, Kind::same, 1},
        {"same size, first block differs", 100.0, {{100.0, longAudio(10)}}, Kind::doubt, 0, longAudio()},
        {"same size, middle differs", 100.0, {{100.0, longAudio(150 * 1024)}}, Kind::doubt, 0, longAudio()},
        {"same size, last byte differs", 100.0, {{100.0, longAudio(300 * 1024 - 1)}}, Kind::doubt, 0, longAudio()},
        {"long audio alike", 100.0, {{100.0, longAudio()}}, Kind::same, 0, longAudio()},
        {"no audio there", 100.0, {{100.0, ""}}, Kind::doubt, 0},
        {"no audio here", 100.0, {{100.0}}, Kind::doubt, 0, ""},
    };
    for (const Case& c : cases) {
        test::TempDir local;
        test::TempDir other;
        makeSidecarOnly(local / "Talk", date, c.own, c.ownAudio);
        for (size_t i = 0; i < c.candidates.size(); ++i)
            makeSidecarOnly(other / ("C" + std::to_string(i)), date, c.candidates[i].duration, c.candidates[i].audio);
        makeSidecarOnly(other / "Later", "2025-03-14T09:26:54Z", c.own, c.ownAudio);
        const CreatedDateIndex index = createdDateIndex(other.path());
        EXPECT_EQ(counterpart(local / "Talk", index), (Counterpart{c.kind, other / ("C" + std::to_string(c.chosen))}))
            << c.name;
    }
}

TEST(Counterparts, UnreadableSidecarsAndTheFolderItselfAreNeverCounterparts) {
    test::TempDir root;
    makeSidecarOnly(root / "B", "2025-03-14T09:26:53Z", 10);
    makeSidecarOnly(root / "a", "2025-03-14T09:26:53Z", 10);
    writeFileInNewFolders(root / "Broken" / ".tovik.json", "{");
    makeSidecarOnly(root / ".Hidden", "2025-03-14T09:26:53Z", 10);
    makeSidecarOnly(root / "Templates", "2025-03-14T09:26:53Z", 10);

    const CreatedDateIndex index = createdDateIndex(root.path());
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index.begin()->second, (std::vector<fs::path>{root / "a", root / "B"})) << "file-manager order";
    EXPECT_EQ(counterpart(root / "Broken", index), Counterpart{});

    const CreatedDateIndex onlySelf{{index.begin()->first, {root / "a"}}};
    EXPECT_EQ(counterpart(root / "a", onlySelf), Counterpart{});
    const CreatedDateIndex selfSpelledOtherwise{{index.begin()->first, {root / "x" / ".." / "a"}}};
    EXPECT_EQ(counterpart(root / "a", selfSpelledOtherwise), Counterpart{});
    EXPECT_EQ(counterpart(root / "a", index), (Counterpart{Kind::same, root / "B"}));
}

TEST(Counterparts, ContainmentMapsTheFolderNameAndIgnoresFilesThatNeverCount) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& local, const fs::path& copy)> change;
        bool contained;
    };
    const Case cases[] = {
        {"identical under the copy's name", [](const fs::path&, const fs::path&) {}, true},
        {"leftovers only here",
         [](const fs::path& local, const fs::path&) {
             for (const char* name : {".DS_Store", ".cover-1A2B.jpg", ".embedding-3.m4a", "A.converting.m4a"})
                 writeFile(local / name, "leftover");
         },
         true},
        {"subfolder here", [](const fs::path& local, const fs::path&) { fs::create_directory(local / "extra"); }, false},
        {"size differs", [](const fs::path&, const fs::path& copy) { writeFile(copy / "A 2 Sales.md", "longer text"); }, false},
        {"markers missing there", [](const fs::path&, const fs::path& copy) { fs::remove(copy / ".markers.json"); }, false},
        {"other name kept", [](const fs::path&, const fs::path& copy) { fs::rename(copy / "notes.txt", copy / "A 2 notes.txt"); }, false},
        {"no audio there", [](const fs::path&, const fs::path& copy) { fs::remove(copy / "A 2.m4a"); }, false},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const fs::path local = dir / "A";
        const fs::path copy = dir / "A 2";
        for (const auto& [folder, name] : {std::pair{local, std::string("A")}, std::pair{copy, std::string("A 2")}}) {
            writeFileInNewFolders(folder / (name + ".m4a"), "audio");
            writeFile(folder / (name + " Sales.md"), "summary");
            writeFile(folder / "notes.txt", "notes");
            writeFile(folder / ".markers.json", "{}");
            writeFile(folder / ".tovik.json", test::finishedSidecar);
        }
        c.change(local, copy);
        EXPECT_EQ(isContainedInCopy(local, copy), c.contained) << c.name;
    }
    EXPECT_FALSE(isContainedInCopy("/nonexistent/A", "/nonexistent/A 2"));
}

TEST(Counterparts, CopyOutOfTheSyncFolderTakesAFreeNameAndAppearsWhole) {
    test::TempDir sync;
    test::TempDir local;
    writeFileInNewFolders(sync / "Talk" / "Talk.m4a", "audio");
    writeFile(sync / "Talk" / "Talk.json", R"({"title": "Talk", "audio": "Talk.m4a", "segments": []})");
    writeFile(sync / "Talk" / ".tovik.json", test::finishedSidecar);
    writeFile(sync / "Talk" / ".markers.json", "{}");
    writeFile(sync / "Talk" / "Talk Notulen.md", "# Talk");
    writeFile(sync / "Talk" / ".cover-5F3A.png", "png");
    // What Syncthing leaves: a file it was still fetching, its copy of a conflict.
    writeFile(sync / "Talk" / ".syncthing.Talk.m4a.tmp", "half");
    writeFile(sync / "Talk" / ".tovik.sync-conflict-20261225-101500-7GH2KLM.json", "{}");
    fs::create_directory(local / "Talk");

    const fs::path copied = copyRecordingFromSyncFolder(sync / "Talk", local.path());
    EXPECT_EQ(copied, local / "Talk 2");
    EXPECT_EQ(entryNames(copied), (std::vector<std::string>{".cover-5F3A.png", ".markers.json", ".tovik.json",
                                                            "Talk 2 Notulen.md", "Talk 2.json", "Talk 2.m4a"}));
    EXPECT_EQ(nlohmann::json::parse(test::readFile(copied / "Talk 2.json"))["title"], "Talk 2");
    EXPECT_EQ(entryNames(sync / "Talk").size(), 8u) << "the sync folder keeps everything";
    EXPECT_EQ(entryNames(local.path()), (std::vector<std::string>{"Talk", "Talk 2"}));
}

TEST(Counterparts, SyncProgramLeftoversAreKnownByNameWhateverTheRecordingIsCalled) {
    struct Case {
        const char* file;
        const char* folder;
        bool leftover;
    };
    const Case cases[] = {
        {".syncthing.Talk.m4a.tmp", "Talk", true},
        {"~syncthing~Talk.m4a.tmp", "Talk", true},
        {".tovik.sync-conflict-20261225-101500-7GH2KLM.json", "Talk", true},
        {"Talk.sync-conflict-20261225-101500-7GH2KLM.m4a", "Talk", true},
        {".stfolder", "Talk", true},
        {"Talk (Anna's conflicted copy 2026-12-25).json", "Talk", true},
        {".Talk.m4a.~1a2b3c", "Talk", true},
        {".sync_4f2a.db", "Talk", true},
        {".dropbox.attr", "Talk", true},
        {"Talk.m4a.!sync", "Talk", true},
        {".unison.Talk.m4a.1234.unison.tmp", "Talk", true},
        // The recording's own files.
        {"Talk.m4a", "Talk", false},
        {"Talk.json", "Talk", false},
        {"Talk Notulen.md", "Talk", false},
        {".tovik.json", "Talk", false},
        {".markers.json", "Talk", false},
        {".cover-5F3A.png", "Talk", false},
        {".syncthing.tmp", "Talk", false},
        // Called so by the person, not by a client.
        {"Plan.sync-conflict-oplossen.m4a", "Plan.sync-conflict-oplossen", false},
        {"Ruzie (conflicted copy).json", "Ruzie (conflicted copy)", false},
        {"Ruzie (conflicted copy).sync-conflict-20261225-101500-7GH2KLM.json", "Ruzie (conflicted copy)", true},
    };
    for (const Case& c : cases) EXPECT_EQ(isSyncProgramLeftover(c.file, c.folder), c.leftover) << c.file;
}

TEST(Counterparts, AFailedCopyLeavesNothingBehind) {
    test::TempDir sync;
    test::TempDir local;
    writeFileInNewFolders(sync / "Silent" / ".tovik.json", test::finishedSidecar);
    writeFile(sync / "Silent" / "Silent.json", "{}");
    try {
        copyRecordingFromSyncFolder(sync / "Silent", local.path());
        FAIL() << "copied a recording without audio";
    } catch (const RecorderError& error) {
        EXPECT_EQ(error.message(), "Silent bevat geen bruikbare audio.");
    }
    EXPECT_TRUE(entryNames(local.path()).empty());

    // A file the sync client has not brought here yet, and the user gives up waiting.
    writeFileInNewFolders(sync / "Talk" / "Talk.m4a", "audio");
    writeFile(sync / "Talk" / "Talk.md", "# Talk");
    struct NotHereYet : DownloadStatusProvider {
        std::optional<ItemDownloadState> state(const fs::path& file) const override {
            if (file.extension() == ".md") return ItemDownloadState{true, DownloadingStatus::notDownloaded};
            return ItemDownloadState{};
        }
        void startDownloading(const fs::path&) const override {}
    } provider;
    std::stop_source cancel;
    cancel.request_stop();
    EXPECT_THROW(copyRecordingFromSyncFolder(sync / "Talk", local.path(), cancel.get_token(), provider), CancellationError);
    EXPECT_TRUE(entryNames(local.path()).empty()) << "no partial folder, hidden or not";
    EXPECT_THROW(copyRecordingFromSyncFolder(sync / "Missing", local.path()), fs::filesystem_error);
}

}  // namespace
}  // namespace tovik
