/*
 * Checks, on small hand-made word lists and constant sample levels, how timed words become
 * transcript segments. Words get a speaker from the turns and are split at speaker changes and
 * pauses; the segments of a channel can then be relabelled or renumbered, merged with the other
 * channel by start time, and stripped of words that are crosstalk from the other side. Many tests
 * run a table of cases and print the case name on failure.
 */
#include "app/transcripts/TranscriptWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tovik;
using namespace tovik::TranscriptWriter;

namespace {

using Turns = std::vector<SpeakerTurn>;
using Words = std::vector<TimedWord>;

// The number counts from 0 and is kept beside the label made from it: 0 goes with "Spreker 1".
Segment numbered(int n, std::optional<int> channel, Words words) {
    return Segment{speakerLabel(n), channel, std::move(words), n};
}

// Leaves the speaker number empty. Relabelling and renumbering skip such segments, so this differs
// from a numbered segment even when the label is the same.
Segment labelled(const std::string& label, std::optional<int> channel, Words words) {
    return Segment{label, channel, std::move(words), std::nullopt};
}

// A constant tone level: samples of amplitude `amplitude` for `seconds` at 100 Hz.
std::vector<float> level(double seconds, float amplitude) {
    // Tests that use these samples pass a rate of 100, so a time in seconds times 100 is the
    // sample index: level(20, a) covers 0 to 20 s with 2000 samples.
    return std::vector<float>(static_cast<size_t>(seconds * 100), amplitude);
}

// The amplitude that is `decibels` below 1.
float below(double decibels) {
    // Every 20 dB is a factor of ten in amplitude: 20 gives 0.1, and 5.9 gives about 0.507, just
    // above the half that lies 6.02 dB down.
    return static_cast<float>(std::pow(10.0, -decibels / 20.0));
}

}  // namespace

TEST(SpeakerAssignment, OverlapNearestTurnAndTies) {
    struct Case {
        const char* name;
        TimedWord word;
        Turns turns;
        std::optional<int> speaker;
    };
    // In the adding-up case speaker 1 overlaps the word for 0.3 + 0.3 s and speaker 0 for 0.3 s;
    // judged turn by turn they would tie and the lower number, 0, would win. A word with no usable
    // length is taken as 0.08 s, so the one at 1 s runs to 1.08 and reaches the turn that starts
    // at 1.05. A touching turn has no overlap but lies at distance 0, so it wins as the nearest.
    const Case cases[] = {
        {"no turns", {"a", 1, 2}, {}, std::nullopt},
        {"largest overlap", {"a", 1, 2}, {{0, 1.3, 0}, {1.3, 3, 1}}, 1},
        {"overlaps add up per speaker", {"a", 1, 2}, {{0.9, 1.3, 1}, {1.3, 1.6, 0}, {1.7, 2, 1}}, 1},
        {"equal overlap: lower number", {"a", 1, 2}, {{1.5, 3, 3}, {0, 1.5, 2}}, 2},
        {"zero length counts 0.08 s", {"a", 1, 1}, {{1.05, 2, 4}}, 4},
        {"end before start counts 0.08 s", {"a", 1, 0.5}, {{1.07, 2, 4}, {0, 0.9, 1}}, 4},
        {"nearest turn without overlap", {"a", 5, 6}, {{0, 1, 0}, {6.5, 8, 1}}, 1},
        {"equal distance: lower number", {"a", 5, 6}, {{6.5, 8, 3}, {0, 4.5, 2}}, 2},
        {"touching is no overlap", {"a", 1, 2}, {{2, 3, 5}, {0, 0.5, 1}}, 5},
    };
    for (const auto& c : cases) EXPECT_EQ(speakerOfWord(c.word, c.turns), c.speaker) << c.name;
}

