/*
 * Pins down the arithmetic for windows of audio with values worked out by hand: encoder frame
 * counts, the longest stretch without tokens, energy from a sparse reading, and the quiet place to
 * cut. Most cases sit on a boundary or a tie, where a change in rounding or comparison would show.
 */
#include "speech/recognition/WindowArithmetic.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovik {
namespace {

// With hops of 160, 1279 samples begin 8 mel frames and fill one encoder frame; 1280 begin a ninth
// and so a second. 96000 begin 601, which need 76, and longer input stays there.
TEST(WindowArithmetic, EncoderFramesCountEveryEightMelFramesBegun) {
    struct Case {
        int64_t samples, expected;
    } cases[] = {{0, 1}, {160 * 8 - 1, 1}, {160 * 8, 2}, {96000, 76}, {10'000'000, 76}};
    for (const Case& c : cases) {
        EXPECT_EQ(encoderFrameCount(c.samples, 160, 601, 76), c.expected) << c.samples;
    }
}

TEST(WindowArithmetic, LargestGapCountsTheStretchesBeforeAndAfterTheTokens) {
    struct Case {
        std::vector<int64_t> frames;
        int64_t total;
        std::pair<int64_t, int64_t> expected;
    } cases[] = {
        {{3, 10}, 20, {10, 20}},  // the tail is longer
        {{3, 10}, 17, {3, 10}},   // the tail only equals the best gap
        {{}, 5, {0, 5}},
        {{4, 8}, 8, {0, 4}},      // the earliest of equal gaps
        {{6, 7}, 9, {0, 6}},      // the stretch before the first token
    };
    // For tokens 3 and 10 in 20 frames the stretches are 3, 7 and 10 long.
    for (const Case& c : cases) {
        EXPECT_EQ(largestGap(c.frames, c.total), c.expected) << c.total;
    }
}

TEST(WindowArithmetic, StrideEnergyReadsEverySixteenthSample) {
    // The samples of 100 would swamp the result if they were read. Index 0 alone gives 4, and
    // indices 0 and 16 give (4 + 16) / 2 = 10.
    std::vector<float> samples(17, 100.0f);
    samples[0] = 2.0f;
    EXPECT_EQ(strideEnergy(std::span(samples).first(16)), 4.0f);
    samples[16] = 4.0f;
    EXPECT_EQ(strideEnergy(samples), 10.0f);
    EXPECT_EQ(strideEnergy({}), 0.0f);
    EXPECT_FALSE(hasStrideEnergy({}));
    const std::vector<float> quiet(32, 0.003f), audible(32, 0.0035f);
    EXPECT_FALSE(hasStrideEnergy(quiet));
    EXPECT_TRUE(hasStrideEnergy(audible));
}

TEST(WindowArithmetic, QuietCutInDigitalSilenceIsTheFrameNearestTheEnd) {
    const std::vector<float> silence(1000, 0.0f);
    // The cut is the middle of the chosen frame: 980 to 1000 gives 990.
    EXPECT_EQ(findQuietCut(silence, 0, 1000, 300, 20), 990);
    // The buffer may start later in the stream than index 0.
    EXPECT_EQ(findQuietCut(silence, 5000, 5999, 300, 20), 5989);
}

TEST(WindowArithmetic, QuietCutWithoutRoomForAFrameIsTheNominalEnd) {
    const std::vector<float> silence(1000, 0.0f);
    // A span of 19 is one sample short of a frame.
    for (int64_t span : {19, 0, -5}) EXPECT_EQ(findQuietCut(silence, 0, 1000, span, 20), 1000) << span;
}

TEST(WindowArithmetic, QuietCutPrefersTheLaterOfEqualCosts) {
    // Two 64-sample frames before the end: energies 5/64 and 7/64, weights 1.75 and 1.25.
    std::vector<float> samples(256, 1.0f);
    for (int i = 128; i < 256; ++i) samples[i] = 0.0f;
    for (int i = 128; i < 133; ++i) samples[i] = 1.0f;
    for (int i = 192; i < 199; ++i) samples[i] = 1.0f;
    // Both costs are 8.75/64, exact in binary, so this is a true tie. The later frame wins, and
    // its middle is 32 samples before the end.
    EXPECT_EQ(findQuietCut(samples, 0, 256, 128, 64), 256 - 32);
    samples[198] = 0.0f;  // now the nearer frame costs less anyway
    EXPECT_EQ(findQuietCut(samples, 0, 256, 128, 64), 256 - 32);
    samples[198] = samples[199] = samples[200] = 1.0f;  // and now more
    // Nine loud samples now cost 9 * 1.25 = 11.25 against 8.75, so the cut moves to the earlier
    // frame.
    EXPECT_EQ(findQuietCut(samples, 0, 256, 128, 64), 256 - 96);
}

TEST(WindowArithmetic, QuietCutLandsInAPauseOfLoudAudio) {
    std::vector<float> samples(48000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 2 ? 0.3f : -0.3f);
    for (size_t i = 40000; i < 42000; ++i) samples[i] = 0.0f;
    const int64_t cut = findQuietCut(samples, 0, 48000, 16000, 320);
    EXPECT_GE(cut, 40000);
    EXPECT_LT(cut, 42000);
}

}  // namespace
}  // namespace tovik
