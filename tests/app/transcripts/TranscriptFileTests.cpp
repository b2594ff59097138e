/*
 * Checks how a transcript is read from JSON and written back, with its Markdown beside it. Known
 * members become typed fields, others are kept in `extra` and survive a rewrite, and members that
 * follow from the words are made anew. Many tests go from text to transcript and back in memory;
 * those about files work in a temporary folder. JSON of the wrong shape ends in a TranscriberError
 * with a Dutch message, while syntax errors, too deep nesting and file errors keep their own
 * exception types.
 */
#include "app/files/RecordingSidecar.h"
#include "app/transcripts/TranscriberError.h"
#include "app/transcripts/Transcript.h"
#include "tests/app/transcripts/TranscriptFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>


using namespace tovik;
using tovik::test::TempDir;
using tovik::test::readFile;
using tovik::test::writeFile;
using nlohmann::json;
namespace fs = std::filesystem;
using tovik::test::transcriptFixture;

namespace {

// The name passed here is the one that returns in the error message.
Transcript fromText(const std::string& text) {
    return transcriptFromJSONText(text, "x.json");
}

// Gives the message of a refused text, or "(read)" when it was accepted. Another kind of exception
// is not caught and fails the test.
std::string unreadableMessage(const std::string& text) {
    try {
        fromText(text);
    } catch (const TranscriberError& error) {
        return error.message();
    }
    return "(read)";
}

Segment wordsSegment(const std::string& speaker, std::vector<TimedWord> words) {
    return Segment{speaker, std::nullopt, std::move(words), std::nullopt};
}

}  // namespace

TEST(TranscriptFile, RewriteKeepsUnknownMembersAndUpdatesOnlyWhatTheWriterOwns) {
    TempDir dir;
    const fs::path file = dir / "talk.json";
    // The test works on a copy, because the rewrite below would change the fixture itself.
    fs::copy_file(transcriptFixture("conversation.json"), file);
    const json before = json::parse(readFile(file));

    Transcript transcript = readTranscript(file);
    rewriteTranscriptFiles(transcript, file);
    const json after = json::parse(readFile(file));

    for (const char* key : {"appVersion", "location", "markerNotes", "markers"}) EXPECT_EQ(after[key], before[key]) << key;
    EXPECT_EQ(after["models"]["labels"], before["models"]["labels"]);
    // The sdk member names the engine of the program that writes, while the labels beside it are
    // carried over.
    EXPECT_EQ(after["models"]["sdk"], "corvent-core 4.2.3");
    EXPECT_EQ(after["models"]["hulo"], "v0.3.4");
    EXPECT_EQ(after["recorded"], "2024-05-01T08:30:00Z");
    EXPECT_EQ(after["speakerNames"], before["speakerNames"]);
    EXPECT_EQ(after["duration"], 3725.5);
    // Derived members are written afresh from the words.
    EXPECT_EQ(after["segments"][0]["text"], "Goedemorgen, fijn dat je er bent.");
    EXPECT_EQ(after["segments"][0]["start"], 5.0);
    // The start and end of a segment are taken from its words.
    EXPECT_EQ(after["segments"][0]["end"], 7.0);
    EXPECT_EQ(after["segments"][0]["channel"], "L");
    // A missing speaker number is written as null and not left out. `after` is const, and on a
    // const value operator[] needs the key to exist.
    EXPECT_EQ(after["segments"][0]["speakerNumber"], nullptr);
    EXPECT_EQ(after["segments"][2]["channel"], "R");
    EXPECT_EQ(after["segments"][2]["speakerNumber"], 2);
    EXPECT_EQ(after["segments"][2]["words"], before["segments"][2]["words"]);

    // A second round changes nothing, and the file is written pretty-printed with sorted keys.
    const std::string text = readFile(file);
    // Had the writer changed or reordered anything that it reads back, a file would differ a
    // little more after each rewrite.
    rewriteTranscriptFiles(readTranscript(file), file);
    EXPECT_EQ(readFile(file), text);
    EXPECT_LT(text.find("\"appVersion\""), text.find("\"audio\""));
    EXPECT_NE(text.find("\n  \"title\": \"2024-05-01 10:30\""), std::string::npos);
    EXPECT_NE(text.find("\"duration\": 3725.5"), std::string::npos);
}