TEST(SpeakerSegments, SplitAtSpeakerChangesAndPausesLongerThanTheGap) {
    // The gap before b is 0.8 s and joins; the gap before c is 0.81 s and splits. The gap before d
    // is 0.1 s and the one before e 6.5 s.
    const Words words = {{"a", 0, 1}, {"b", 1.8, 2}, {"c", 2.81, 3}, {"d", 3.1, 3.5}, {"e", 10, 11}};
    // Without turns every word is speaker 0, split only at pauses.
    EXPECT_EQ(segmentsBySpeaker(words, {}, 1, segmentPause),
              (std::vector<Segment>{numbered(0, 1, {{"a", 0, 1}, {"b", 1.8, 2}}),
                                    numbered(0, 1, {{"c", 2.81, 3}, {"d", 3.1, 3.5}}), numbered(0, 1, {{"e", 10, 11}})}));
    EXPECT_EQ(segmentsBySpeaker(words, {}, 1, segmentPause)[0].speaker, "Spreker 1");
    // A speaker change splits; the same speaker after a long pause starts a new segment.
    const Turns turns = {{0, 2.5, 0}, {2.5, 4, 1}, {9, 12, 0}};
    // The result follows the order of the words, so speaker 0 comes back as a third segment and
    // isn't merged into the first. The missing channel is passed on as it is.
    EXPECT_EQ(segmentsBySpeaker(words, turns, std::nullopt, segmentPause),
              (std::vector<Segment>{numbered(0, std::nullopt, {{"a", 0, 1}, {"b", 1.8, 2}}),
                                    numbered(1, std::nullopt, {{"c", 2.81, 3}, {"d", 3.1, 3.5}}),
                                    numbered(0, std::nullopt, {{"e", 10, 11}})}));
    EXPECT_TRUE(segmentsBySpeaker({}, turns, 0, segmentPause).empty());
}

// In the last check c starts 0.5 s after the end of a at 5 s, so all three words join. Measured
// from the end of b at 2 s the gap would be 3.5 s and would split.
TEST(PauseSegments, APauseOfExactlyTheGapJoins) {
    const Words words = {{"a", 0, 1}, {"b", 1.8, 2}, {"c", 2.81, 3}};
    EXPECT_EQ(segmentsByPauses(words, "Ik", 0, segmentPause),
              (std::vector<Segment>{labelled("Ik", 0, {{"a", 0, 1}, {"b", 1.8, 2}}), labelled("Ik", 0, {{"c", 2.81, 3}})}));
    // The gap is measured from the largest end so far, not from the last word's end.
    EXPECT_EQ(segmentsByPauses({{"a", 0, 5}, {"b", 1, 2}, {"c", 5.5, 6}}, "", std::nullopt, segmentPause).size(), 1u);
}

TEST(ChannelNumbering, RelabelRenumberAndCombine) {
    // Both segments have the same number, so the channel has one speaker. The words are put in
    // order of start and grouped again by pauses, and the number is dropped along with the old
    // label.
    const std::vector<Segment> single = {numbered(2, 0, {{"c", 5, 6}}), numbered(2, 0, {{"a", 0, 1}, {"b", 1.5, 2}})};
    EXPECT_EQ(relabelSingleSpeaker(single, "Ik"),
              (std::vector<Segment>{labelled("Ik", 0, {{"a", 0, 1}, {"b", 1.5, 2}}), labelled("Ik", 0, {{"c", 5, 6}})}));
    // Two different numbers mean two speakers: the segments come back untouched.
    const std::vector<Segment> two = {numbered(0, 0, {{"a", 0, 1}}), numbered(1, 0, {{"b", 2, 3}})};
    EXPECT_EQ(relabelSingleSpeaker(two, "Ik"), two);
    // Without any number there is no numbered speaker to rename, so "X" is not used.
    const std::vector<Segment> none = {labelled("Ik", 0, {{"a", 0, 1}}), labelled("Ik", 0, {{"b", 5, 6}})};
    EXPECT_EQ(relabelSingleSpeaker(none, "X"), none);

    // The offset of 2 turns number 0 into 2, and the label is made anew from it. The segment
    // without a number keeps its label.
    const auto shifted = renumberSpeakers({numbered(0, 1, {{"a", 0, 1}}), labelled("Ik", 0, {{"b", 1, 2}})}, 2);
    EXPECT_EQ(shifted[0], (Segment{"Spreker 3", 1, {{"a", 0, 1}}, 2}));
    EXPECT_EQ(shifted[1], labelled("Ik", 0, {{"b", 1, 2}}));

    // The order is by the start of the first word: the empty segment at 0, c at 1, then a and b,
    // which both start at 3.
    const auto combined = combineChannels({labelled("Ik", 0, {{"a", 3, 4}}), labelled("Ik", 0, {})},
                                          {labelled("X", 1, {{"b", 3, 4}}), labelled("X", 1, {{"c", 1, 2}})});
    ASSERT_EQ(combined.size(), 4u);
    EXPECT_TRUE(combined[0].words.empty()) << "a segment without words starts at 0";
    EXPECT_EQ(combined[1].text(), "c");
    EXPECT_EQ(combined[2].text(), "a") << "equal starts: the first channel first";
    EXPECT_EQ(combined[3].text(), "b");
}

