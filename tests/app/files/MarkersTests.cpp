/*
 * Tests the list of markers in a recording and the notes attached to them. Times are kept sorted,
 * rounded to tenths and at least one second apart, and a note is filed under its time as text with
 * one decimal. The first half works in memory; the second half saves and loads, with times in
 * .tovik.json and notes in .markers.json. Saving treats the two files as a pair: if one can't be
 * written properly, the tests expect both to stay as they were. Loading is lenient and skips what
 * it can't use, whereas saving refuses a sidecar it can't reproduce faithfully.
 */
#include "app/files/Markers.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <sys/stat.h>

using namespace tovik;
using tovik::test::TempDir;
using tovik::test::readFile;
using tovik::test::writeFile;
namespace fs = std::filesystem;

using Times = std::vector<double>;
using Notes = std::map<std::string, std::string>;

TEST(Markers, InitKeepsGridSpacingAndOnlyNotesOfKeptTimes) {
    struct Case {
        Times raw;
        Notes rawNotes;
        Times times;
        Notes notes;
    };
    // In the first case -1 is dropped and the rest sorted: 2.5 stays, 3.04 and 3.3 are less than a
    // second after it and go, 10 stays. Times exactly one second apart both stay. NaN is dropped,
    // and 0.04 rounds to 0.0. A note goes when its time was dropped or never existed, or when only
    // white space is left of it.
    const Case cases[] = {
        {{3.04, -1, 2.5, 3.3, 10}, {}, {2.5, 10}, {}},
        {{5.0, 6.0}, {}, {5.0, 6.0}, {}},
        {{4.6, 5.6}, {}, {4.6, 5.6}, {}},
        {{std::nan(""), 0.04, 12.34}, {}, {0.0, 12.3}, {}},
        {{2.5, 3.0}, {{"2.5", "  a\nb  "}, {"3.0", "x"}, {"12.30", "y"}}, {2.5}, {{"2.5", "a b"}}},
        {{7.0}, {{"7.0", " \n\r\n "}}, {7.0}, {}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Markers markers(cases[i].raw, cases[i].rawNotes);
        // Exact comparison is intended: a rounded time must be the same double as the literal, or
        // keys and lookups would drift apart.
        EXPECT_EQ(markers.times, cases[i].times) << "case " << i;
        EXPECT_EQ(markers.notes, cases[i].notes) << "case " << i;
    }
}

TEST(Markers, AddReturnsTheMarkerThatNowStandsThere) {
    Markers markers;
    EXPECT_EQ(markers.add(4.56), 4.6);
    // 5.2 is only 0.6 s from 4.6, so nothing is added and the caller gets the marker already
    // there. 5.6 and 3.6 are a full second away and become new markers.
    EXPECT_EQ(markers.add(5.2), 4.6);
    EXPECT_EQ(markers.times, Times{4.6});
    EXPECT_EQ(markers.add(5.6), 5.6);
    EXPECT_EQ(markers.add(3.6), 3.6);
    // add moves a negative time to 0, where the constructor drops it.
    EXPECT_EQ(markers.add(-3), 0.0);
    // The second argument is an upper limit: 99 is brought down to 61.04 and stored as 61.0.
    EXPECT_EQ(markers.add(99, 61.04), 61.0);
    EXPECT_EQ(markers.times, (Times{0.0, 3.6, 4.6, 5.6, 61.0}));
    // Halfway between two markers the earlier one wins.
    Markers pair({10, 11}, {});
    EXPECT_EQ(pair.add(10.5), 10.0);
}

TEST(Markers, RemoveAndNotesActOnlyWithinTheMatchTolerance) {
    Markers markers({4.6, 9.0}, {});
    // 4.62 is 0.02 from its marker and matches. 8.94 and 4.66 are 0.06 away and do nothing,
    // without an error.
    markers.setNote("first", 4.62);
    markers.setNote("missed", 8.94);
    EXPECT_EQ(markers.note(4.6), "first");
    EXPECT_EQ(markers.notes.size(), 1u);
    markers.remove(4.66);
    EXPECT_EQ(markers.times.size(), 2u);
    // Removing a marker takes its note along, so no note is left without a time.
    markers.remove(4.62);
    EXPECT_EQ(markers.times, Times{9.0});
    EXPECT_TRUE(markers.notes.empty());

    markers.setNote("kept", 9.0);
    // A blank note deletes the existing one, just as passing nullopt does below.
    markers.setNote(" \n ", 9.0);
    EXPECT_EQ(markers.note(9.0), std::nullopt);
    markers.setNote("again", 9.0);
    markers.setNote(std::nullopt, 9.0);
    EXPECT_TRUE(markers.notes.empty());
}

TEST(Markers, NotesAreOneTrimmedLineOfAtMost200Characters) {
    EXPECT_EQ(Markers::cleanNote(std::string(250, 'x')), std::string(200, 'x'));
    // Characters are counted as the user sees them: a letter with its combining accent is one.
    const std::string accented = "e\xCC\x81";
    std::string text;
    // 201 letters of three bytes each make 603 bytes. The cut must leave 200 whole letters, 600
    // bytes, and not separate a letter from its accent.
    for (int i = 0; i < 201; ++i) text += accented;
    std::string expected;
    for (int i = 0; i < 200; ++i) expected += accented;
    EXPECT_EQ(Markers::cleanNote(text), expected);
    // Each line break character becomes its own space, so a Windows line ending gives two.
    EXPECT_EQ(Markers::cleanNote("a\r\nb"), "a  b");
    // The Unicode line separator U+2028 and the next line character U+0085 count as line breaks
    // too.
    EXPECT_EQ(Markers::cleanNote("\xE2\x80\xA8 line\xC2\x85two\t"), "line two");
    EXPECT_EQ(Markers::cleanNote(" \t\n"), std::nullopt);
    // The cut comes after trimming, so a cut note may end in a space.
    EXPECT_EQ(Markers::cleanNote(std::string(199, 'x') + "  y"), std::string(199, 'x') + " ");
}

TEST(Markers, NoteNearLooksFiveSecondsBackAndThreeAhead) {
    // Around 20 the window runs from 15 to 23, both ends included; 14.9 and 23.1 fall just
    // outside.
    EXPECT_EQ(Markers({15}, {{"15.0", "n"}}).noteNear(20)->first, 15.0);
    EXPECT_EQ(Markers({23}, {{"23.0", "n"}}).noteNear(20)->first, 23.0);
    EXPECT_FALSE(Markers({14.9}, {{"14.9", "n"}}).noteNear(20));
    EXPECT_FALSE(Markers({23.1}, {{"23.1", "n"}}).noteNear(20));
    // The marker at 20 has no note and is passed over. 18 and 22 are both 2 s away, and the
    // earlier one wins.
    const auto tie = Markers({18, 20, 22}, {{"18.0", "early"}, {"22.0", "late"}}).noteNear(20);
    ASSERT_TRUE(tie);
    EXPECT_EQ(*tie, std::make_pair(18.0, std::string("early")));
}

TEST(Markers, ByTurnGivesEachMarkerToTheTurnItFallsIn) {
    // These are start times, and a marker belongs to the last turn that has begun. A marker set at
    // 10.03 is stored as 10.0, which must still count as turn 1 although it is slightly before the
    // start.
    const std::vector<double> turns{0, 10.03, 20};
    EXPECT_EQ(Markers({10.0, 25}, {}).byTurn(turns), (std::map<int, Times>{{1, {10.0}}, {2, {25.0}}}));
    EXPECT_EQ(Markers({9.9}, {}).byTurn(turns), (std::map<int, Times>{{0, {9.9}}}));
    // A marker before the first start goes to turn 0, so it isn't lost. Without turns there is
    // nowhere to put it and the result is empty.
    EXPECT_EQ(Markers({1}, {}).byTurn({5, 10}), (std::map<int, Times>{{0, {1.0}}}));
    EXPECT_TRUE(Markers({1}, {}).byTurn({}).empty());
}

TEST(Markers, ExportLineIsFlagTimeAndNote) {
    const Markers markers({12.3, 30}, {{"12.3", "idea"}});
    // The caller supplies the time format. A marker without a note ends right after the time, with
    // no trailing space.
    auto text = [](double t) { return "t" + Markers::key(t); };
    EXPECT_EQ(markers.exportLine(12.3, text), "\xF0\x9F\x9A\xA9 t12.3 idea");
    EXPECT_EQ(markers.exportLine(30, text), "\xF0\x9F\x9A\xA9 t30.0");
}

namespace {

const char* const sidecarWithKeys = R"({"created":"2025-03-14T09:26:53Z","color":"blue","duration":80.5,"foo":{"a/b":[1,2]},"markers":[]})";

ino_t inode(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
}

}  // namespace

TEST(Markers, SaveWritesExactNumbersAndKeepsEveryOtherKey) {
    TempDir dir;
    writeFile(dir / ".tovik.json", sidecarWithKeys);
    // 0.1 and 0.2 have no exact binary form, yet the file must say 1.3 without a tail of digits.
    Markers markers({12.3, 75.0, 0.1 + 0.2 + 1}, {{"12.3", "see a/b"}});
    markers.save(dir.path());

    const std::string text = readFile(dir / ".tovik.json");
    EXPECT_NE(text.find("12.3,"), std::string::npos) << text;
    EXPECT_NE(text.find("1.3,"), std::string::npos) << text;
    // A whole number is written without a fraction. It is the last of the sorted times, so a line
    // break follows instead of a comma.
    EXPECT_NE(text.find("75\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"a/b\""), std::string::npos) << "slashes stay unescaped in the sidecar";
    auto sidecar = nlohmann::json::parse(text);
    EXPECT_EQ(sidecar["created"], "2025-03-14T09:26:53Z");
    EXPECT_EQ(sidecar["color"], "blue");
    EXPECT_EQ(sidecar["duration"], 80.5);
    EXPECT_EQ(sidecar["foo"], nlohmann::json::parse(R"({"a/b":[1,2]})"));
    // Notes have a file of their own and don't appear in the sidecar.
    EXPECT_EQ(nlohmann::json::parse(readFile(dir / ".markers.json")), nlohmann::json::parse(R"({"notes":{"12.3":"see a/b"}})"));

    EXPECT_EQ(Markers::load(dir.path()), markers);

    // Without notes the notes file goes; a missing one stays missing.
    Markers(markers.times, {}).save(dir.path());
    EXPECT_FALSE(fs::exists(dir / ".markers.json"));
    Markers(markers.times, {}).save(dir.path());
    EXPECT_FALSE(fs::exists(dir / ".markers.json"));
}

TEST(Markers, SaveLeavesAnUnreadableSidecarUntouchedAndFails) {
    // An object that breaks off, valid JSON that isn't an object, and an empty file. None of them
    // may be taken for a new, empty sidecar.
    const char* const bad[] = {"{\"created\": \"2025-", "[1, 2]", ""};
    for (const char* content : bad) {
        SCOPED_TRACE(content);
        TempDir dir;
        writeFile(dir / ".tovik.json", content);
        const ino_t before = inode(dir / ".tovik.json");
        try {
            Markers({5}, {{"5.0", "n"}}).save(dir.path());
            ADD_FAILURE() << "saved over an unreadable sidecar";
        } catch (const MarkersError& error) {
            EXPECT_EQ(error.kind(), MarkersError::Kind::unreadableSidecar);
        }
        EXPECT_EQ(readFile(dir / ".tovik.json"), content);
        // Equal content alone would also pass if the same bytes had been written again, so the
        // inode is compared as well.
        EXPECT_EQ(inode(dir / ".tovik.json"), before);
        // The notes must not be written when the times were refused, or the two files would
        // contradict each other.
        EXPECT_FALSE(fs::exists(dir / ".markers.json"));
    }
}

TEST(Markers, SavingTimesIntoAFolderWithoutSidecarFailsInsteadOfLosingThem) {
    TempDir dir;
    try {
        Markers({5}, {{"5.0", "n"}}).save(dir.path());
        FAIL() << "reported success for markers that were not stored";
    } catch (const MarkersError& error) {
        EXPECT_EQ(error.kind(), MarkersError::Kind::noSidecar);
    }
    // Not even the notes file was created, because the missing sidecar stops the whole save.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // Clearing every marker has nothing to lose: it only removes an old notes file.
    writeFile(dir / ".markers.json", R"({"notes":{"5.0":"n"}})");
    Markers().save(dir.path());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(Markers, LoadSkipsWhatItCannotUse) {
    TempDir dir;
    // Unusable times are skipped one by one, so 3 and 7.5 survive. Saving into a sidecar with such
    // entries is refused, as the rewrite would lose them.
    writeFile(dir / ".tovik.json", R"({"created":"2025-03-14T09:26:53Z","markers":[3, "x", null, 7.5]})");
    writeFile(dir / ".markers.json", R"({"notes":{"3.0":"ok","7.5":5}})");
    const Markers markers = Markers::load(dir.path());
    EXPECT_EQ(markers.times, (Times{3.0, 7.5}));
    EXPECT_TRUE(markers.notes.empty()) << "one note of the wrong kind discards them all";
    // A folder that doesn't exist loads as no markers instead of throwing, so the caller can't
    // tell the two apart.
    EXPECT_EQ(Markers::load(dir / "missing"), Markers());
}

TEST(Markers, NotesThatCannotBeReplacedLeaveTheSidecarAsItWas) {
    TempDir dir;
    writeFile(dir / ".tovik.json", sidecarWithKeys);
    // A folder with something in it where the notes file belongs: it can be neither replaced nor removed.
    fs::create_directories(dir / ".markers.json" / "inside");
    // With notes the save has to replace the blocked path, without notes it has to remove it. Both
    // ways must fail without leaving new times in the sidecar.
    for (const Notes& notes : {Notes{{"5.0", "n"}}, Notes{}}) {
        EXPECT_ANY_THROW(Markers({5}, notes).save(dir.path()));
        EXPECT_EQ(readFile(dir / ".tovik.json"), sidecarWithKeys);
    }
    // Nothing staged for either file stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(Markers, SidecarWhoseRewriteWouldChangeOtherKeysIsRefusedAndKept) {
    struct Case {
        const char* sidecar;
        const char* reason;
    };
    // Parsing and writing back would alter each of these: the long number loses digits, one of the
    // two colors disappears, the entries that aren't times are dropped, and 1e400 is beyond the
    // range of a double, which ends near 1.8e308.
    const Case cases[] = {
        {R"({"created":"2025-03-14T09:26:53Z","id":123456789012345678901234567890})",
         "the whole number 123456789012345678901234567890 does not fit in 64 bits"},
        {R"({"created":"2025-03-14T09:26:53Z","color":"blue","color":"red"})",
         "the key \"color\" appears twice in one object"},
        {R"({"created":"2025-03-14T09:26:53Z","markers":[3,"x",null]})", "\"markers\" holds more than times"},
        {R"({"created":"2025-03-14T09:26:53Z","big":1e400})", "number overflow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sidecar);
        TempDir dir;
        writeFile(dir / ".tovik.json", c.sidecar);
        try {
            Markers({5}, {{"5.0", "n"}}).save(dir.path());
            ADD_FAILURE() << "rewrote a sidecar whose other keys would change";
        } catch (const MarkersError& error) {
            EXPECT_EQ(error.kind(), MarkersError::Kind::unreadableSidecar);
            // The message has to name the actual reason, so that a user can repair the file by
            // hand.
            EXPECT_NE(error.message().find(c.reason), std::string::npos) << error.message();
            // These files fail with the same error kind as broken ones, but each has the form of
            // an object, so the general complaint would mislead.
            EXPECT_EQ(error.message().find("not a JSON object"), std::string::npos) << error.message();
        }
        EXPECT_EQ(readFile(dir / ".tovik.json"), c.sidecar);
        EXPECT_FALSE(fs::exists(dir / ".markers.json"));
    }
}