TEST(TranscriptFile, MembersOfASegmentOrAWordThatTheWriterDoesNotKnowSurviveARewrite) {
    // The stored text "stale" does not match the words. It shows that such a member is recomputed
    // and not taken for an unknown one to be kept.
    const Transcript read = fromText(R"({"segments": [
        {"speaker": "Ik", "text": "stale", "words": [{"text": "a", "start": 1, "end": 2, "confidence": 0.5}],
         "emotion": {"calm": true}},
        {"speaker": "Ik", "words": [{"text": "b", "start": 3, "end": 4}]}]})");
    const json written = json::parse(transcriptJSON(read));
    EXPECT_EQ(written["segments"][0]["emotion"], json::parse(R"({"calm": true})"));
    EXPECT_EQ(written["segments"][0]["words"][0]["confidence"], 0.5);
    // Derived members stay the writer's own; a segment or word without others gains none.
    EXPECT_EQ(written["segments"][0]["text"], "a");
    // The seven are speaker, channel, speakerNumber, start, end, text and words; a word has text,
    // start and end.
    EXPECT_EQ(written["segments"][1].size(), 7u);
    EXPECT_EQ(written["segments"][1]["words"][0].size(), 3u);
    EXPECT_EQ(fromText(written.dump()).segments, read.segments);
    EXPECT_NE(read.segments[0], read.segments[1]);
}

TEST(TranscriptFile, NumbersKeepTheirShortestFormAndIntegersStayIntegers) {
    Transcript transcript;
    transcript.duration = 75.0;
    // 0.1 + 0.2 is not exactly 0.3 as a double. It needs all 17 digits to read back as the same
    // value, while 12.3 is written short.
    transcript.segments = {wordsSegment("", {{"x", 12.3, 0.1 + 0.2}})};
    (*transcript.extra)["big"] = json(uint64_t(18446744073709551615ull));
    (*transcript.extra)["negative"] = json(int64_t(-9007199254740993));
    const std::string text = transcriptJSON(transcript);
    EXPECT_NE(text.find("\"duration\": 75,"), std::string::npos);
    EXPECT_NE(text.find("\"start\": 12.3"), std::string::npos);
    EXPECT_NE(text.find("0.30000000000000004"), std::string::npos);
    const Transcript back = fromText(text);
    // Neither number survives a detour through double: this one is the largest unsigned 64-bit
    // value, and the negative one is just past 2^53, where doubles no longer hold each integer.
    EXPECT_EQ((*back.extra)["big"].get<uint64_t>(), 18446744073709551615ull);
    EXPECT_EQ((*back.extra)["negative"].get<int64_t>(), -9007199254740993);

    // A negative zero time reads as zero, so writing it back twice gives the same file.
    const Transcript signedZero = fromText(R"({"duration": -0.0, "segments": [{"words": [{"text": "a", "start": -0e5, "end": -0}]}]})");
    const std::string once = transcriptJSON(signedZero);
    // The text holds no other minus sign before a zero, so this search covers the duration and
    // both times at once.
    EXPECT_EQ(once.find("-0"), std::string::npos);
    EXPECT_EQ(transcriptJSON(fromText(once)), once);

    // A negative zero anywhere else in the file is carried through as a negative zero.
    const std::string carried = transcriptJSON(fromText(R"({"segments": [], "other": [{"end": -0e308}]})"));
    EXPECT_NE(carried.find("\"end\": -0.0"), std::string::npos) << carried;
    EXPECT_EQ(transcriptJSON(fromText(carried)), carried);
}

TEST(TranscriptFile, StructuresThatAreNoTranscriptGiveTheDutchMessage) {
    const std::string expected = "x.json is geen transcript van Tovik.";
    // Three ways to be refused: the top level is no object, segments is missing or no array, or
    // one of its elements is no object. A single bad element refuses the whole file.
    for (const char* text : {"{}", "[]", "[{\"segments\": []}]", "{\"segments\": {}}", "{\"title\": \"x\"}",
                             "{\"segments\": [1]}", "{\"segments\": [{}, \"x\"]}", "3", "\"text\"", "null"}) {
        EXPECT_EQ(unreadableMessage(text), expected) << text;
    }
    EXPECT_EQ(unreadableMessage("{\"segments\": []}"), "(read)");
    // An empty list of segments is a valid transcript.
    EXPECT_TRUE(fromText("{\"segments\": []}").segments.empty());
}