TEST(CrosstalkSettings, StoredValuesOverrideTheDefaults) {
    // A missing lookup function and one that finds nothing both give the defaults.
    EXPECT_EQ(crosstalkSettings(nullptr), (CrosstalkSettings{0.6, 6}));
    EXPECT_EQ(crosstalkSettings([](const std::string&) { return std::nullopt; }), (CrosstalkSettings{0.6, 6}));
    // A stored 0 is a value and not an absence: it replaces the 6 dB, while the share that has no
    // stored value stays 0.6.
    const auto settings = crosstalkSettings([](const std::string& key) -> std::optional<double> {
        if (key == "crosstalkDb") return 0.0;
        return std::nullopt;
    });
    EXPECT_EQ(settings, (CrosstalkSettings{0.6, 0}));
}

TEST(Crosstalk, ShareAndLevelThresholds) {
    // The filtered word lasts 1.25 s from 10 s; the other channel speaks from `otherStart` for 5 s.
    struct Case {
        const char* name;
        double otherStart;
        float filteredAmplitude;
        float otherAmplitude;
        bool removed;
    };
    // Both limits are inclusive or nearly so: from 10.5 s the other channel covers 0.75 of the
    // 1.25 s, exactly 60 %, and from 10.5125 s it covers 0.7375 s, 59 %. Amplitude 0.5 against 1
    // is 6.02 dB, just enough. Two silent channels have equal levels, so the difference is 0 and
    // the word stays.
    const Case cases[] = {
        {"60 % overlap, 6 dB louder", 10.5, 0.5f, 1, true},
        {"59 % overlap", 10.5125, 0.5f, 1, false},
        {"5.9 dB louder", 10.5, below(5.9), 1, false},
        {"full overlap, 20 dB louder", 8, below(20), 1, true},
        {"filtered louder", 8, 1, below(20), false},
        {"both silent", 8, 0, 0, false},
        {"only the filtered channel silent", 8, 0, 0.01f, true},
    };
    for (const auto& c : cases) {
        const std::vector<Segment> filtered = {labelled("Ik", 0, {{"woord", 10, 11.25}})};
        const std::vector<Segment> other = {labelled("Andere kant", 1, {{"x", c.otherStart, c.otherStart + 5}})};
        const auto result = removeCrosstalk(filtered, other, level(20, c.filteredAmplitude), level(20, c.otherAmplitude),
                                            100, 0.6, 6);
        EXPECT_EQ(result.removed, c.removed ? 1 : 0) << c.name;
        // When the only word goes, its segment goes with it and no empty one is left behind.
        EXPECT_EQ(result.segments.empty(), c.removed) << c.name;
    }
}

