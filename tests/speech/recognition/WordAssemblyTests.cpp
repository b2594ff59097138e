/*
 * Covers the way from recognised tokens to a final list of timed words. assembleWords joins pieces
 * into words, and refineWordEnds corrects their ends from the audio. mergeAtCut and joinAtSeam
 * combine the words of neighbouring windows, while repairWordTimes and clampWords put the times in
 * order. Each step takes and returns plain word lists, so it is tested alone, mostly through
 * expectWords.
 */
#include "speech/recognition/WordAssembly.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovik {
namespace {

// A token's id is its index here. Pieces 1, 4 and 5 begin with the word mark, and 5 is nothing but
// the mark.
const std::vector<std::string> kPieces{"<unk>", "\xE2\x96\x81Hel", "lo", ",", "\xE2\x96\x81world", "\xE2\x96\x81", "<eos>"};

// The size check returns from this helper before the loop could read past the shorter list. Times
// get a tolerance because products such as 3 * 0.08 are not exact.
void expectWords(const std::vector<Word>& actual, const std::vector<Word>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].text, expected[i].text) << i;
        EXPECT_NEAR(actual[i].start, expected[i].start, 1e-9) << i;
        EXPECT_NEAR(actual[i].end, expected[i].end, 1e-9) << i;
    }
}

TEST(WordAssembly, PiecesJoinIntoTimedWordsWithTrailingPunctuation) {
    const std::vector<int64_t> tokens{1, 2, 3, 4};
    const std::vector<int64_t> frames{0, 1, 2, 5};
    const std::vector<int64_t> ends{1, 2, 3, 6};
    // Frames last 0.08 s and the window starts at 10 s. The first word ends with the comma's end,
    // 10 + 3 * 0.08 = 10.24.
    expectWords(assembleWords(tokens, frames, ends, kPieces, 0.08, 10.0),
                {{"Hello,", 10.0, 10.24}, {"world", 10.4, 10.48}});
}

TEST(WordAssembly, SpecialAndOutOfRangeTokensNeverBecomeText) {
    const std::vector<int64_t> special{0, 6, 0};
    // No times are given, so special tokens must be passed over without them.
    EXPECT_TRUE(assembleWords(special, {}, {}, kPieces, 0.08, 0).empty());
    EXPECT_TRUE(assembleWords({}, {}, {}, kPieces, 0.08, 0).empty());
    // An id equal to the vocabulary's size, or negative, is skipped without moving the start.
    const std::vector<int64_t> tokens{7, -1, 4};
    const std::vector<int64_t> frames{1, 2, 3};
    const std::vector<int64_t> ends{9, 9, 4};
    expectWords(assembleWords(tokens, frames, ends, kPieces, 1.0, 0), {{"world", 3, 4}});
}

TEST(WordAssembly, LoneWordMarkClosesTheWordAndPunctuationStartsAWindow) {
    const std::vector<int64_t> tokens{3, 2, 5, 2};
    const std::vector<int64_t> frames{0, 1, 4, 6};
    const std::vector<int64_t> ends{1, 2, 5, 7};
    // The lone mark at frame 4 ends the first word but does not begin the next, which starts with
    // its first text at 6, not at 4.
    expectWords(assembleWords(tokens, frames, ends, kPieces, 1.0, 0), {{",lo", 0, 2}, {"lo", 6, 7}});
}

TEST(WordAssembly, WordKeyFoldsCaseAndDropsPunctuationButNotApostrophesOrAccents) {
    EXPECT_EQ(wordKey("Hello,"), wordKey("hello"));
    EXPECT_EQ(wordKey("Don't!"), "don't");
    // A word of punctuation alone has an empty key.
    EXPECT_EQ(wordKey("?!"), "");
    EXPECT_EQ(wordKey("Café"), "café");
    EXPECT_NE(wordKey("cafe"), wordKey("café"));
}

TEST(WordAssembly, RefinedEndFollowsTheLastLoudFrame) {
    const double rate = 16000;
    std::vector<float> samples(16000, 0.0f);
    for (int i = 1600; i < 3200; ++i) samples[i] = 0.5f;            // loud for 100 ms from 0.1 s
    // A mean square of 0.01 against 0.25 does not count as loud, so the first word's end moves
    // back from 0.5 to 3200 / 16000 = 0.2.
    for (int i = 3200; i < 8000; ++i) samples[i] = 0.5f * 0.2f;      // 4 % of the energy afterwards
    const std::vector<Word> words{{"loud", 0.1, 0.5},    // starts on a sample boundary
                                  {"before", -0.1, 0.3},  // starts before the view
                                  {"silent", 0.6, 0.9}};
    const auto refined = refineWordEnds(words, samples, 0.0, rate, 0.01);
    EXPECT_NEAR(refined[0].end, 0.2, 1e-12);
    EXPECT_EQ(refined[0].start, 0.1);
    // This word and the silent one keep their ends: one starts before the samples do, the other
    // has no loud frame.
    EXPECT_EQ(refined[1].end, 0.3);
    EXPECT_EQ(refined[2].end, 0.9);
}

