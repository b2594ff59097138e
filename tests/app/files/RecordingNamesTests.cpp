/*
 * Checks how recordings are named, listed, dated and told apart on disk. Most tests build a small
 * tree of real files in a temporary folder, call one function on it and compare the exact path,
 * string or date that comes back. A new recording's name goes from the default title through
 * sanitizedFolderName to uniqueFolderName, which looks at the disk for names already taken. The
 * output folder tests first swap the process environment through IsolatedHome, because the default
 * folders are derived from it. The last tests cover creation dates, newest-first lists and summary
 * file names.
 */
#include "app/files/RecordingDates.h"
#include "app/files/RecordingNames.h"
#include "app/files/RecordingSidecar.h"
#include "app/files/RecordingsFolder.h"
#include "app/files/SummaryFiles.h"
#include "app/preferences/Preferences.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace fs = std::filesystem;
using namespace std::chrono;

namespace tovik {
namespace {

using test::utc;

// The month and day follow the locale, while the word Opname and the dot in the time stay the
// same. Amsterdam is one hour ahead of UTC in early March, so 08:07 UTC gives 09.07 in the first
// case and 08.07 in the second.
TEST(RecordingNames, DefaultTitleFollowsTheLocaleAndTimeZone) {
    const Date date = utc(2025, 3, 5, 8, 7);
    EXPECT_EQ(defaultRecordingTitle(date, "nl", "Europe/Amsterdam"), "Opname 5 mrt 09.07");
    EXPECT_EQ(defaultRecordingTitle(date, "nl_NL", "UTC"), "Opname 5 mrt 08.07");
    EXPECT_EQ(defaultRecordingTitle(date, "en_US", "UTC"), "Opname Mar 5 08.07");
    EXPECT_EQ(defaultRecordingTitle(utc(2025, 9, 30, 22, 5), "de", "UTC"), "Opname 30 Sept 22.05");
}

TEST(RecordingNames, SecondRecordingInTheSameMinuteGetsTheSuffixTwo) {
    test::TempDir root;
    const std::string title = defaultRecordingTitle(utc(2025, 3, 5, 8, 7), "nl", "Europe/Amsterdam");
    // The folder has to exist on disk before the second call, since a taken name is recognised
    // from the contents of the root and not from earlier calls.
    fs::create_directory(root / uniqueFolderName(sanitizedFolderName(title), root.path()));
    EXPECT_EQ(uniqueFolderName(sanitizedFolderName(title), root.path()), "Opname 5 mrt 09.07 2");
}

TEST(RecordingNames, TitlesBecomeSafeVisibleFolderNames) {
    // The order of the steps shows in the results. Outer white space is trimmed first and leading
    // dots go next, so " .Talk" loses both but ". Talk" keeps its space. In "../../etc" the
    // slashes become dashes, giving "..-..-etc", and then only the leading dots are dropped. A
    // title with nothing left falls back to Opname. The case with a zero byte passes its length,
    // as a plain literal would end there, and "\xa8" "b" is split because the b would otherwise be
    // read as a hex digit.
    const std::pair<std::string, std::string> cases[] = {
        {"Talk", "Talk"},
        {":Talk", "Talk"},          // the colon becomes a dot, which is then removed
        {". Talk", " Talk"},        // trimming is not repeated after the dots go
        {" .Talk", "Talk"},
        {"   ", "Opname"},
        {"...", "Opname"},
        {".", "Opname"},
        {"..", "Opname"},
        {"a/b:c", "a-b.c"},
        {"../../etc", "-..-etc"},
        {"Talk\n", "Talk"},
        {"Ta\nlk\t2\x01", "Ta lk 2"},
        {std::string("a\0b", 3), "a b"},
        {"Vergadering \xc3\xa9\xc3\xa9n", "Vergadering \xc3\xa9\xc3\xa9n"},
        {"a\xe2\x80\xa8" "b", "a b"},                                     // line separator
        {"\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb", "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb"},  // joiner kept
    };
    for (const auto& [title, expected] : cases) EXPECT_EQ(sanitizedFolderName(title), expected) << title;
}

TEST(RecordingNames, OverlongTitleIsCutAtACharacterBoundary) {
    std::string title;
    // Each é takes two bytes in UTF-8, so an even size below shows that no character was cut in
    // half.
    for (int i = 0; i < 150; ++i) title += "\xc3\xa9";  // 300 bytes
    const std::string name = sanitizedFolderName(title);
    EXPECT_LE(name.size(), folderNameByteLimit);
    EXPECT_EQ(name.size() % 2, 0u);
}

TEST(RecordingNames, TakenNamesAndTheNextFreeOne) {
    test::TempDir root;
    // The root is still empty here, so the suffixes in the next two checks come from reserved
    // names alone, without any folder on disk.
    EXPECT_EQ(uniqueFolderName("Talk", root.path()), "Talk");
    EXPECT_EQ(uniqueFolderName("Templates", root.path()), "Templates 2");  // reserved in any case
    EXPECT_EQ(uniqueFolderName("SELFTEST", root.path()), "SELFTEST 2");
    test::writeFileInNewFolders(root / "Loose.m4a");
    test::writeFileInNewFolders(root / "Capture.caf");
    // A loose audio file directly in the root takes the name of its stem, so Loose.m4a blocks a
    // folder called Loose.
    EXPECT_EQ(uniqueFolderName("Loose", root.path()), "Loose 2");
    EXPECT_EQ(uniqueFolderName("Capture", root.path()), "Capture 2");
    fs::create_directory(root / "Talk");
    fs::create_directory(root / "Talk 2");
    fs::create_directory(root / "Talk 4");
    // The first gap is filled: with Talk, Talk 2 and Talk 4 present the answer is 3, not one more
    // than the highest number.
    EXPECT_EQ(uniqueFolderName("Talk", root.path()), "Talk 3");
    // A name that differs only in case is the same name on a case-insensitive disk or peer.
    fs::create_directory(root / "meeting");
    EXPECT_EQ(uniqueFolderName("Meeting", root.path()), "Meeting 2");
}

TEST(RecordingNames, FolderListingSkipsHiddenReservedAndFilesInFileManagerOrder) {
    test::TempDir root;
    for (const char* name : {"x 10", "x 9", "B", "a", ".models", "Templates", "selftest", "INBOX"})
        fs::create_directory(root / name);
    test::writeFileInNewFolders(root / "file.m4a");
    // A link to a folder is not listed, even though its target is a valid recording folder.
    fs::create_directory_symlink(root / "a", root / "link");
    std::vector<std::string> names;
    for (const auto& folder : recordingFolders(root.path())) names.push_back(folder.filename().string());
    // Case is ignored and digits compare as numbers, so a precedes B and 9 precedes 10. Plain byte
    // order would give B, a, x 10, x 9.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "B", "x 9", "x 10"}));
    // A root that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(recordingFolders(root / "missing").empty());
}

TEST(RecordingNames, UnfinishedRecordingsAreCaptureFilesOneLevelDeep) {
    test::TempDir root;
    test::writeFileInNewFolders(root / "top.caf");
    test::writeFileInNewFolders(root / "Talk" / "Talk.caf");
    test::writeFileInNewFolders(root / "Talk" / "Zed.caf");
    test::writeFileInNewFolders(root / "Talk" / "deep" / "deeper.caf");
    test::writeFileInNewFolders(root / "Talk" / "Upper.CAF");
    test::writeFileInNewFolders(root / "Talk" / "Talk.converting.caf");
    test::writeFileInNewFolders(root / "Talk" / ".hidden.caf");
    std::vector<std::string> names;
    for (const auto& file : unfinishedRecordings(root.path())) names.push_back(file.filename().string());
    // Files in the root and in its direct subfolders count. The deeper file, the one with a
    // capital extension, the conversion in progress and the hidden one are left out. The
    // comparison is of whole lists, so the order matters too.
    EXPECT_EQ(names, (std::vector<std::string>{"Talk.caf", "Zed.caf", "top.caf"}));
}

TEST(RecordingNames, LegacyDateNames) {
    // The suffix for a repeated minute starts at 2 and may have several digits, which is why _1 is
    // refused below.
    for (const char* yes : {"2024-05-01_10-30", "2024-05-01_10-30_2", "2024-05-01_10-30_10"})
        EXPECT_TRUE(isRecordingName(yes)) << yes;
    // The digits must form a real date and time: month 13, 30 February and hour 24 fail although
    // their shape is right.
    for (const char* no : {"2024-05-01_10-30_1", "2024-05-01_10-30_", "2024-05-01_10-30_2a", "2024-05-01 10-30",
                           "2024-13-01_10-30", "2024-02-30_10-30", "2024-05-01_24-00", "Talk"})
        EXPECT_FALSE(isRecordingName(no)) << no;
}

TEST(RecordingNames, OwnRecordingNeedsADateNameOrOurSidecarAndTwoChannels) {
    test::TempDir root;
    const fs::path stereo = root / "Talk" / "Talk.wav";
    fs::create_directories(stereo.parent_path());
    // Makes a real two-channel file of 0.2 seconds, so ffmpeg must be on the path. The test stops
    // here if that fails, because the checks below need this audio.
    ASSERT_EQ(test::runCommand("ffmpeg -v error -f lavfi -i sine=d=0.2 -ac 2 " + test::shellQuote(stereo.string())).status, 0);
    EXPECT_FALSE(isOwnRecording(stereo));  // no sidecar
    RecordingMeta meta;
    // The clock is finer than the sidecar's timestamps, which hold whole seconds.
    meta.created = floor<seconds>(system_clock::now());
    meta.write(stereo.parent_path());
    EXPECT_TRUE(isOwnRecording(stereo));
    // Only this flag changes between the two writes, so an import is refused despite its sidecar
    // and two channels.
    meta.imported = true;
    meta.write(stereo.parent_path());
    EXPECT_FALSE(isOwnRecording(stereo));
    // Neither this file nor its folder exists; the date name alone is enough for a yes.
    EXPECT_TRUE(isOwnRecording(root / "2024-05-01_10-30" / "2024-05-01_10-30.m4a"));
}

// HOME and the desktop's folders point into a temporary folder for the test's lifetime.
class IsolatedHome {
public:
    // Saves and clears the variables, then sets only HOME, so the default folders can follow from
    // nothing but the given path. The environment belongs to the whole process, so no other thread
    // should read or change it while an instance lives.
    explicit IsolatedHome(const fs::path& home) {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_MUSIC_DIR"}) {
            const char* value = std::getenv(name);
            // The value is copied before the variable is unset, because the pointer from getenv
            // may not stay valid after a change to the environment.
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            ::unsetenv(name);
        }
        ::setenv("HOME", home.c_str(), 1);
    }
    // A variable that was not set before is removed again and not left behind as an empty string,
    // which other code could read differently.
    ~IsolatedHome() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    // An empty optional means the variable was not set, as opposed to set to an empty string.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(RecordingsFolder, DefaultIsMusicTovikInHomeAndOutputDirResolvesTilde) {
    test::TempDir home;
    // Declared after the temporary folder, so it is destroyed first and the old environment is
    // back before the folder object goes. Keep this order.
    IsolatedHome isolated(home.path());
    Preferences prefs(home / "prefs.json");
    restoreOutputFolderAccess(prefs);
    EXPECT_EQ(defaultOutputFolder(), home / "Music" / "Tovik");
    EXPECT_EQ(outputFolder(prefs), home / "Music" / "Tovik");
    // A leading tilde is replaced by the home folder and an absolute path is used as it stands.
    // The empty and the relative value fall back to the default.
    const std::pair<std::string, fs::path> cases[] = {
        {"~", home.path()},
        {"~/x", home / "x"},
        {"/abs", "/abs"},
        {"", home / "Music" / "Tovik"},
        {"relative/x", home / "Music" / "Tovik"},  // would depend on the working folder
    };
    for (const auto& [dir, expected] : cases) {
        prefs.setString("outputDir", dir);
        EXPECT_EQ(outputFolder(prefs), expected) << dir;
    }
    EXPECT_EQ(stagingFolder(), home / ".local" / "share" / "Tovik" / "Recording");
    prefs.setBool("iCloudSync", true);
    // With this setting on, new recordings start in the staging folder and not in the output
    // folder. The next test leaves it unset and gets the chosen folder.
    EXPECT_EQ(newRecordingRoot(prefs), stagingFolder());
}

TEST(RecordingsFolder, ChosenFolderIsInForceUntilItIsUnreachable) {
    test::TempDir home;
    IsolatedHome isolated(home.path());
    Preferences prefs(home / "prefs.json");
    prefs.setString("outputDir", "~/legacy");
    fs::create_directory(home / "chosen");
    setOutputFolder(home / "chosen", prefs);
    // Choosing a folder retires the older outputDir key and stores the choice under outputPath, so
    // the two cannot disagree.
    EXPECT_FALSE(prefs.contains("outputDir"));
    EXPECT_EQ(prefs.stringValue("outputPath"), (home / "chosen").string());
    EXPECT_EQ(outputFolder(prefs), home / "chosen");
    EXPECT_EQ(newRecordingRoot(prefs), home / "chosen");

    EXPECT_TRUE(restoreOutputFolderAccess(prefs));
    EXPECT_EQ(outputFolder(prefs), home / "chosen");
    fs::remove(home / "chosen");  // an unmounted disk
    EXPECT_FALSE(restoreOutputFolderAccess(prefs));
    // The stored path outlives the failure and only the folder in use falls back, so the choice is
    // not lost while a disk is away.
    EXPECT_EQ(prefs.stringValue("outputPath"), (home / "chosen").string());
    EXPECT_EQ(outputFolder(prefs), home / "Music" / "Tovik");

    setOutputFolder(std::nullopt, prefs);
    EXPECT_FALSE(prefs.contains("outputPath"));
    // With no chosen folder there is nothing to reach and the result is true; the false above came
    // from a stored path that was gone.
    EXPECT_TRUE(restoreOutputFolderAccess(prefs));
}

TEST(RecordingsFolder, ItemsOneLevelDeepSkipHiddenAndNeverGoDeeper) {
    test::TempDir root;
    test::writeFileInNewFolders(root / "a");
    test::writeFileInNewFolders(root / ".b");
    test::writeFileInNewFolders(root / "s" / "c");
    test::writeFileInNewFolders(root / "s" / ".d");
    fs::create_directories(root / "s" / "t" / "u");
    // A subfolder of the root is replaced by its contents, so s itself is missing. The folder t is
    // listed as an item, but u inside it is not.
    std::vector<fs::path> expected{root / "a", root / "s" / "c", root / "s" / "t"};
    EXPECT_EQ(folderItemsOneLevelDeep(root.path()), expected);
    EXPECT_TRUE(folderItemsOneLevelDeep(root / "missing").empty());
}

TEST(RecordingDates, EachSourceWinsOverTheOnesAfterIt) {
    test::TempDir root;
    const fs::path folder = root / "2023-01-01_09-00";
    const fs::path transcript = folder / "2023-01-01_09-00.json";
    fs::create_directories(folder);
    const Date folderBirth = *fileCreationDate(folder);

    // Sources are added from weaker to stronger, and each check shows the newcomer taking over. At
    // this point neither transcript nor sidecar exists, so the folder's name supplies the date.
    EXPECT_EQ(recordingDate(transcript), nameDate("2023-01-01_09-00"));
    test::writeFile(transcript, R"({"recorded": "2024-05-01T14:30:00.5Z", "segments": []})");
    EXPECT_EQ(recordingDate(transcript), nameDate("2023-01-01_09-00"));  // fractions do not parse
    test::writeFile(transcript, R"({"recorded": "2024-05-01T14:30:00Z", "segments": []})");
    EXPECT_EQ(recordingDate(transcript), utc(2024, 5, 1, 14, 30));
    test::writeFile(folder / ".tovik.json", "not json");
    // A sidecar that cannot be parsed is passed over, and the transcript's own date still counts.
    EXPECT_EQ(recordingDate(transcript), utc(2024, 5, 1, 14, 30));
    RecordingMeta meta;
    meta.created = floor<seconds>(utc(2022, 2, 2, 2, 2));
    meta.write(folder);
    // The sidecar's 2022 date beats both 2024 in the transcript and 2023 in the name, so rank
    // decides and not which date is later.
    EXPECT_EQ(recordingDate(transcript), utc(2022, 2, 2, 2, 2));

    // Without a date in the name: the audio's, the capture's, then the folder's creation date.
    const fs::path plain = root / "Opname 1";
    fs::create_directories(plain);
    const fs::path plainTranscript = plain / "Opname 1.json";
    const auto birth = fileCreationDate(plain);
    if (!birth) GTEST_SKIP() << "this file system keeps no creation dates";
    EXPECT_EQ(recordingDate(plainTranscript), *birth);
    test::writeFileInNewFolders(plain / "Opname 1.caf");
    // The audio files are made after the folder, yet their creation dates replace the folder's as
    // soon as they exist.
    EXPECT_EQ(recordingDate(plainTranscript), fileCreationDate(plain / "Opname 1.caf"));
    test::writeFileInNewFolders(plain / "Opname 1.m4a");
    EXPECT_EQ(recordingDate(plainTranscript), fileCreationDate(plain / "Opname 1.m4a"));
    EXPECT_EQ(recordingDate(root / "gone" / "gone.json"), distantPast);
    EXPECT_LE(folderBirth, system_clock::now());
}

TEST(RecordingDates, RecentTranscriptsAreFinishedOnesNewestFirst) {
    test::TempDir root;
    auto transcriptWithTwin = [&](const fs::path& folder, int day) {
        const std::string name = folder.filename().string();
        // Days below 10 get a leading zero, since the date has to be written as 2024-05-03 to
        // parse.
        test::writeFileInNewFolders(folder / (name + ".json"), R"({"recorded": "2024-05-)" + std::string(day < 10 ? "0" : "") +
                                             std::to_string(day) + R"(T10:00:00Z", "segments": []})");
        test::writeFileInNewFolders(folder / (name + ".md"), "# " + name);
    };
    for (int day = 1; day <= 10; ++day) transcriptWithTwin(root / ("R" + std::to_string(day)), day);
    // These two reserved folders and Lonely, which lacks the Markdown twin, carry later dates than
    // R10, so any of them would come first if it were counted.
    transcriptWithTwin(root / "selftest", 28);
    transcriptWithTwin(root / "Templates", 27);
    test::writeFileInNewFolders(root / "Lonely" / "Lonely.json", R"({"recorded": "2024-05-29T10:00:00Z"})");
    const auto recent = recentTranscripts(root.path(), 8);
    ASSERT_EQ(recent.size(), 8u);
    EXPECT_EQ(recent.front().first, root / "R10" / "R10.json");
    EXPECT_EQ(recent.front().second, utc(2024, 5, 10, 10, 0));
    // Ten transcripts qualify and eight are asked for, so days 10 down to 3 remain. Sorting by
    // name would have put R10 next to R1.
    EXPECT_EQ(recent.back().first, root / "R3" / "R3.json");
    EXPECT_TRUE(recentTranscripts(root / "missing", 8).empty());
}

