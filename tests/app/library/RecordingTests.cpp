#include "app/files/RecordingNames.h"
#include "app/files/RecordingSidecar.h"
#include "app/library/Recording.h"
#include "app/library/RecordingDurations.h"
#include "app/library/RecordingRename.h"
#include "tests/support/TestSupport.h"

#include <QString>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <map>

namespace fs = std::filesystem;
using namespace std::chrono;

namespace tovik {
namespace {

using test::utc;

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

void makeAudio(const fs::path& file, double seconds) {
    fs::create_directories(file.parent_path());
    const auto result = test::runCommand("ffmpeg -v error -y -f lavfi -i sine=d=" + std::to_string(seconds) +
                                         " -ac 2 -ar 48000 " + test::shellQuote(file.string()));
    ASSERT_EQ(result.status, 0);
}

// A sync service's view of files: those listed are kept by it, in the given state.
class FakeSync : public DownloadStatusProvider {
public:
    std::map<fs::path, ItemDownloadState> states;
    std::optional<ItemDownloadState> state(const fs::path& file) const override {
        auto found = states.find(file);
        if (found == states.end()) return ItemDownloadState{};
        return found->second;
    }
    void startDownloading(const fs::path&) const override {}
};

TEST(Recording, AudioFileIsTheOneNamedAfterTheFolderElseTheFirstByName) {
    struct Case {
        std::vector<std::string> files;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{"Talk.mp3", "a.m4a"}, "Talk.mp3"},
        {{"b.wav", "a.m4a"}, "a.m4a"},
        {{"Talk.M4A"}, "Talk.M4A"},
        {{"Talk.converting.m4a", ".embedding-1.m4a", "Talk.caf", "notes.txt"}, std::nullopt},
        {{"Talk.caf", "z.flac"}, "z.flac"},
    };
    for (const Case& c : cases) {
        test::TempDir root;
        for (const auto& file : c.files) test::writeFileInNewFolders(root / "Talk" / file);
        const auto found = audioFile(root / "Talk");
        EXPECT_EQ(found ? std::optional(found->filename().string()) : std::nullopt, c.expected) << c.files[0];
    }
    test::TempDir root;
    test::writeFileInNewFolders(root / "Opname 3 jun 10.15" / "Opname 3 jun 10.15.m4a");
    test::writeFileInNewFolders(root / "Opname 3 jun 10.15" / "A.m4a");
    EXPECT_EQ(audioFile(root / "Opname 3 jun 10.15"), root / "Opname 3 jun 10.15" / "Opname 3 jun 10.15.m4a");
}

TEST(Recording, LoadFillsEveryFieldAndRefusesFoldersWithoutAudioOrTranscript) {
    test::TempDir root;
    test::writeFileInNewFolders(root / "Busy" / "Busy.caf");
    EXPECT_FALSE(Recording::load(root / "Busy"));

    const fs::path folder = root / "Talk";
    test::writeFileInNewFolders(folder / "Talk.json", R"({"duration": 42.5, "segments": []})");
    auto recording = Recording::load(folder);
    ASSERT_TRUE(recording);
    EXPECT_FALSE(recording->audio);
    EXPECT_EQ(recording->transcript, folder / "Talk.json");
    EXPECT_EQ(recording->duration, 42.5);
    EXPECT_EQ(recording->color, TapeColor::red);
    EXPECT_TRUE(recording->markers.empty());

    RecordingMeta meta;
    meta.created = floor<seconds>(utc(2024, 5, 1, 8, 30));
    meta.markers = {1.25, 3.0};
    meta.color = "purple";
    meta.write(folder);
    recording = Recording::load(folder);
    EXPECT_EQ(recording->date, utc(2024, 5, 1, 8, 30));
    EXPECT_EQ(recording->color, TapeColor::purple);
    EXPECT_EQ(recording->markers, (std::vector<double>{1.25, 3.0}));
    meta.color = "pink";
    meta.write(folder);
    auto other = Recording::load(folder);
    EXPECT_EQ(other->color, TapeColor::red);
    other->markers[1] = 3.1;
    EXPECT_NE(*other, *Recording::load(folder));
}

TEST(RecordingDuration, LocalAudioWinsThenTheSidecarThenTheTranscript) {
    test::TempDir root;
    const fs::path audio = root / "Talk" / "Talk.m4a";
    makeAudio(audio, 1.234);
    const fs::path transcript = root / "Talk" / "Talk.json";
    test::writeFileInNewFolders(transcript, R"({"duration": 7.5, "segments": []})");
    RecordingMeta meta;
    meta.duration = 12.0;

    // The encoder's priming and padding are not part of the length.
    ASSERT_TRUE(audioFileDuration(audio));
    EXPECT_NEAR(*audioFileDuration(audio), 1.234, 0.001);
    EXPECT_NEAR(recordingDuration(audio, meta, transcript), 1.234, 0.001);

    FakeSync sync;
    for (auto status : {DownloadingStatus::downloaded, DownloadingStatus::notDownloaded}) {
        sync.states[audio] = ItemDownloadState{true, status};
        EXPECT_FALSE(audioFileDuration(audio, sync));
        EXPECT_EQ(recordingDuration(audio, meta, transcript, sync), 12.0);
    }
    sync.states[audio] = ItemDownloadState{true, DownloadingStatus::current};
    EXPECT_NEAR(recordingDuration(audio, meta, transcript, sync), 1.234, 0.001);

    meta.duration = 0;
    EXPECT_EQ(recordingDuration(std::nullopt, meta, transcript), 7.5);
    test::writeFileInNewFolders(transcript, R"({"duration": -3, "segments": []})");
    EXPECT_EQ(recordingDuration(std::nullopt, meta, transcript), 0);
    EXPECT_EQ(recordingDuration(std::nullopt, std::nullopt, std::nullopt), 0);
    test::writeFileInNewFolders(root / "Talk" / "broken.m4a", "not audio");
    EXPECT_FALSE(audioFileDuration(root / "Talk" / "broken.m4a"));
    EXPECT_EQ(recordingDuration(root / "Talk" / "broken.m4a", meta, std::nullopt), 0);

    makeAudio(root / "Wave" / "Wave.wav", 0.5);
    EXPECT_NEAR(*audioFileDuration(root / "Wave" / "Wave.wav"), 0.5, 0.0001);
}

Recording dated(Date date) {
    Recording recording;
    recording.folder = "/r/" + std::to_string(date.time_since_epoch().count());
    recording.date = date;
    return recording;
}

TEST(DaySections, TitlesForAFixedNowZoneAndLocale) {
    // Wednesday 11 June 2025, 12:00 in Amsterdam (10:00 UTC).
    const Date now = utc(2025, 6, 11, 10, 0);
    const DayCalendar nl{"nl", "Europe/Amsterdam"};
    const std::pair<Date, std::string> cases[] = {
        {utc(2025, 6, 11, 8, 0), "Vandaag"},
        {utc(2025, 6, 10, 22, 0), "Vandaag"},   // midnight starting today, Amsterdam time
        {utc(2025, 6, 10, 21, 59, 59), "Gisteren"},
        {utc(2025, 6, 8, 12, 0), "Zondag"},
        {utc(2025, 6, 5, 12, 0), "Donderdag"},  // six days before
        {utc(2025, 6, 4, 12, 0), "Woensdag 4 Juni"},
        {utc(2025, 6, 1, 12, 0), "Zondag 1 Juni"},
        {utc(2025, 12, 25, 12, 0), "Donderdag 25 December"},  // later this year
        {utc(2024, 3, 5, 12, 0), "5 maart 2024"},
    };
    for (const auto& [date, title] : cases) EXPECT_EQ(dayTitle(date, now, nl), title);
    // The same moment is another day in another zone.
    EXPECT_EQ(dayTitle(utc(2025, 6, 10, 22, 30), now, DayCalendar{"nl", "UTC"}), "Gisteren");
    EXPECT_EQ(dayTitle(utc(2025, 6, 8, 12, 0), now, DayCalendar{"en", "Europe/Amsterdam"}), "Sunday");
    EXPECT_EQ(dayTitle(utc(2024, 3, 5, 12, 0), now, DayCalendar{"en", "Europe/Amsterdam"}), "March 5, 2024");
}

TEST(DaySections, ConsecutiveRecordingsOfOneTitleShareASection) {
    const Date now = utc(2025, 6, 11, 10, 0);
    const DayCalendar nl{"nl", "Europe/Amsterdam"};
    const std::vector<Recording> recordings{dated(utc(2025, 6, 11, 9, 0)), dated(utc(2025, 6, 11, 8, 0)),
                                            dated(utc(2025, 6, 10, 8, 0)), dated(utc(2025, 6, 8, 8, 0)),
                                            dated(utc(2025, 6, 1, 8, 0)), dated(utc(2024, 6, 1, 8, 0)),
                                            dated(utc(2025, 6, 11, 7, 0))};
    const auto sections = daySections(recordings, now, nl);
    std::vector<std::string> titles;
    for (const auto& section : sections) titles.push_back(section.title);
    EXPECT_EQ(titles, (std::vector<std::string>{"Vandaag", "Gisteren", "Zondag", "Zondag 1 Juni", "1 juni 2024",
                                                "Vandaag"}));
    EXPECT_EQ(sections[0].recordings, (std::vector<Recording>{recordings[0], recordings[1]}));
    EXPECT_TRUE(daySections({}, now, nl).empty());
}

// A recording folder "Talk" with its own files, a summary, a look-alike and hidden files.
void makeTalk(const fs::path& root) {
    const fs::path talk = root / "Talk";
    test::writeFileInNewFolders(talk / "Talk.m4a", "audio");
    test::writeFileInNewFolders(talk / "Talk.json",
          R"({"title": "Talk", "audio": "Talk.m4a", "duration": 3, "segments": [{"speaker": "Ik", "words": []}], "future": 1})");
    test::writeFileInNewFolders(talk / "Talk.md", "# Talk\n\nmeta\n\n---\n\nbody\n");
    test::writeFileInNewFolders(talk / "Talk Samenvatting.md", "summary");
    test::writeFileInNewFolders(talk / "Talk-notes.txt", "notes");
    test::writeFileInNewFolders(talk / ".markers.json", "{}");
    RecordingMeta meta;
    meta.created = floor<seconds>(utc(2024, 5, 1, 8, 30));
    meta.write(talk);
}

TEST(RecordingRename, OntoAnExistingNameTakesTheNextFreeNameAndRenamesTheRecordingsOwnFiles) {
    test::TempDir root;
    makeTalk(root.path());
    fs::create_directory(root / "Meeting");
    const fs::path renamed = renameRecordingFolder(root / "Talk", "Meeting");
    EXPECT_EQ(renamed, root / "Meeting 2");
    EXPECT_FALSE(fs::exists(root / "Talk"));
    EXPECT_TRUE(fs::is_empty(root / "Meeting"));
    EXPECT_EQ(names(renamed), (std::vector<std::string>{".markers.json", ".tovik.json", "Meeting 2 Samenvatting.md",
                                                        "Meeting 2.json", "Meeting 2.m4a", "Meeting 2.md",
                                                        "Talk-notes.txt"}));
    const auto transcript = nlohmann::json::parse(test::readFile(renamed / "Meeting 2.json"));
    EXPECT_EQ(transcript["title"], "Meeting 2");
    EXPECT_EQ(transcript["audio"], "Meeting 2.m4a");
    EXPECT_EQ(transcript["future"], 1);
    EXPECT_EQ(transcript["segments"][0]["speaker"], "Ik");
    EXPECT_EQ(test::readFile(renamed / "Meeting 2.md"), "# Meeting 2\n\nmeta\n\n---\n\nbody\n");
    EXPECT_EQ(test::readFile(renamed / "Talk-notes.txt"), "notes");
    EXPECT_EQ(Recording::load(renamed)->date, utc(2024, 5, 1, 8, 30));
}

TEST(RecordingRename, SameTitleOrOneThatSanitisesToItChangesNothing) {
    test::TempDir root;
    makeTalk(root.path());
    const auto before = names(root / "Talk");
    const std::string transcript = test::readFile(root / "Talk" / "Talk.json");
    for (const char* title : {"Talk", "Talk ", " Talk\n", ".Talk"}) {
        EXPECT_EQ(renameRecordingFolder(root / "Talk", title), root / "Talk");
        EXPECT_EQ(names(root / "Talk"), before);
        EXPECT_EQ(test::readFile(root / "Talk" / "Talk.json"), transcript);
    }
}

TEST(RecordingRename, CaseOnlyRenameEndsUnderTheNewSpellingOrAFreeNameBesideAnother) {
    test::TempDir root;
    makeTalk(root.path());
    const fs::path renamed = renameRecordingFolder(root / "Talk", "talk");
    EXPECT_EQ(renamed, root / "talk");
    EXPECT_EQ(names(root.path()), std::vector<std::string>{"talk"});
    EXPECT_TRUE(fs::exists(renamed / "talk.m4a"));

    // Another folder already spelled that way is never replaced.
    fs::create_directory(root / "TALK");
    test::writeFileInNewFolders(root / "TALK" / "keep.txt");
    const fs::path second = renameRecordingFolder(root / "talk", "TALK");
    EXPECT_EQ(second, root / "TALK 2");
    EXPECT_TRUE(fs::exists(root / "TALK" / "keep.txt"));
    EXPECT_TRUE(fs::exists(second / "TALK 2.m4a"));
}

TEST(RecordingRename, UnsafeTitleNeverEscapesTheParentFolder) {
    test::TempDir root;
    makeTalk(root.path());
    const fs::path renamed = renameRecordingFolder(root / "Talk", "../../x\n");
    EXPECT_EQ(renamed, root / "-..-x");
    EXPECT_EQ(names(root.path()), std::vector<std::string>{"-..-x"});
}

TEST(RecordingRename, LegacyDateNameWithoutSidecarKeepsItsDate) {
    test::TempDir root;
    test::writeFileInNewFolders(root / "2024-03-01_10-15" / "2024-03-01_10-15.m4a");
    const fs::path renamed = renameRecordingFolder(root / "2024-03-01_10-15", "Overleg");
    EXPECT_EQ(renamed, root / "Overleg");
    const RecordingMeta meta = RecordingMeta::read(renamed);
    EXPECT_EQ(Date(meta.created), nameDate("2024-03-01_10-15"));
    EXPECT_TRUE(meta.markers.empty());
    EXPECT_TRUE(fs::exists(renamed / "Overleg.m4a"));
}

TEST(RecordingRename, AFileThatCannotMoveStopsNoOtherAndTheRenameSaysSo) {
    test::TempDir root;
    makeTalk(root.path());
    // A file that already carries the new name blocks its twin's move; nothing is overwritten.
    test::writeFileInNewFolders(root / "Talk" / "Meeting.json", "theirs");
    try {
        renameRecordingFolder(root / "Talk", "Meeting");
        ADD_FAILURE() << "the rename reported success";
    } catch (const RecordingFilesNotRenamed& error) {
        EXPECT_EQ(error.folder(), root / "Meeting");
        EXPECT_TRUE(error.message().starts_with("De opname heet nu Meeting, maar niet al haar bestanden kregen de nieuwe naam: "))
            << error.message();
    }
    EXPECT_EQ(names(root / "Meeting"), (std::vector<std::string>{".markers.json", ".tovik.json", "Meeting Samenvatting.md",
                                                                 "Meeting.json", "Meeting.m4a", "Meeting.md", "Talk-notes.txt",
                                                                 "Talk.json"}));
    EXPECT_EQ(test::readFile(root / "Meeting" / "Meeting.json"), "theirs");
    EXPECT_THROW(renameRecordingFiles(root / "missing", "a", "b"), std::system_error);
}

TEST(RecordingRename, ALongTitleGivesEveryFileANameTheFileSystemTakes) {
    // "samenvatting" and a template name of 41 bytes after a folder name of 200 bytes would make
    // a summary name of 258 bytes.
    const std::string summaryRest = " samenvatting Klantgesprek met uitgebreide actiepunten.md";
    std::string accented = "Overleg ";
    for (int i = 0; i < 150; ++i) accented += "é";
    struct Case {
        const char* name;
        std::string title;
    };
    for (const Case& c : {Case{"plain letters", std::string(300, 'a')}, Case{"two-byte letters", accented}}) {
        SCOPED_TRACE(c.name);
        test::TempDir root;
        makeTalk(root.path());
        test::writeFile(root / "Talk" / ("Talk" + summaryRest), "the summary");
        const fs::path renamed = renameRecordingFolder(root / "Talk", c.title);
        const std::string name = renamed.filename().string();
        EXPECT_LE(name.size(), 200u);
        EXPECT_TRUE(c.title.starts_with(name));
        size_t own = 0;
        for (const std::string& file : names(renamed)) {
            EXPECT_LE(file.size(), 255u) << file;
            if (!file.starts_with(name)) continue;
            ++own;
            EXPECT_EQ(QString::fromStdString(file).toStdString(), file) << "cut inside a character";
        }
        EXPECT_EQ(own, 5u);
        EXPECT_EQ(nlohmann::json::parse(test::readFile(renamed / (name + ".json")))["title"], name);
        // The summary keeps its kind and its beginning; only its template's name is shortened.
        const std::string summary = recordingFileName(name, summaryRest);
        EXPECT_TRUE(summary.starts_with(name + " samenvatting Klant")) << summary;
        EXPECT_TRUE(summary.ends_with(".md"));
        EXPECT_EQ(test::readFile(renamed / summary), "the summary");
    }
}

}  // namespace
}  // namespace tovik
