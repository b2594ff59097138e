#include "app/library/InAppNotifications.h"
#include "app/library/Library.h"
#include "app/library/LibraryLocations.h"
#include "app/library/LibrarySearch.h"
#include "tests/app/library/LibraryTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <future>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono;
using nlohmann::json;

namespace tovik {
namespace {

using test::TempDir;
using test::utc;
using test::writeRecording;

// A transcript whose segments hold the given texts, one word per space-separated piece.
std::string transcript(const std::vector<std::string>& segments, const json& speakerNames = json::object()) {
    json value = {{"title", "x"}, {"segments", json::array()}, {"speakerNames", speakerNames}};
    for (const std::string& text : segments) {
        json words = json::array();
        size_t start = 0;
        while (start <= text.size()) {
            const size_t end = std::min(text.find(' ', start), text.size());
            words.push_back({{"text", text.substr(start, end - start)}, {"start", 0}, {"end", 1}});
            start = end + 1;
        }
        value["segments"].push_back({{"speaker", "A"}, {"words", words}});
    }
    return value.dump();
}

std::vector<std::string> titles(const std::vector<Recording>& recordings) {
    std::vector<std::string> out;
    for (const Recording& recording : recordings) out.push_back(recording.title());
    return out;
}

// A library over a fixed root and staging folder, with no sync settings involved.
struct TestLibrary {
    explicit TestLibrary(const fs::path& rootFolder, std::optional<fs::path> stagingFolder = std::nullopt) {
        test::application();
        library.root = [rootFolder] { return rootFolder; };
        library.isRootKnown = [] { return true; };
        library.staging = [stagingFolder] { return stagingFolder; };
    }
    void refresh() { ASSERT_TRUE(test::finishes(library.refresh())); }
    Library library;
};

TEST(LibraryScan, NewestFirstTiesByFolderNameStagedAfterLibraryFoldersOfTheSameDate) {
    TempDir dir;
    const fs::path root = dir / "Tovik";
    const fs::path staging = dir / "staging";
    const auto day = utc(2025, 3, 14, 9, 0);
    writeRecording(root / "b talk", day, {{"b talk.m4a", "x"}});
    writeRecording(root / "A talk", day, {{"A talk.m4a", "x"}});
    writeRecording(root / "Newest", utc(2025, 3, 15, 9, 0), {{"Newest.json", transcript({"hoi"})}});
    writeRecording(root / "Oldest", utc(2024, 1, 1, 9, 0), {{"Oldest.mp3", "x"}});
    writeRecording(root / "Templates", day, {{"Templates.m4a", "x"}});
    writeRecording(root / ".hidden", day, {{".hidden.m4a", "x"}});
    writeRecording(root / "Capture", day, {{"Capture.caf", "x"}});
    writeRecording(staging / "Staged", day, {{"Staged.m4a", "x"}});
    writeRecording(staging / "Still recording", day, {{"Still recording.m4a", "x"}},
                   [](RecordingMeta& meta) { meta.recording = true; });
    writeRecording(staging / "Converting", day, {{"Converting.m4a", "x"}, {"Converting.caf", "x"}});

    EXPECT_EQ(titles(Library::scan(root, staging)),
              (std::vector<std::string>{"Newest", "A talk", "b talk", "Staged", "Oldest"}));
    EXPECT_EQ(titles(Library::scan(root, std::nullopt)),
              (std::vector<std::string>{"Newest", "A talk", "b talk", "Oldest"}));

    TestLibrary library(root, staging);
    EXPECT_FALSE(library.library.hasLoaded());
    library.refresh();
    EXPECT_TRUE(library.library.hasLoaded());
    EXPECT_EQ(titles(library.library.recordings()),
              (std::vector<std::string>{"Newest", "A talk", "b talk", "Staged", "Oldest"}));
}

TEST(LibraryScan, AnEmptyOrMissingRootGivesAnEmptyLoadedList) {
    TempDir dir;
    for (const fs::path& root : {dir.path(), dir / "missing"}) {
        TestLibrary library(root, dir / "no staging");
        int changes = 0;
        QObject::connect(&library.library, &Library::hasLoadedChanged, [&] { ++changes; });
        library.refresh();
        EXPECT_TRUE(library.library.hasLoaded());
        EXPECT_TRUE(library.library.recordings().empty());
        EXPECT_EQ(changes, 1);
    }
}

TEST(LibraryRefresh, OnlyTheLatestRefreshIsAppliedWhenAnEarlierScanEndsLast) {
    TempDir dir;
    writeRecording(dir / "first" / "Old list", utc(2025, 1, 1, 9, 0), {{"Old list.json", transcript({"oud"})}});
    writeRecording(dir / "second" / "New list", utc(2025, 1, 2, 9, 0), {{"New list.json", transcript({"nieuw"})}});
    TestLibrary library(dir / "first");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    library.library.scanner = [&, released](const fs::path& root, const std::optional<fs::path>& staging) {
        if (root == dir / "first") released.wait();
        return Library::scan(root, staging);
    };
    int listChanges = 0;
    QObject::connect(&library.library, &Library::recordingsChanged, [&] { ++listChanges; });

    QFuture<void> first = library.library.refresh();
    library.library.root = [&] { return dir / "second"; };
    QFuture<void> second = library.library.refresh();
    ASSERT_TRUE(test::finishes(second));
    release.set_value();
    ASSERT_TRUE(test::finishes(first));
    test::runFor(milliseconds(50));

    EXPECT_EQ(titles(library.library.recordings()), std::vector<std::string>{"New list"});
    EXPECT_EQ(listChanges, 1);
    EXPECT_EQ(library.library.preview(dir / "second" / "New list"), "nieuw");
    EXPECT_FALSE(library.library.preview(dir / "first" / "Old list"));
}

TEST(LibraryRefresh, DoesNothingWhileTheRootIsUnknown) {
    TempDir dir;
    writeRecording(dir / "Talk", utc(2025, 1, 1, 9, 0), {{"Talk.m4a", "x"}});
    TestLibrary library(dir.path());
    library.library.isRootKnown = [] { return false; };
    library.refresh();
    EXPECT_EQ(library.library.refreshes(), 0);
    EXPECT_FALSE(library.library.hasLoaded());
    library.library.isRootKnown = [] { return true; };
    library.refresh();
    EXPECT_EQ(library.library.recordings().size(), 1u);
}

TEST(LibraryRefresh, ObservingStartsOnceAndRefreshesOnTheLibraryAndSyncNotices) {
    TempDir dir;
    writeRecording(dir / "Talk", utc(2025, 1, 1, 9, 0), {{"Talk.m4a", "x"}});
    TestLibrary library(dir.path());
    library.library.startObserving();
    library.library.startObserving();
    ASSERT_TRUE(test::runUntil([&] { return library.library.hasLoaded(); }));
    test::runFor(milliseconds(50));
    EXPECT_EQ(library.library.refreshes(), 1);

    writeRecording(dir / "New", utc(2025, 1, 2, 9, 0), {{"New.m4a", "x"}});
    InAppNotifications::center().post("tovikLibraryChanged");
    ASSERT_TRUE(test::runUntil([&] { return library.library.recordings().size() == 2; }));
    InAppNotifications::center().post("tovikICloudReady");
    InAppNotifications::center().post("tovikWindowVisibility");
    ASSERT_TRUE(test::runUntil([&] { return library.library.refreshes() == 3; }));
    test::runFor(milliseconds(50));
    EXPECT_EQ(library.library.refreshes(), 3);
}

TEST(LibraryScan, AFolderReplacedDuringTheScanIsNeverShownHalfOld) {
    TempDir dir;
    const fs::path root = dir / "Tovik";
    // Two whole states of one recording, exchanged in one step again and again.
    writeRecording(root / "Talk", utc(2024, 1, 1, 9, 0), {{"Talk.m4a", "x"}},
                   [](RecordingMeta& meta) { meta.color = "blue"; });
    writeRecording(dir / "Talk", utc(2025, 1, 1, 9, 0), {{"Talk.json", transcript({"hoi"})}},
                   [](RecordingMeta& meta) { meta.color = "green"; });
    std::atomic<bool> stop = false;
    std::thread swapper([&] {
        // Paced, so that the folder also holds still long enough to be read whole now and then.
        while (!stop) {
            renameat2(AT_FDCWD, (root / "Talk").c_str(), AT_FDCWD, (dir / "Talk").c_str(), RENAME_EXCHANGE);
            std::this_thread::sleep_for(microseconds(300));
        }
    });
    int seen = 0;
    for (int i = 0; i < 300; ++i) {
        for (const Recording& recording : Library::scan(root, std::nullopt)) {
            ++seen;
            const bool old = recording.audio && !recording.transcript && recording.color == TapeColor::blue &&
                             recording.date == utc(2024, 1, 1, 9, 0);
            const bool fresh = !recording.audio && recording.transcript && recording.color == TapeColor::green &&
                               recording.date == utc(2025, 1, 1, 9, 0);
            EXPECT_TRUE(old || fresh) << "a mixture of two states at scan " << i;
        }
    }
    stop = true;
    swapper.join();
    EXPECT_GT(seen, 0);
}

TEST(LibraryLocations, TheSyncFolderIsTheRootOnlyWhileSyncIsOnAndTheFolderExists) {
    TempDir dir;
    Preferences shared(dir / "shared.json");
    shared.setString("outputDir", (dir / "Recordings").string());
    EXPECT_EQ(libraryRoot(shared), dir / "Recordings");
    shared.setString("syncFolder", (dir / "Sync").string());
    shared.setBool("iCloudSync", true);
    EXPECT_EQ(libraryRoot(shared), dir / "Recordings") << "a sync folder that is missing";
    fs::create_directory(dir / "Sync");
    EXPECT_EQ(libraryRoot(shared), dir / "Sync");
    shared.setBool("iCloudSync", false);
    EXPECT_EQ(libraryRoot(shared), dir / "Recordings");
}

struct SearchFixture : ::testing::Test {
    void SetUp() override {
        const auto day = utc(2025, 3, 14, 9, 0);
        writeRecording(dir / "Overleg Jan", day, {{"Overleg Jan.m4a", "x"}});
        writeRecording(dir / "Weekstart", day - hours(1), {{"Weekstart.json", transcript({"met Jansen over de planning"})}});
        writeRecording(dir / "Interview", day - hours(2),
                       {{"Interview.json", transcript({"goedemorgen"}, {{"Speaker 1", "Jan"}})}});
        writeRecording(dir / "Café", day - hours(3), {{"Café.m4a", "x"}});
        writeRecording(dir / "Names only", day - hours(4),
                       {{"Names only.json", transcript({}, {{"A", "Piet"}, {"B", "Kees"}})}});
        writeRecording(dir / "Broken", day - hours(5), {{"Broken.json", R"({"title": "Broken"})"}});
        library.refresh();
    }
    TempDir dir;
    TestLibrary library{dir.path()};
};

TEST_F(SearchFixture, MatchesTitlesTranscriptWordsAndSpeakerNamesIgnoringCaseAndAccents) {
    const Library& model = library.library;
    EXPECT_EQ(titles(model.filtered("jan")), (std::vector<std::string>{"Overleg Jan", "Weekstart", "Interview"}));
    EXPECT_EQ(titles(model.filtered("JANSEN")), std::vector<std::string>{"Weekstart"});
    EXPECT_EQ(titles(model.filtered("cafe")), std::vector<std::string>{"Café"});
    EXPECT_EQ(titles(model.filtered("CAFÉ")), std::vector<std::string>{"Café"});
    EXPECT_EQ(titles(model.filtered("  planning\n")), std::vector<std::string>{"Weekstart"});
    EXPECT_EQ(titles(model.filtered(" \n\t\u3000")), titles(model.recordings()));
    EXPECT_EQ(titles(model.filtered("broken")), std::vector<std::string>{"Broken"}) << "found by its title";
    EXPECT_TRUE(model.filtered("nergens").empty());
}

TEST_F(SearchFixture, TextsAndPreviewsComeFromReadableTranscriptsOnly) {
    const Library& model = library.library;
    EXPECT_EQ(model.searchTexts().at((dir / "Interview").string()), "Jan goedemorgen");
    EXPECT_EQ(model.preview(dir / "Interview"), "goedemorgen");
    EXPECT_EQ(model.preview(dir / "Names only"), "");
    const std::string names = model.searchTexts().at((dir / "Names only").string());
    EXPECT_TRUE(names == "Piet Kees" || names == "Kees Piet") << names;
    EXPECT_FALSE(model.preview(dir / "Broken"));
    EXPECT_FALSE(model.searchTexts().contains((dir / "Broken").string()));
    EXPECT_FALSE(model.preview(dir / "Café"));
    EXPECT_EQ(model.recordings().size(), 6u);
}

TEST(LibraryPreview, CutsAtExactly160UserPerceivedCharacters) {
    // 159 letters, then an emoji made of several code points, then more text.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    const std::string accented = "e\u0301";
    TranscriptTexts texts;
    texts.segments = {std::string(100, 'a'), std::string(58, 'b') + family + accented + "tail"};
    // 100 + 1 space + 58 = 159 characters, then the family is the 160th.
    EXPECT_EQ(previewText(texts), std::string(100, 'a') + " " + std::string(58, 'b') + family);
    texts.segments = {std::string(158, 'c') + accented + accented};
    EXPECT_EQ(previewText(texts), std::string(158, 'c') + accented + accented);
    texts.segments = {"kort", "ook kort"};
    EXPECT_EQ(previewText(texts), "kort ook kort");
    EXPECT_EQ(firstGraphemes(std::string(300, 'x'), 160), std::string(160, 'x'));
}

TEST(LibraryEdits, ColourIsWrittenIntoTheSidecarAndRedRemovesIt) {
    TempDir dir;
    writeRecording(dir / "Talk", std::nullopt, {{"Talk.m4a", "x"}});
    TestLibrary library(dir.path());
    library.refresh();
    ASSERT_EQ(library.library.recordings().size(), 1u);
    const Recording talk = library.library.recordings()[0];

    QFuture<void> blue = library.library.setColor(TapeColor::blue, talk);
    ASSERT_TRUE(test::finishes(blue));
    EXPECT_NO_THROW(blue.waitForFinished());
    json sidecar = json::parse(test::readFile(dir / "Talk" / ".tovik.json"));
    EXPECT_EQ(sidecar["color"], "blue");
    EXPECT_EQ(sidecar["markers"], json::array());
    EXPECT_TRUE(sidecar.contains("created"));
    EXPECT_EQ(library.library.recordings()[0].color, TapeColor::blue);
    EXPECT_TRUE(library.library.ownChanges.contains((dir / "Talk").string()));

    ASSERT_TRUE(test::finishes(library.library.setColor(TapeColor::red, talk)));
    sidecar = json::parse(test::readFile(dir / "Talk" / ".tovik.json"));
    EXPECT_FALSE(sidecar.contains("color"));
    EXPECT_EQ(library.library.recordings()[0].color, TapeColor::red);
}

TEST(LibraryEdits, ABusyRecordingIsRefusedWithTheWaitTextAndNothingIsTouched) {
    TempDir dir;
    writeRecording(dir / "Talk", utc(2025, 1, 1, 9, 0), {{"Talk.m4a", "x"}});
    TestLibrary library(dir.path());
    library.refresh();
    const Recording talk = library.library.recordings().at(0);
    library.library.isBusy = [&](const fs::path& folder) { return folder == dir / "Talk"; };
    const std::string before = test::readFile(dir / "Talk" / ".tovik.json");
    const std::string wait = "Wacht tot de transcriptie of samenvatting van deze opname klaar is.";
    auto expectBusy = [&](auto future) {
        ASSERT_TRUE(test::finishes(future));
        try {
            future.waitForFinished();
            ADD_FAILURE() << "not refused";
        } catch (const Library::BusyError& error) {
            EXPECT_EQ(error.message(), wait);
        }
    };
    expectBusy(library.library.setColor(TapeColor::blue, talk));
    expectBusy(library.library.rename(talk, "Nieuw"));
    expectBusy(library.library.trash(talk));
    EXPECT_EQ(test::readFile(dir / "Talk" / ".tovik.json"), before);
    EXPECT_TRUE(fs::exists(dir / "Talk" / "Talk.m4a"));
}

TEST(LibraryEdits, RenameAnswersTheRecordingUnderItsNewName) {
    TempDir dir;
    writeRecording(dir / "Talk", utc(2025, 1, 1, 9, 0), {{"Talk.m4a", "x"}, {"Talk.json", transcript({"hoi"})}});
    TestLibrary library(dir.path());
    library.refresh();
    QFuture<Recording> renamed = library.library.rename(library.library.recordings().at(0), "Overleg");
    ASSERT_TRUE(test::finishes(renamed));
    EXPECT_EQ(renamed.result().folder, dir / "Overleg");
    EXPECT_EQ(renamed.result().audio, dir / "Overleg" / "Overleg.m4a");
    EXPECT_EQ(titles(library.library.recordings()), std::vector<std::string>{"Overleg"});
    EXPECT_TRUE(library.library.ownChanges.contains((dir / "Overleg").string()));
    EXPECT_EQ(library.library.preview(dir / "Overleg"), "hoi");
}

TEST(LibraryEdits, TrashMovesTheFolderIntoTheUsersTrash) {
    TempDir dir;
    const char* previous = std::getenv("XDG_DATA_HOME");
    const std::string saved = previous ? previous : "";
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    fs::create_directories(dir / "data");
    writeRecording(dir / "Tovik" / "Talk", utc(2025, 1, 1, 9, 0), {{"Talk.m4a", "audio"}});
    TestLibrary library(dir / "Tovik");
    library.refresh();
    QFuture<void> trashed = library.library.trash(library.library.recordings().at(0));
    ASSERT_TRUE(test::finishes(trashed));
    EXPECT_NO_THROW(trashed.waitForFinished());
    if (previous) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    EXPECT_FALSE(fs::exists(dir / "Tovik" / "Talk"));
    EXPECT_EQ(test::readFile(dir / "data" / "Trash" / "files" / "Talk" / "Talk.m4a"), "audio");
    EXPECT_TRUE(library.library.recordings().empty());

    // A folder that is already gone reports the failure.
    Recording gone;
    gone.folder = dir / "Tovik" / "Talk";
    QFuture<void> again = library.library.trash(gone);
    ASSERT_TRUE(test::finishes(again));
    EXPECT_THROW(again.waitForFinished(), std::system_error);
}

void makeAudio(const fs::path& file, double seconds) {
    fs::create_directories(file.parent_path());
    const auto result = test::runCommand("ffmpeg -v error -y -f lavfi -i sine=d=" + std::to_string(seconds) +
                                         " -ar 48000 -c:a pcm_s16le " + test::shellQuote(file.string()));
    ASSERT_EQ(result.status, 0);
}

TEST(LibraryBackfill, WritesMissingDurationsCutToTenthsAndLeavesOtherSidecarsAlone) {
    TempDir dir;
    const auto day = utc(2025, 1, 1, 9, 0);
    writeRecording(dir / "Missing", day);
    makeAudio(dir / "Missing" / "Missing.wav", 12.96);
    writeRecording(dir / "Tiny", day);
    makeAudio(dir / "Tiny" / "Tiny.wav", 0.04);
    writeRecording(dir / "Known", day, {}, [](RecordingMeta& meta) { meta.duration = 3.0; });
    makeAudio(dir / "Known" / "Known.wav", 1.0);
    writeRecording(dir / "Recording", day, {}, [](RecordingMeta& meta) { meta.recording = true; });
    makeAudio(dir / "Recording" / "Recording.wav", 1.0);
    writeRecording(dir / "Busy", day);
    makeAudio(dir / "Busy" / "Busy.wav", 1.0);
    auto sidecar = [&](const char* name) { return test::readFile(dir / name / ".tovik.json"); };
    const std::string tiny = sidecar("Tiny"), known = sidecar("Known"), recording = sidecar("Recording"),
                      busy = sidecar("Busy");

    TestLibrary library(dir.path());
    library.library.isBusy = [&](const fs::path& folder) { return folder == dir / "Busy"; };
    library.refresh();
    ASSERT_TRUE(test::runUntil([&] { return !library.library.isBackfilling(); }));
    EXPECT_EQ(json::parse(sidecar("Missing"))["duration"], 12.9);
    EXPECT_EQ(sidecar("Tiny"), tiny);
    EXPECT_EQ(sidecar("Known"), known);
    EXPECT_EQ(sidecar("Recording"), recording);
    EXPECT_EQ(sidecar("Busy"), busy);

    // A request while one runs is dropped; the next one after it starts anew.
    library.library.backfill(library.library.recordings());
    ASSERT_TRUE(library.library.isBackfilling());
    library.library.backfill(library.library.recordings());
    ASSERT_TRUE(test::runUntil([&] { return !library.library.isBackfilling(); }));
}

TEST(LibraryCovers, ARequestDuringAPassGivesOneMorePassAndBusyRecordingsKeepTheirRedraw) {
    TempDir dir;
    writeRecording(dir / "A", utc(2025, 1, 2, 9, 0), {{"A.m4a", "x"}});
    writeRecording(dir / "B", utc(2025, 1, 1, 9, 0), {{"B.m4a", "x"}});
    TestLibrary library(dir.path());
    std::vector<std::pair<std::string, bool>> drawn;
    bool busyB = true;
    bool requested = false;
    library.library.isBusy = [&](const fs::path& folder) { return busyB && folder == dir / "B"; };
    library.library.embedCover = [&](const Recording& recording, bool refresh, std::function<void()> done) {
        drawn.emplace_back(recording.title(), refresh);
        // Three requests while the first recording is drawn.
        if (!requested)
            for (int i = 0; i < 3; ++i) library.library.scheduleCoverPass();
        requested = true;
        QTimer::singleShot(0, done);
    };
    library.library.ownChanges = {(dir / "A").string(), (dir / "B").string()};
    library.refresh();
    ASSERT_TRUE(test::runUntil([&] { return !library.library.isCoverPassRunning(); }));
    EXPECT_EQ(drawn, (std::vector<std::pair<std::string, bool>>{{"A", true}, {"A", false}}));
    EXPECT_TRUE(library.library.ownChanges.contains((dir / "B").string()));

    busyB = false;
    drawn.clear();
    library.library.scheduleCoverPass();
    ASSERT_TRUE(test::runUntil([&] { return !library.library.isCoverPassRunning(); }));
    EXPECT_EQ(drawn, (std::vector<std::pair<std::string, bool>>{{"A", false}, {"B", true}}));
    EXPECT_TRUE(library.library.ownChanges.empty());
}

}  // namespace
}  // namespace tovik
