/*
 * Checks linear resampling, downmixing, splitting and interleaving on small inputs whose results
 * can be worked out by hand. Most comparisons are exact, so they also fix the rounding and the
 * order of the float arithmetic. The last test combines these steps in mono and perChannel.
 */
#include "speech/runtime/audio/Resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tovik;
using Samples = std::vector<float>;

// Equal, non-positive or NaN rates, and inputs of fewer than two samples, give back the input
// itself.
TEST(ResampleLinear, LeavesInputUnchangedWhenThereIsNothingToConvert) {
    const Samples two{0.25f, -0.5f};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case { Samples input; double from, to; };
    for (const Case& c : {Case{two, 16000, 16000}, Case{two, 0, 16000}, Case{two, 16000, -1},
                          Case{two, nan, 16000}, Case{two, 16000, nan}, Case{{}, 1, 2}, Case{{0.7f}, 1, 2}}) {
        EXPECT_EQ(Resample::linear(c.input, c.from, c.to), c.input) << c.from << " -> " << c.to;
    }
}

TEST(ResampleLinear, InterpolatesAndHoldsTheLastSample) {
    const float a = 0.3f, b = -0.7f;
    // The four outputs sit at positions 0, 0.5, 1 and 1.5; past the last sample, b is held.
    EXPECT_EQ(Resample::linear({a, b}, 1, 2), (Samples{a, 0.5f * a + b * 0.5f, b, b}));
    // 1.5 output samples round up to 2; position 2.0 sits on the held last sample.
    EXPECT_EQ(Resample::linear({1, 2, 3}, 2, 1), (Samples{1, 3}));
    // 2 * 10000 / 48000 = 0.42 output samples, which rounds to none.
    EXPECT_TRUE(Resample::linear({1, 2}, 48000, 10000).empty());
}

TEST(ResampleLinear, DownsamplingByThreeTakesEveryThirdSampleWithoutDrift) {
    Samples input(48000);
    // Multiples of 1/65536 below 1 are exact in a float, so the equality below tolerates no drift
    // in position.
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<float>(i) / 65536.0f;
    const Samples out = Resample::linear(input, 48000, 16000);
    ASSERT_EQ(out.size(), 16000u);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], input[3 * i]) << i;
}

TEST(ResampleLinear, RateRatioBeyondAnyMemoryGivesNothingInsteadOfAWrappedCount) {
    // 2 * 16000 / 1e-300 is a finite double but far beyond size_t.
    EXPECT_TRUE(Resample::linear({1, 2}, 1e-300, 16000).empty());
}

TEST(ResampleChannels, DownmixSplitAndInterleaveFollowTheirFrameRules) {
    EXPECT_EQ(Resample::downmix({1, 3, 5}, 2), (Samples{2}));
    EXPECT_TRUE(Resample::downmix({1, 2}, 3).empty());
    EXPECT_EQ(Resample::downmix({1, 2}, 1), (Samples{1, 2}));
    EXPECT_EQ(Resample::downmix({1, 2}, 0), (Samples{1, 2}));
    // The expected value multiplies the sum by 1/3 instead of dividing by 3, which can differ in
    // the last bit.
    EXPECT_EQ(Resample::downmix({1, 2, 4}, 3), (Samples{(1.0f / 3.0f) * 7.0f}));

    // Too few samples for one frame still give one empty list per channel.
    EXPECT_EQ(Resample::split({1, 2}, 3), (std::vector<Samples>{{}, {}, {}}));
    EXPECT_EQ(Resample::split({1, 2, 3, 4, 5}, 2), (std::vector<Samples>{{1, 3}, {2, 4}}));
    EXPECT_EQ(Resample::split({1, 2}, 1), (std::vector<Samples>{{1, 2}}));

    // The shortest channel sets the number of frames, so the 3 is dropped.
    EXPECT_EQ(Resample::interleave({{1, 2, 3}, {4, 5}}), (Samples{1, 4, 2, 5}));
    EXPECT_EQ(Resample::interleave({{1, 2, 3}}), (Samples{1, 2, 3}));
    EXPECT_TRUE(Resample::interleave({}).empty());
}

TEST(ResampleChannels, MonoAndPerChannelConvertAfterSplittingTheFrames) {
    // The frames (0, 2) and (4, 6) average to 1 and 5, and doubling the rate gives 1, 3, 5, 5.
    // Resampling before splitting would blend neighbouring channels.
    EXPECT_EQ(Resample::mono({0, 2, 4, 6}, 2, 1, 2), (Samples{1, 3, 5, 5}));
    EXPECT_EQ(Resample::perChannel({0, 4, 2, 6}, 2, 1, 2), (std::vector<Samples>{{0, 1, 2, 2}, {4, 5, 6, 6}}));
}