TEST(Crosstalk, EdgesOfTheInput) {
    const std::vector<Segment> other = {labelled("Andere kant", 1, {{"x", 0, 100}})};
    const std::vector<Segment> past = {labelled("Ik", 0, {{"laat", 50, 51}})};
    // The other speech covers this word completely, so the equal levels are the only reason that
    // it stays.
    auto result = removeCrosstalk(past, other, level(20, 0), level(20, 1), 100, 0.6, 6);
    EXPECT_EQ(result.removed, 0) << "past the end of both sample lists both levels are -200";
    EXPECT_EQ(result.segments, past);

    const std::vector<Segment> words = {labelled("Ik", 0, {{"a", 1, 2}})};
    // The other channel is far louder here, so loudness without overlapping speech is not enough
    // to remove a word.
    result = removeCrosstalk(words, {}, level(20, 0), level(20, 1), 100, 0.6, 6);
    EXPECT_EQ(result.removed, 0) << "no other speech: nothing overlaps";
    result = removeCrosstalk({}, other, level(20, 0), level(20, 1), 100, 0.6, 6);
    EXPECT_TRUE(result.segments.empty());
    EXPECT_EQ(result.removed, 0);

    // Broken times and rates never index outside the samples.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double huge = 1e300;
    for (double rate : {nan, huge, -100.0, 0.0}) {
        result = removeCrosstalk({labelled("Ik", 0, {{"a", nan, huge}, {"b", -huge, -1}, {"c", 1, 2}})}, other,
                                 level(20, 0), level(20, 1), rate, 0.6, 6);
        // Which of these words count as crosstalk is left open; the calls have to return, with at
        // most one run removed.
        EXPECT_LE(result.removed, 1) << rate;
    }
    // A steady amplitude of 0.5 is about -6.02 dB. An empty time range gives the fixed silent
    // level instead of the logarithm of zero.
    EXPECT_EQ(signalLevel(level(1, 0.5f), 100, 0.2, 0.4), 20 * std::log10(0.5));
    EXPECT_EQ(signalLevel(level(1, 0.5f), 100, 0.4, 0.4), silentLevel);
}

TEST(Crosstalk, RunsAreCountedAndTheRestRegroups) {
    // Crosstalk where the other channel speaks (2-2.5 s and 6-8 s), loud; the filtered channel is quiet.
    const std::vector<Segment> other = {labelled("Andere kant", 1, {{"x", 2, 2.5}}), labelled("Andere kant", 1, {{"y", 6, 8}})};
    std::vector<float> filtered = level(10, 0.001f);
    std::vector<float> loud = level(10, 0);
    // Samples 200 to 299 are 2 to 3 s, longer than the speech that ends at 2.5 s. A word at 2.6 s
    // is therefore loud on the other side but has no overlap, and stays.
    for (size_t i = 200; i < 300; ++i) loud[i] = 1;
    for (size_t i = 600; i < 800; ++i) loud[i] = 1;
    struct Case {
        const char* name;
        std::vector<Segment> segments;
        int removed;
        std::vector<Segment> remaining;
    };
    // The count is of runs of removed words: b is kept between a and c in the first case, which
    // makes two runs, while three removed words in a row make one even across segments. What
    // remains is grouped again: from the end of a at 1.9 s to c at 2.6 s is 0.7 s, short enough to
    // join, unless the labels differ.
    const Case cases[] = {
        {"removed, kept, removed",
         {labelled("Ik", 0, {{"a", 2.1, 2.5}, {"b", 4, 4.5}, {"c", 6.2, 6.6}})},
         2,
         {labelled("Ik", 0, {{"b", 4, 4.5}})}},
        {"a run across segments counts once",
         {labelled("Ik", 0, {{"a", 6.0, 6.4}}), labelled("Ik", 0, {{"b", 6.5, 7}}), labelled("Ik", 0, {{"c", 7.2, 7.6}})},
         1,
         {}},
        {"words around a removed word join across it",
         {Segment{"Spreker 1", 0, {{"a", 1.3, 1.9}, {"b", 2.0, 2.4}, {"c", 2.6, 2.9}}, 0}},
         1,
         {Segment{"Spreker 1", 0, {{"a", 1.3, 1.9}, {"c", 2.6, 2.9}}, 0}}},
        {"different labels stay apart",
         {labelled("A", 0, {{"a", 1.3, 1.9}}), labelled("B", 0, {{"b", 2.0, 2.4}, {"c", 2.6, 2.9}})},
         1,
         {labelled("A", 0, {{"a", 1.3, 1.9}}), labelled("B", 0, {{"c", 2.6, 2.9}})}},
    };
    for (const auto& c : cases) {
        const auto result = removeCrosstalk(c.segments, other, filtered, loud, 100, 0.6, 6);
        EXPECT_EQ(result.removed, c.removed) << c.name;
        EXPECT_EQ(result.segments, c.remaining) << c.name;
    }
}