TEST(TranscriptFile, ATranscriptOfManySegmentsIsReadInOnePass) {
    // 320,000 segments in one array, 25 MB: reading once walked the whole array again at the end
    // of each segment, and took half a minute.
    constexpr size_t count = 320000;
    std::string text = R"({"title": "Lang", "duration": 320000, "segments": [)";
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) text += ", ";
        const std::string start = std::to_string(i);
        // The end is made by writing .5 after the start, so segment 5 runs from 5 to 5.5.
        text += R"({"speaker": "Spreker 1", "start": )" + start + R"(, "end": )" + start + R"(.5, "text": "woord", )" +
                R"("words": [{"text": "woord", "start": )" + start + R"(, "end": )" + start + ".5}]}";
    }
    text += "]}";
    TempDir dir;
    writeFile(dir / "Lang.json", text);
    const Transcript transcript = readTranscript(dir / "Lang.json");
    ASSERT_EQ(transcript.segments.size(), count);
    // The last segment starts at 319999, which shows that the list was read to its end and in
    // order.
    EXPECT_EQ(transcript.segments.back().words.at(0).start, double(count - 1));
}

TEST(TranscriptFile, InvalidJSONAndUnreadableFilesReachTheCallerAsTheyAre) {
    EXPECT_THROW(fromText("{\"segments\": [}"), json::parse_error);
    EXPECT_THROW(fromText(""), json::parse_error);
    // A hostile file nested far deeper than any transcript is refused, not followed down the stack.
    const int depth = 200000;
    // The brackets are balanced, so the JSON is valid; depth alone is the reason for the refusal,
    // hence another exception type than for a syntax error.
    EXPECT_THROW(fromText("{\"segments\": [], \"x\": " + std::string(depth, '[') + std::string(depth, ']') + "}"),
                 std::invalid_argument);
    const Transcript nested = fromText("{\"segments\": [], \"x\": [[[[[[[[[[1]]]]]]]]]]}");
    EXPECT_EQ((*nested.extra)["x"].dump(), "[[[[[[[[[[1]]]]]]]]]]");
    // What is read at the deepest nesting allowed writes back; brackets inside texts are no nesting.
    const auto nestedIn = [](int levels) {
        return "{\"segments\": [], \"x\": " + std::string(levels, '[') + "1" + std::string(levels, ']') + "}";
    };
    // With the object around them, 255 arrays make 256 open levels, which is accepted; one more is
    // refused below. Reading the written text again shows that the writer adds no level that would
    // make its own file unreadable.
    EXPECT_EQ(transcriptJSON(fromText(transcriptJSON(fromText(nestedIn(255))))), transcriptJSON(fromText(nestedIn(255))));
    EXPECT_THROW(fromText(nestedIn(256)), std::invalid_argument);
    // An escaped quote does not end the text: the brackets after it are still inside.
    const std::string brackets = std::string(300, '[');
    EXPECT_EQ(fromText("{\"segments\": [], \"title\": \"\\\"" + brackets + "\"}").title, "\"" + brackets);
    TempDir dir;
    EXPECT_THROW(readTranscript(dir / "missing.json"), std::system_error);
    // Cut off before the closing brace, as a file would be that was not written to its end.
    writeFile(dir / "bad.json", "{\"segments\": [] ");
    EXPECT_THROW(readTranscript(dir / "bad.json"), json::parse_error);
    writeFile(dir / "Talk.json", "[]");
    try {
        readTranscript(dir / "Talk.json");
        FAIL() << "an array read as a transcript";
    } catch (const TranscriberError& error) {
        EXPECT_EQ(error.message(), "Talk.json is geen transcript van Tovik.");
    }
}