TEST(RecordingDates, NewestAudioFileSkipsConversionsAndCapitalExtensions) {
    test::TempDir root;
    test::writeFileInNewFolders(root / "A" / "A.m4a");
    test::writeFileInNewFolders(root / "B" / "B.caf");
    test::writeFileInNewFolders(root / "B" / "B.converting.m4a");
    test::writeFileInNewFolders(root / "C" / "C.M4A");
    const auto now = fs::file_time_type::clock::now();
    fs::last_write_time(root / "A" / "A.m4a", now - hours(2));
    fs::last_write_time(root / "B" / "B.caf", now - hours(1));
    // The two files that must be skipped get the newest times, so the test fails if either is
    // considered.
    fs::last_write_time(root / "B" / "B.converting.m4a", now);
    fs::last_write_time(root / "C" / "C.M4A", now);
    EXPECT_EQ(newestAudioFile(root.path()), root / "B" / "B.caf");
    fs::last_write_time(root / "A" / "A.m4a", now - hours(1));
    EXPECT_EQ(newestAudioFile(root.path()), root / "A" / "A.m4a");  // a tie keeps the first listed
    EXPECT_FALSE(newestAudioFile(root / "missing"));
}

TEST(RecordingDates, ALibraryOfManyFoldersIsListedInNameOrderAndItsNewestTieKeepsTheFirstListed) {
    // Enough folders that they are listed and dated on several threads.
    test::TempDir root;
    const auto now = fs::file_time_type::clock::now();
    std::vector<fs::path> expected;
    for (int i = 0; i < 60; ++i) {
        // The leading zero makes name order equal number order, so the expected list can be built
        // in the loop.
        const std::string name = (i < 10 ? "R0" : "R") + std::to_string(i);
        test::writeFileInNewFolders(root / name / (name + ".json"));
        test::writeFileInNewFolders(root / name / (name + ".m4a"));
        // R41 and R47 share the newest time, and R41 must win even if another thread finishes R47
        // first.
        fs::last_write_time(root / name / (name + ".m4a"), now - hours(i == 41 || i == 47 ? 1 : 2));
        expected.push_back(root / name / (name + ".json"));
        expected.push_back(root / name / (name + ".m4a"));
    }
    EXPECT_EQ(folderItemsOneLevelDeep(root.path()), expected);
    EXPECT_EQ(newestAudioFile(root.path()), root / "R41" / "R41.m4a");
}

