/*
 * Covers the second decode of windows whose first decode left long stretches without tokens.
 * findSecondPassCandidates picks the windows from their loudness and token gaps, and
 * applySecondPass takes the new tokens for those candidates. A counter of failed decodes links the
 * two: applySecondPass updates it, and the search gives up once it reaches eight.
 */
#include "speech/recognition/SecondPass.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovik {
namespace {

// 16 kHz with 250-sample hops: one encoder frame is exactly 0.125 s, so 2.5 s is 20 frames.
const SecondPassGeometry kGeometry{16000, 250, 96000, 385, 48};

// Builds one entry per window. Each token has id 1 and ends on its own frame, so only the
// positions matter. The frames are copied into ends before they are moved away; the other order
// would leave ends empty.
WindowTokens lists(std::vector<std::vector<int64_t>> frames) {
    WindowTokens out;
    for (auto& window : frames) {
        out.tokens.emplace_back(window.size(), 1);
        out.ends.push_back(window);
        out.frames.push_back(std::move(window));
    }
    return out;
}

// A sine with a period of about 21 samples. A 250-sample hop holds about 12 periods, so the
// loudness is nearly even from hop to hop.
std::vector<float> tone(size_t count, float amplitude) {
    std::vector<float> samples(count);
    for (size_t i = 0; i < count; ++i) samples[i] = amplitude * static_cast<float>(std::sin(0.3 * static_cast<double>(i)));
    return samples;
}

TEST(SecondPass, SilentWindowWithoutTokensIsNotDecodedAgain) {
    // The mean squares are 0.000009 and 0.00001225; the limit for audible sound lies between them.
    const std::vector<float> quiet(96000, 0.003f), audible(96000, 0.0035f);
    const std::vector<int64_t> cuts{0}, counts{48};
    EXPECT_TRUE(findSecondPassCandidates(kGeometry, quiet, 0, cuts, counts, lists({{}}), 0).empty());
    const auto candidates = findSecondPassCandidates(kGeometry, audible, 0, cuts, counts, lists({{}}), 0);
    ASSERT_EQ(candidates.size(), 1u);
    // A window without tokens is decoded again from its own start, 93 % as long.
    EXPECT_FALSE(candidates[0].hadTokens);
    EXPECT_EQ(candidates[0].start, 0);
    EXPECT_EQ(candidates[0].end, 89280);
}

TEST(SecondPass, OnlyGapsLongerThanTwoAndAHalfSecondsCount) {
    const auto loud = tone(96000, 0.5f);
    const std::vector<int64_t> cuts{0};
    // Tokens at 0 and 20: a gap of exactly 2.5 s; the tail (20 to 48) is longer, so keep it short.
    EXPECT_TRUE(findSecondPassCandidates(kGeometry, loud, 0, cuts, std::vector<int64_t>{40},
                                         lists({{0, 20, 39}}), 0).empty());
    // A gap of 21 frames lasts 2.625 s, just over the limit, while the tail from 39 to 40 is a
    // single frame.
    const auto candidates = findSecondPassCandidates(kGeometry, loud, 0, cuts, std::vector<int64_t>{40},
                                                     lists({{0, 21, 39}}), 0);
    ASSERT_EQ(candidates.size(), 1u);
    EXPECT_TRUE(candidates[0].hadTokens);
    // The decode starts at the quietest frame within a second before the gap.
    EXPECT_GE(candidates[0].start, 0);
    EXPECT_LE(candidates[0].start, 8000);
    // The decode does not stop where the gap does, at frame 21 or sample 42000, but runs to the
    // end of the audio.
    EXPECT_EQ(candidates[0].end, 96000);
}

TEST(SecondPass, TokensThatStopEarlyInLoudAudioMakeACandidate) {
    const auto loud = tone(96000, 0.5f);
    std::vector<float> quietTail = loud;
    // Sample 8000 is frame 4, at 2000 samples a frame, so the silence begins at the last token.
    // The tail of 44 frames is long enough in both buffers, and only its loudness decides.
    for (size_t i = 8000; i < quietTail.size(); ++i) quietTail[i] = 0.0f;
    const std::vector<int64_t> cuts{0}, counts{48};
    EXPECT_EQ(findSecondPassCandidates(kGeometry, loud, 0, cuts, counts, lists({{1, 4}}), 0).size(), 1u);
    EXPECT_TRUE(findSecondPassCandidates(kGeometry, quietTail, 0, cuts, counts, lists({{1, 4}}), 0).empty());
}

TEST(SecondPass, CounterResetsOnSpeechAndStopsTheSearchAfterEightFailures) {
    const std::vector<float> audible(96000, 0.01f);
    const std::vector<int64_t> cuts{0}, counts{48};
    // Eight failures end the search even for a window that qualifies; at seven it still goes on.
    EXPECT_TRUE(findSecondPassCandidates(kGeometry, audible, 0, cuts, counts, lists({{}}), 8).empty());
    auto candidates = findSecondPassCandidates(kGeometry, audible, 0, cuts, counts, lists({{}}), 7);
    ASSERT_EQ(candidates.size(), 1u);
    // The token positions in the cases count back from the length of the second decode, not of the
    // window.
    const int64_t frames = candidates[0].frameCount;

    struct Case {
        std::vector<int64_t> lastToken;  // empty: the decode found nothing
        int64_t counterBefore, counterAfter;
    } cases[] = {
        {{}, 7, 8},
        {{frames - 20}, 5, 0},  // a tail of exactly 2.5 s still counts as speech
        {{frames - 21}, 5, 6},
    };
    for (const Case& c : cases) {
        // applySecondPass writes to both the tokens and the counter, so each case starts from new
        // ones.
        WindowTokens decoded = lists({{}});
        int64_t counter = c.counterBefore;
        const auto extras = applySecondPass(kGeometry, candidates, lists({c.lastToken}), decoded, counter);
        EXPECT_EQ(counter, c.counterAfter);
        EXPECT_TRUE(extras.empty());
        EXPECT_EQ(decoded.frames[0], c.lastToken);  // a window without tokens takes the new ones
    }
}

TEST(SecondPass, WindowWithTokensKeepsItsOwnResultAndGetsAnExtraOne) {
    const auto loud = tone(192000, 0.5f);
    const std::vector<int64_t> cuts{0, 90000}, counts{48, 48};
    // The longest gaps are 5 to 40 (4.375 s) and 1 to 30 (3.625 s), so both windows qualify.
    WindowTokens decoded = lists({{2, 5, 40, 44}, {0, 1, 30}});
    const auto candidates = findSecondPassCandidates(kGeometry, loud, 0, cuts, counts, decoded, 0);
    ASSERT_EQ(candidates.size(), 2u);
    EXPECT_EQ(candidates[1].window, 1u);
    int64_t counter = 3;
    const auto extras = applySecondPass(kGeometry, candidates, lists({{7}, {9}}), decoded, counter);
    ASSERT_EQ(extras.size(), 2u);
    // The frame stays 9, as the second decode gave it. It is not shifted to the window, so start
    // has to travel with it.
    EXPECT_EQ(extras.at(1).frames, std::vector<int64_t>{9});
    EXPECT_EQ(extras.at(1).start, candidates[1].start);
    EXPECT_EQ(decoded.frames[1], (std::vector<int64_t>{0, 1, 30}));
}

}  // namespace
}  // namespace tovik