TEST(TranscriptFile, MembersOfTheWrongTypeTakeTheirDefaults) {
    // A member of the wrong type does not refuse the file, as a wrong structure does. It reads as
    // if it were absent, so one odd value does not cost the user the transcript.
    const Transcript t = fromText(R"({
        "title": 3, "duration": "long", "mode": null, "models": {"sayo": 5, "hulo": null},
        "crosstalkRemoved": 2.5, "audio": false, "recorded": 17, "speakerNames": {"A": "Anna", "B": 2},
        "segments": [
          {"words": [{"text": "a", "start": 1, "end": 2}], "channel": "l"},
          {"speaker": 7, "channel": "X", "words": [{"text": "b"}, 3]},
          {"speaker": "S", "channel": 0, "words": "none", "speakerNumber": 1},
          {"speaker": "S", "channel": "L", "words": [{"start": 4}], "speakerNumber": null},
          {"speaker": "S", "speakerNumber": 1.0},
          {"speaker": "S", "speakerNumber": "1"}
        ]})");
    EXPECT_EQ(t.title, "");
    EXPECT_EQ(t.duration, 0);
    EXPECT_EQ(t.mode, "");
    EXPECT_EQ(t.sayoVersion, "");
    EXPECT_EQ(t.huloVersion, std::nullopt);
    EXPECT_EQ(t.crosstalkRemoved, 0);
    EXPECT_EQ(t.audioFile, std::nullopt);
    EXPECT_EQ(t.recorded, std::nullopt);
    EXPECT_TRUE(t.speakerNames.empty()) << "one value that is not text gives no names at all";
    ASSERT_EQ(t.segments.size(), 6u);
    // Without a speaker the label is "?". Channel "L" reads as 0 and the other texts here, "l" and
    // "X", as 1, so case matters; a channel that is no text, as in the third segment, reads as
    // none.
    EXPECT_EQ(t.segments[0], (Segment{"?", 1, {{"a", 1, 2}}, std::nullopt}));
    EXPECT_EQ(t.segments[1], (Segment{"?", 1, {}, std::nullopt})) << "one word that is no object drops the words";
    // The file counts speakers from 1 and the program from 0, so the stored 1 becomes 0.
    EXPECT_EQ(t.segments[2], (Segment{"S", std::nullopt, {}, 0}));
    // Within a word each member falls back by itself: the missing text is empty and the missing
    // end is 0, while the start of 4 is kept.
    EXPECT_EQ(t.segments[3], (Segment{"S", 0, {{"", 4, 0}}, std::nullopt}));
    // 1.0 is a floating-point number in JSON and is not taken for an integer, even though its
    // value is whole.
    EXPECT_EQ(t.segments[4].speakerNumber, std::nullopt);
    EXPECT_EQ(t.segments[5].speakerNumber, std::nullopt);
}

TEST(TranscriptFile, SpeakerNumbersOutsideTheIntegerRangeReadAsAbsent) {
    struct Case {
        const char* stored;
        std::optional<int> read;
    };
    // One is subtracted on reading, so -2147483647 gives the lowest int and -2147483648 would go
    // below it. 2147483648 would fit after the subtraction but is absent too: the stored number
    // itself has to fit in an int. The last three would overflow wider types if they were
    // subtracted or converted first.
    const Case cases[] = {
        {"1", 0},
        {"3", 2},
        {"0", -1},
        {"2147483647", 2147483646},
        {"-2147483647", -2147483647 - 1},
        {"2147483648", std::nullopt},
        {"-2147483648", std::nullopt},
        {"-9223372036854775808", std::nullopt},
        {"9223372036854775807", std::nullopt},
        {"18446744073709551615", std::nullopt},
    };
    for (const auto& c : cases) {
        const Transcript t = fromText(std::string("{\"segments\": [{\"speakerNumber\": ") + c.stored + "}]}");
        EXPECT_EQ(t.segments[0].speakerNumber, c.read) << c.stored;
        if (c.read) {
            // Writing adds the one again, also at both ends of the range, and gives the same
            // digits as were read.
            EXPECT_EQ(segmentDictionary(t.segments[0])["speakerNumber"].dump(), c.stored) << "written back unchanged";
        }
    }
}

