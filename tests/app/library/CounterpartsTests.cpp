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

// A recording folder known only by its sidecar: created date and, when above 0, its length.
void makeSidecarOnly(const fs::path& folder, const std::string& created, double duration) {
    nlohmann::json sidecar{{"created", created}, {"markers", nlohmann::json::array()}};
    if (duration > 0) sidecar["duration"] = duration;
    writeFileInNewFolders(folder / ".tovik.json", sidecar.dump());
}

TEST(Counterparts, SameRecordingByCreatedDateAndLengthWithinOneSecond) {
    const std::string date = "2025-03-14T09:26:53Z";
    struct Case {
        const char* name;
        double own;
        std::vector<double> candidates;  // folders C0, C1, ... of the same date in the other location
        Counterpart::Kind kind;
        int chosen;  // index of the candidate named in the result
    };
    const Case cases[] = {
        {"exactly one second apart", 100.0, {101.0}, Kind::same, 0},
        {"just outside", 100.0, {101.01}, Kind::doubt, 0},
        {"shorter within", 100.0, {99.5}, Kind::same, 0},
        {"own length unknown", 0, {100.0, 100.0}, Kind::doubt, 0},
        {"candidate length unknown", 100.0, {0}, Kind::doubt, 0},
        {"first too long, second close", 100.0, {120.0, 100.4}, Kind::same, 1},
    };
    for (const Case& c : cases) {
        test::TempDir local;
        test::TempDir other;
        makeSidecarOnly(local / "Talk", date, c.own);
        for (size_t i = 0; i < c.candidates.size(); ++i)
            makeSidecarOnly(other / ("C" + std::to_string(i)), date, c.candidates[i]);
        makeSidecarOnly(other / "Later", "2025-03-14T09:26:54Z", c.own);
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
    fs::create_directory(local / "Talk");

    const fs::path copied = copyRecordingFromSyncFolder(sync / "Talk", local.path());
    EXPECT_EQ(copied, local / "Talk 2");
    EXPECT_EQ(entryNames(copied), (std::vector<std::string>{".markers.json", ".tovik.json", "Talk 2.json", "Talk 2.m4a"}));
    EXPECT_EQ(nlohmann::json::parse(test::readFile(copied / "Talk 2.json"))["title"], "Talk 2");
    EXPECT_EQ(entryNames(sync / "Talk"), (std::vector<std::string>{".markers.json", ".tovik.json", "Talk.json", "Talk.m4a"}));
    EXPECT_EQ(entryNames(local.path()), (std::vector<std::string>{"Talk", "Talk 2"}));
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
