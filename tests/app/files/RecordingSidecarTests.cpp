/*
 * Checks the JSON sidecar that lies beside a recording: decoding, whole writes from a
 * RecordingMeta, and edits in place. A whole write replaces the fields the meta knows, keeps
 * foreign keys and overwrites a corrupt file. An edit through updateSidecarDictionary or
 * completeSidecar works on the existing file and has to leave it byte for byte alone when it
 * cannot be read or carried over faithfully. Many tests therefore compare the raw text and not
 * just the parsed values.
 */
#include "app/files/RecordingSidecar.h"
#include "tests/support/RecordingFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>

using namespace std::chrono;
using nlohmann::json;
namespace fs = std::filesystem;

namespace tovik::test {

namespace {

// The cases below spell this moment in several forms.
const sys_seconds march14 = recordingCreated;

// The markers are picked for number output: 12.3 has no exact binary form and 75.0 is a whole
// number.
RecordingMeta sampleMeta() {
    RecordingMeta meta;
    meta.created = march14;
    meta.markers = {12.3, 75.0};
    return meta;
}

// Reports every path as not downloaded, and a requested download does nothing, so the state cannot
// change during a test.
class NotDownloaded : public DownloadStatusProvider {
public:
    std::optional<ItemDownloadState> state(const fs::path&) const override {
        return ItemDownloadState{true, DownloadingStatus::notDownloaded};
    }
    void startDownloading(const fs::path&) const override {}
};

}  // namespace

TEST(RecordingSidecar, WriteKeepsForeignKeysAndDropsFieldsTheMetaNoLongerHas) {
    TempDir dir;
    // Holds one foreign key, foo, next to known ones. The meta written below has recording unset,
    // so that key must vanish while foo stays.
    writeFile(dir / ".tovik.json", R"({"created":"2020-01-01T00:00:00Z","recording":true,"foo":{"bar":[1,"x/y"]},"markers":[1]})");
    RecordingMeta meta = sampleMeta();
    meta.duration = 80.0;
    meta.color = "navy";
    meta.write(dir.path());

    // The raw text is kept beside the parsed form because parsing hides how numbers are written
    // and in which order the keys stand.
    const std::string text = readFile(dir / ".tovik.json");
    const json file = json::parse(text);
    EXPECT_EQ(file["foo"], json::parse(R"({"bar":[1,"x/y"]})"));
    EXPECT_FALSE(file.contains("recording"));
    EXPECT_EQ(file["created"], "2025-03-14T09:26:53Z");
    EXPECT_EQ(file["color"], "navy");
    // Exact decimals: 12.3 without a binary tail, whole numbers without a fraction; sorted keys.
    EXPECT_NE(text.find("\"markers\": [\n    12.3,\n    75\n  ]"), std::string::npos) << text;
    // The comma directly after 80 rules out 80.0.
    EXPECT_NE(text.find("\"duration\": 80,"), std::string::npos) << text;
    EXPECT_NE(text.find("\"x/y\""), std::string::npos) << "slashes are not escaped";
    EXPECT_LT(text.find("\"color\""), text.find("\"created\""));
    EXPECT_EQ(RecordingMeta::read(dir.path()), meta);

    // A corrupt sidecar does not stop a whole-meta write: the meta replaces it.
    writeFile(dir / ".tovik.json", "{not json");
    meta.write(dir.path());
    EXPECT_EQ(RecordingMeta::read(dir.path()), meta);
}

TEST(RecordingSidecar, DecodingIsStrictExceptForDuration) {
    struct Case {
        const char* json;
        bool decodes;
        // Used only for cases that decode; the failing ones leave it empty, so it must not be
        // called for them.
        std::function<void(const RecordingMeta&)> check;
    };
    // A null counts as an absent key, and a duration of the wrong type is dropped without an
    // error. Other wrong types, a missing created, a fraction of a second, an impossible date and
    // an incomplete location are errors. 10:26:53+01:00 is the same moment as 09:26:53Z, so
    // offsets are converted to UTC.
    const Case cases[] = {
        {R"({"created":"2025-03-14T09:26:53Z","duration":"abc"})", true,
         [](const RecordingMeta& m) { EXPECT_FALSE(m.duration); }},
        {R"({"created":"2025-03-14T09:26:53Z"})", true, [](const RecordingMeta& m) { EXPECT_TRUE(m.markers.empty()); }},
        {R"({"created":"2025-03-14T09:26:53Z","markers":null,"recording":null})", true,
         [](const RecordingMeta& m) { EXPECT_TRUE(m.markers.empty()); EXPECT_FALSE(m.recording); }},
        {R"({"created":"2025-03-14T10:26:53+01:00","markers":[1,2.5]})", true,
         [](const RecordingMeta& m) { EXPECT_EQ(m.created, march14); EXPECT_EQ(m.markers, (std::vector<double>{1, 2.5})); }},
        {R"({"created":"2025-03-14T09:26:53Z","location":{"latitude":52,"longitude":4.9,"accuracy":10}})", true,
         [](const RecordingMeta& m) { EXPECT_EQ(m.location, (RecordedLocation{52, 4.9, 10})); }},
        {R"({"created":"2025-03-14T09:26:53Z","color":3})", false, {}},
        {R"({"created":"2025-03-14T09:26:53Z","imported":"yes"})", false, {}},
        {R"({"created":"2025-03-14T09:26:53Z","markers":[1,"2"]})", false, {}},
        {R"({"created":"2025-03-14T09:26:53Z","location":{"latitude":52,"longitude":4.9}})", false, {}},
        {R"({"markers":[]})", false, {}},
        {R"({"created":"2025-03-14T09:26:53.5Z"})", false, {}},
        {R"({"created":"2025-02-30T09:26:53Z"})", false, {}},
        {R"([])", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        if (!c.decodes) {
            EXPECT_THROW(RecordingMeta::decode(c.json), SidecarError);
            continue;
        }
        RecordingMeta meta = RecordingMeta::decode(c.json);
        c.check(meta);
        // Encoding and decoding again must give an equal meta, so nothing accepted above may be
        // lost on output.
        EXPECT_EQ(RecordingMeta::decode(meta.jsonDictionary().dump()), meta) << "round trip";
    }
    RecordingMeta other = sampleMeta();
    // One changed marker must make two metas differ; otherwise the equality checks in these tests
    // would prove little.
    other.markers[1] = 75.1;
    EXPECT_NE(other, sampleMeta());
}

TEST(RecordingSidecar, DurationBackfillOnlyFillsFinishedSidecarsWithoutDuration) {
    struct Case {
        const char* json;
        bool inserts;
    };
    // Only the presence of created matters here, so "x" will do although it is no date. A
    // recording still in progress, an existing duration and a missing created each prevent the
    // insertion.
    const Case cases[] = {
        {R"({"created":"x"})", true},
        {R"({"created":"x","recording":false})", true},
        {R"({"created":"x","recording":true})", false},
        {R"({"created":"x","duration":3})", false},
        {R"({"markers":[]})", false},
    };
    for (const auto& c : cases) {
        json dictionary = json::parse(c.json);
        // This copy shows that a refusal leaves the dictionary exactly as it was.
        const json before = dictionary;
        EXPECT_EQ(insertDurationIfMissing(61.04, dictionary), c.inserts) << c.json;
        if (c.inserts) EXPECT_EQ(dictionary["duration"], 61.04);
        else EXPECT_EQ(dictionary, before) << c.json;
    }
}

TEST(RecordingSidecar, DictionaryUpdateCreatesOnlyWithADateAndNeverOverwritesWhatItCannotRead) {
    TempDir dir;
    const fs::path file = dir / ".tovik.json";
    // The edit's return value says whether to go on: with true the change is written, with false
    // the update reports false, as checked further down.
    auto setBlue = [](json& d) { d["color"] = "blue"; return true; };

    // A new sidecar needs a creation date. Without one the update fails and leaves no file behind.
    EXPECT_FALSE(updateSidecarDictionary(file, false, std::nullopt, setBlue));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(updateSidecarDictionary(file, false, march14, setBlue));
    // Begun by an edit: the audio beside it is not the program's.
    EXPECT_EQ(json::parse(readFile(file)),
              json::parse(R"({"created":"2025-03-14T09:26:53Z","markers":[],"color":"blue","ownAudio":false})"));

    // The file is readable and a date is given, yet the update is refused because the provider
    // says the item is not downloaded.
    EXPECT_FALSE(updateSidecarDictionary(file, true, march14, setBlue, NotDownloaded()));
    EXPECT_FALSE(updateSidecarDictionary(file, false, march14, [](json&) { return false; }));

    // The first text is cut off in the middle, and the second is valid JSON but an array instead
    // of an object.
    const char* const untouched[] = {"{\"created\": \"20", "[1]"};
    for (const char* content : untouched) {
        writeFile(file, content);
        try {
            // Returning false and throwing are both accepted here; what counts is that the bytes
            // stay the same.
            EXPECT_FALSE(updateSidecarDictionary(file, false, march14, setBlue));
        } catch (const std::exception&) {
        }
        EXPECT_EQ(readFile(file), content);
    }
    writeFile(file, "{\"created\": \"20");
    // For text that does not parse, the failure has to be an exception, so the caller can tell it
    // from an edit that was declined.
    EXPECT_ANY_THROW(updateSidecarDictionary(file, false, march14, setBlue));
}

TEST(RecordingSidecar, DurationsAreCutToTenthsAndDroppedBelowOneTenth) {
    // Values are cut, not rounded: 12.99 becomes 12.9, and 0.05 comes to zero tenths and gives
    // nothing. Zero, negative, NaN and infinite values give nothing either.
    const std::pair<double, std::optional<double>> cases[] = {
        {12.34, 12.3}, {12.99, 12.9}, {75.0, 75.0}, {0.1, 0.1}, {0.05, std::nullopt},
        {0, std::nullopt}, {-3, std::nullopt}, {std::nan(""), std::nullopt}, {INFINITY, std::nullopt},
    };
    for (const auto& [seconds, expected] : cases) EXPECT_EQ(sidecarDuration(seconds), expected) << seconds;
}

TEST(RecordingSidecar, CompletionClearsRecordingSetsDurationAndLeavesUnreadableFilesAlone) {
    TempDir dir;
    writeFile(dir / ".tovik.json", R"({"created":"2025-03-14T09:26:53Z","markers":[1],"recording":true,"duration":9,"later":1})");
    EXPECT_TRUE(completeSidecar(dir.path(), 12.34));
    json file = json::parse(readFile(dir / ".tovik.json"));
    EXPECT_FALSE(file.contains("droppedFrames")) << "nothing lost, nothing reported";
    EXPECT_FALSE(file.contains("recording"));
    EXPECT_EQ(file["duration"], 12.3);
    EXPECT_EQ(file["later"], 1);
    EXPECT_EQ(file["markers"], json::parse("[1]"));

    EXPECT_TRUE(completeSidecar(dir.path(), std::nullopt));
    EXPECT_EQ(json::parse(readFile(dir / ".tovik.json"))["duration"], 12.3) << "unknown duration keeps the old one";
    // A known duration below a tenth removes the stored one, unlike the unknown duration above,
    // which leaves it in place.
    EXPECT_TRUE(completeSidecar(dir.path(), 0.05));
    EXPECT_FALSE(json::parse(readFile(dir / ".tovik.json")).contains("duration"));

    // Audio the capture lost is reported, and the count survives later writes of the meta.
    EXPECT_TRUE(completeSidecar(dir.path(), 30.0, 240'000));
    EXPECT_EQ(json::parse(readFile(dir / ".tovik.json"))["droppedFrames"], 240'000);
    RecordingMeta meta = RecordingMeta::read(dir.path());
    EXPECT_EQ(meta.droppedFrames, 240'000);
    meta.color = "red";
    // The count survives because the meta read it as a field of its own; the key named later
    // survives as a foreign key.
    meta.write(dir.path());
    EXPECT_EQ(json::parse(readFile(dir / ".tovik.json"))["droppedFrames"], 240'000);
    EXPECT_EQ(json::parse(readFile(dir / ".tovik.json"))["later"], 1);

    writeFile(dir / ".tovik.json", R"({"markers":[1],"recording":true})");
    // Without created the sidecar is refused, so even its recording mark stays.
    EXPECT_FALSE(completeSidecar(dir.path(), 12.34));
    EXPECT_EQ(readFile(dir / ".tovik.json"), R"({"markers":[1],"recording":true})");
    // A missing folder is a plain failure and is not created along the way.
    EXPECT_FALSE(completeSidecar(dir / "missing", 12.34));
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// The mark of the program's own audio is kept through every rewrite of the sidecar; a sidecar
// from before it reads as not saying.
TEST(RecordingSidecar, TheOwnAudioMarkSurvivesRewritesAndIsAbsentInOlderSidecars) {
    test::TempDir dir;
    RecordingMeta meta;
    meta.created = test::utc(2026, 3, 2, 10, 0);
    meta.recording = true;
    meta.ownAudio = true;
    // The mark passes through three kinds of rewrite: this whole write, then the completion and
    // the colour edit.
    meta.write(dir.path());
    ASSERT_TRUE(completeSidecar(dir.path(), 12.34));
    ASSERT_TRUE(writeSidecarColor(dir.path(), "blue", std::nullopt));
    EXPECT_EQ(RecordingMeta::read(dir.path()).ownAudio, true);
    test::writeFile(dir / sidecarFileName, R"({"created":"2026-03-02T10:00:00Z","markers":[]})");
    // An absent mark reads as an empty optional and not as false, which is what a sidecar begun by
    // an edit stores.
    EXPECT_EQ(RecordingMeta::read(dir.path()).ownAudio, std::nullopt);
}

TEST(RecordingSidecar, UpdateRefusesASidecarWhoseRewriteWouldChangeOtherKeys) {
    TempDir dir;
    const auto file = dir / ".tovik.json";
    const auto setBlue = [](json& object) {
        object["color"] = "blue";
        return true;
    };
    // The first number is 2 to the power 64, one more than an unsigned 64-bit integer can hold, so
    // it would be rewritten as a rounded floating-point value. In the second text the parser keeps
    // only one of the two keys called a, so a rewrite would lose the other.
    for (const char* text : {R"({"created":"2025-03-14T09:26:53Z","id":18446744073709551616})",
                             R"({"created":"2025-03-14T09:26:53Z","x":{"a":1,"a":2}})"}) {
        SCOPED_TRACE(text);
        writeFile(file, text);
        EXPECT_THROW(updateSidecarDictionary(file, false, std::nullopt, setBlue), SidecarError);
        EXPECT_EQ(readFile(file), text);
    }
    // The largest unsigned 64-bit number is carried through as written.
    writeFile(file, R"({"created":"2025-03-14T09:26:53Z","id":18446744073709551615})");
    EXPECT_TRUE(updateSidecarDictionary(file, false, std::nullopt, setBlue));
    // Searches the text for the exact digits, since a rounded or exponent form is what must not
    // appear.
    EXPECT_NE(readFile(file).find("\"id\": 18446744073709551615"), std::string::npos) << readFile(file);
}

}  // namespace tovik::test