TEST(TranscriptFile, RecordedDatesReadInTheInternetFormWithOrWithoutFraction) {
    struct Case {
        const char* stored;
        const char* written;  // nullptr: absent
    };
    // A fraction is read and then dropped, and an offset is converted, so 10:30 at +02:00 is
    // written as 08:30 in UTC. A dot without digits, a space instead of the T and a day that does
    // not exist make the date absent.
    const Case cases[] = {
        {"2024-05-01T08:30:00Z", "2024-05-01T08:30:00Z"},
        {"2024-05-01T08:30:00.750Z", "2024-05-01T08:30:00Z"},
        {"2024-05-01T10:30:00+02:00", "2024-05-01T08:30:00Z"},
        {"2024-05-01T08:30:00.Z", nullptr},
        {"2024-05-01 08:30:00Z", nullptr},
        {"2024-02-30T08:30:00Z", nullptr},
        {"gisteren", nullptr},
    };
    for (const auto& c : cases) {
        const Transcript t = fromText(std::string("{\"segments\": [], \"recorded\": \"") + c.stored + "\"}");
        const json written = json::parse(transcriptJSON(t))["recorded"];
        if (c.written) EXPECT_EQ(written, c.written) << c.stored;
        else EXPECT_EQ(written, nullptr) << c.stored;
    }
}

TEST(TranscriptFile, ModelsKeepOtherMembersAndSdkNamesTheWritingEngine) {
    Transcript t = fromText(R"({"segments": [], "models": {"sayo": "v0.4", "hulo": null, "extra": [1]}})");
    EXPECT_EQ(t.huloVersion, std::nullopt);
    json models = json::parse(transcriptJSON(t))["models"];
    // A version stored as null stays null, the unknown member is kept, and sdk is added although
    // the file had none.
    EXPECT_EQ(models, json::parse(R"({"sayo": "v0.4", "hulo": null, "extra": [1], "sdk": "corvent-core 4.2.3"})"));
    // Known keys always win over an extra member of the same name.
    (*t.extra)["title"] = "stale";
    // Set while `extra` holds a member of the same name, so the written title shows which of the
    // two is used.
    t.title = "Nieuw";
    EXPECT_EQ(json::parse(transcriptJSON(t))["title"], "Nieuw");
}

TEST(TranscriptFile, MarkdownFirstThenJSONAndAFailedJSONWriteKeepsTheOldFile) {
    TempDir dir;
    fs::create_directory(dir / "out");
    Transcript t;
    t.title = "Overleg";
    t.segments = {wordsSegment("Ik", {{"Hallo.", 1, 1.5}})};
    // The audio path gives the name of the files, and the third argument the folder. The audio
    // itself does not exist and is not needed.
    const fs::path markdown = writeTranscriptFiles(t, dir / "Overleg.m4a", dir / "out");
    EXPECT_EQ(markdown, dir / "out" / "Overleg.md");
    const Transcript back = readTranscript(dir / "out" / "Overleg.json");
    EXPECT_EQ(back.segments, t.segments);
    EXPECT_EQ(back.title, t.title);
    // Without a folder the files go beside the audio.
    EXPECT_EQ(writeTranscriptFiles(t, dir / "out" / "Overleg.m4a"), dir / "out" / "Overleg.md");

    const std::string oldJSON = readFile(dir / "out" / "Overleg.json");
    Transcript broken = t;
    broken.title = "Nieuwe titel";
    // JSON has no form for NaN, so the JSON step fails after the Markdown has already been
    // written.
    broken.duration = std::nan("");
    EXPECT_THROW(writeTranscriptFiles(broken, dir / "Overleg.m4a", dir / "out"), std::invalid_argument);
    // Afterwards the two files differ: the Markdown has the new title, and the JSON, which is the
    // one read back, is whole and old.
    EXPECT_NE(readFile(markdown).find("# Nieuwe titel"), std::string::npos);
    EXPECT_EQ(readFile(dir / "out" / "Overleg.json"), oldJSON);
}

TEST(TranscriptFile, AFailedMarkdownWriteWritesNoJSON) {
    TempDir dir;
    fs::create_directory(dir / "a.md");  // a folder where the Markdown file should go
    Transcript t;
    t.segments = {wordsSegment("", {{"a", 0, 1}})};
    // The Markdown comes first, so its failure ends the work before any JSON exists.
    EXPECT_THROW(writeTranscriptFiles(t, dir / "a.m4a"), std::system_error);
    EXPECT_FALSE(fs::exists(dir / "a.json"));
    EXPECT_TRUE(fs::is_directory(dir / "a.md"));
}