TEST(WordAssembly, OverlappingWindowsKeepTheEarlierVersionOfMatchedWords) {
    const std::vector<Word> earlier{{"we", 9.0, 9.4}, {"went", 9.5, 9.9}, {"home", 10.0, 10.4}};
    const std::vector<Word> later{{"went", 9.6, 10.0}, {"home", 10.1, 10.5}, {"today", 10.6, 11.0}};
    // Two words in a row match, so the lists join there and not at the cut. "home" keeps 10.0 from
    // the earlier window, and the later one adds only what follows.
    expectWords(mergeAtCut(earlier, later, 10.0, 3.0),
                {{"we", 9.0, 9.4}, {"went", 9.5, 9.9}, {"home", 10.0, 10.4}, {"today", 10.6, 11.0}});
}

TEST(WordAssembly, SingleMatchingWordFallsBackToTheCut) {
    const std::vector<Word> earlier{{"we", 9.0, 9.4}, {"went", 9.5, 9.9}, {"away", 10.2, 10.4}};
    const std::vector<Word> later{{"went", 9.6, 10.0}, {"far", 10.3, 10.5}};
    // One match is not enough to join on. The cut at 10.0 decides: "away" at 10.2 goes, and so
    // does the later "went" at 9.6.
    expectWords(mergeAtCut(earlier, later, 10.0, 3.0), {{"we", 9.0, 9.4}, {"went", 9.5, 9.9}, {"far", 10.3, 10.5}});
}

// A repeat in another spelling is dropped even 3.5 s later, but an identical one only if it
// overlaps: it goes when it starts at 4.8, before the first ends at 5.0, and stays at 5.2. A full
// stop goes when the next word starts in lower case.
TEST(WordAssembly, SeamDropsRepeatsAndOpenSentenceMarks) {
    struct Case {
        const char* name;
        std::vector<Word> earlier, later, expected;
    } cases[] = {
        {"same word written differently", {{"Yes.", 4.0, 4.5}}, {{"yes", 8.0, 8.2}}, {{"Yes.", 4.0, 4.5}}},
        {"same text overlapping in time", {{"yes", 4.0, 5.0}}, {{"yes", 4.8, 5.2}}, {{"yes", 4.0, 5.0}}},
        {"same text after a pause", {{"yes", 4.0, 5.0}}, {{"yes", 5.2, 5.5}}, {{"yes", 4.0, 5.0}, {"yes", 5.2, 5.5}}},
        {"sentence continues", {{"home.", 4.0, 5.0}}, {{"and", 5.2, 5.5}}, {{"home", 4.0, 5.0}, {"and", 5.2, 5.5}}},
        {"new sentence", {{"home.", 4.0, 5.0}}, {{"And", 5.2, 5.5}}, {{"home.", 4.0, 5.0}, {"And", 5.2, 5.5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectWords(joinAtSeam(c.earlier, c.later), c.expected);
    }
}

TEST(WordAssembly, RepairedTimesNeverGoBackwardsOrOverlap) {
    std::vector<Word> words{{"a", 1.0, 1.5}, {"b", 0.8, 0.9}, {"c", 1.2, 1.4}};
    // "b" may not start before "a", so it moves to 1.0 and its end follows. "a" must then end
    // where "b" starts, which leaves both without length.
    expectWords(repairWordTimes(words), {{"a", 1.0, 1.0}, {"b", 1.0, 1.0}, {"c", 1.2, 1.4}});
}

TEST(WordAssembly, ClampMovesWordsPastTheEndOntoIt) {
    const std::vector<Word> words{{"in", 11.0, 11.5}, {"across", 11.9, 12.3}, {"after", 12.5, 12.7}};
    // A word wholly past the end is kept with no length, not dropped.
    expectWords(clampWords(words, 12.0), {{"in", 11.0, 11.5}, {"across", 11.9, 12.0}, {"after", 12.0, 12.0}});
}

}  // namespace
}  // namespace tovik