TEST(SummaryFiles, TheNameASummaryRunMakesReadsBackAsItsTemplateAndNoOtherFileDoes) {
    const fs::path transcript = "/r/Overleg 2/Overleg 2.json";
    for (const char* word : {"samenvatting", "summary", "Zusammenfassung"}) {
        // The word differs per language, yet the template name is read back without being told
        // which word was used.
        EXPECT_EQ(summaryNameOf(summaryFile(transcript, "Klant interview", word), "Overleg 2"), "Klant interview") << word;
    }
    // Slash and colon are replaced when the file name is made, so the cleaned name comes back and
    // not the original.
    EXPECT_EQ(summaryNameOf(summaryFile(transcript, "a/b: c", "samenvatting"), "Overleg 2"), "a-b- c");
    EXPECT_EQ(summaryNameOf("/r/Overleg 2/Overleg 2 samenvatting Kort.txt", "Overleg 2"), std::nullopt);
    EXPECT_EQ(summaryNameOf("/r/Overleg 2/Overleg 2.md", "Overleg 2"), std::nullopt);
    // Overleg 20 begins with the same characters as Overleg 2 but is another recording, so a bare
    // prefix match is not enough.
    EXPECT_EQ(summaryNameOf("/r/Overleg 2/Overleg 20 samenvatting Kort.md", "Overleg 2"), std::nullopt);
}

}  // namespace
}  // namespace tovik