TEST(TranscriptFile, MarkersLiveInExtraAndComeFreshFromTheRecordingFolder) {
    Transcript t = fromText(R"({"segments": [], "markers": [12.34, "x", 2, 2.5], "markerNotes": {"12.3": "Prijs"}})");
    // 12.34 is rounded to 12.3, "x" is skipped, the list is sorted, and 2.5 is dropped, being half
    // a second after 2. The note fits because its key is the rounded time.
    EXPECT_EQ(t.markers().times, (std::vector<double>{2, 12.3}));
    EXPECT_EQ(t.markers().notes, (std::map<std::string, std::string>{{"12.3", "Prijs"}}));
    // A note that is no text is not kept.
    EXPECT_TRUE(fromText(R"({"segments": [], "markers": [4], "markerNotes": {"4.0": 1}})").markers().notes.empty());

    // Rounding to tenths also removes the error of the sum, so the file gets 0.3 and not
    // 0.30000000000000004. Without notes or markers the member is removed, not written empty.
    t.setMarkers(Markers({0.1 + 0.2}, {}));
    EXPECT_EQ((*t.extra)["markers"].dump(), "[0.3]");
    EXPECT_FALSE(t.extra->contains("markerNotes"));
    t.setMarkers(Markers());
    EXPECT_FALSE(t.extra->contains("markers"));

    TempDir dir;
    const fs::path json = dir / "Talk.json";
    // Notes alone are not enough: as long as .tovik.json is missing, this file changes nothing.
    writeFile(dir / ".markers.json", R"({"notes": {"7.0": "Besluit"}})");
    EXPECT_EQ(t.withMarkers(json), t) << "without a sidecar the copy is unchanged";
    writeFile(dir / ".tovik.json", R"({"created": "2024-05-01T08:30:00Z", "markers": [7, 20]})");
    const Transcript fresh = t.withMarkers(json);
    // The times come from the sidecar and replace those in the transcript; the notes come from
    // .markers.json and are matched by time.
    EXPECT_EQ(fresh.markers().times, (std::vector<double>{7, 20}));
    EXPECT_EQ((*fresh.extra)["markerNotes"], json::parse(R"({"7.0": "Besluit"})"));
}

TEST(TranscriptFile, ApplySidecarCopiesDateMarkersAndPlace) {
    Transcript t;
    (*t.extra)["markers"] = {1};
    RecordingMeta meta;
    meta.created = tovik::test::utc(2024, 5, 1, 8, 30);
    t.applySidecar(meta);
    EXPECT_EQ(t.recorded, meta.created);
    EXPECT_EQ((*t.extra)["markers"], json::array({1})) << "no sidecar markers leave the member unchanged";
    EXPECT_FALSE(t.extra->contains("location"));
    meta.markers = {3.5, 9};
    meta.location = RecordedLocation{52.5, 4.25, 10};
    t.applySidecar(meta);
    EXPECT_EQ((*t.extra)["markers"], json::parse("[3.5, 9]"));
    // The JSON library compares numbers by value, so the integer 10 also equals a stored 10.0.
    EXPECT_EQ((*t.extra)["location"], json::parse(R"({"latitude": 52.5, "longitude": 4.25, "accuracy": 10})"));
}

TEST(TranscriptFile, SpeakerLabelsNamesAndUnnamedSpeakers) {
    Transcript t;
    t.segments = {wordsSegment("Spreker 1", {}), wordsSegment("", {}), wordsSegment("Spreker 2", {}),
                  wordsSegment("Spreker 1", {}), wordsSegment("Spreker 3", {}), wordsSegment("Spreker 4", {})};
    // The three ways of having no usable name, next to a fourth speaker without an entry.
    t.speakerNames = {{"Spreker 1", " \tAnna "}, {"Spreker 2", "   "}, {"Spreker 3", ""}};
    // Each label is listed once, in order of first appearance, and the empty label is one of them.
    EXPECT_EQ(t.speakerLabels(), (std::vector<std::string>{"Spreker 1", "", "Spreker 2", "Spreker 3", "Spreker 4"}));
    EXPECT_EQ(t.displayName("Spreker 1"), "Anna");
    EXPECT_EQ(t.displayName("Spreker 2"), "Spreker 2");
    EXPECT_EQ(t.displayName("Spreker 4"), "Spreker 4");
    // A name of only spaces is shown as the label but still counts as given, so "Spreker 2" is not
    // listed; an empty name and a missing one are. The empty label is left out here.
    EXPECT_EQ(t.unnamedSpeakers(), (std::vector<std::string>{"Spreker 3", "Spreker 4"}));
}
