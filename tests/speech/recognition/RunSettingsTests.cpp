/*
 * Checks, with tables of inputs and expected results, how the settings of a recognition run are
 * read from text and environment variables and how encodes are spread over the cores. Parsing
 * comes first, then RunSettings::fromEnvironment, which replaces unusable values with defaults.
 * The last two tests cover the plan for whole rounds and the plan for a last round that is only
 * partly filled.
 */
#include "speech/recognition/RunSettings.h"
#include "speech/runtime/platform/PlatformSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace tovik {
namespace {

TEST(RunSettings, IntegersAreASignAndDigitsOnly) {
    struct Case {
        const char* text;
        std::optional<int64_t> expected;
    } cases[] = {
        {"+8", 8}, {"-3", -3}, {"64", 64}, {"8 ", std::nullopt}, {" 8", std::nullopt}, {"0x10", std::nullopt},
        {"16.0", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"+-1", std::nullopt},
        {"9223372036854775807", INT64_MAX}, {"9223372036854775808", std::nullopt},
    };
    // The largest 64-bit value is accepted, and one more is refused rather than clamped or
    // wrapped.
    for (const Case& c : cases) EXPECT_EQ(parseSettingInteger(c.text), c.expected) << '"' << c.text << '"';
}

TEST(RunSettings, NumbersParseWholeInTheCLocaleWithoutLeadingBlanks) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    } cases[] = {
        {"2.5e0", 2.5}, {"1.5", 1.5}, {"-1", -1.0}, {"0x1p1", 2.0}, {" 2", std::nullopt}, {"\t2", std::nullopt},
        {"1.5s", std::nullopt}, {"1,5", std::nullopt}, {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(parseSettingNumber(c.text), c.expected) << '"' << c.text << '"';
    // The parser lets infinity through; it is fromEnvironment that turns it down, as the "inf"
    // case of the next test shows.
    EXPECT_TRUE(std::isinf(*parseSettingNumber("inf")));
}

TEST(RunSettings, ValuesThatCannotMakeProgressFallBackToTheDefaults) {
    struct Case {
        const char* search;
        const char* batch;
        const char* depth;
        RunSettings expected;
    } cases[] = {
        {"2.5e0", "+8", "1", {2.5, 8, 1}},
        {" 2", "8 ", "0x10", {3.0, 64, 0}},
        {"0", "0", "0", {0.0, 64, 0}},
        {"-1", "-3", "-3", {-1.0, 64, 0}},
        {"inf", "2", "6", {3.0, 2, 6}},
        {"nan", "1", "+6", {3.0, 1, 6}},
    };
    for (const Case& c : cases) {
        // These variables belong to the whole process, so they are overwritten for each case and
        // removed after the loop. The EXPECT checks do not return early, so a failed case still
        // reaches the removal.
        setenv("SAYO_SEARCH", c.search, 1);
        setenv("SAYO_BATCH_WINDOWS", c.batch, 1);
        setenv("SAYO_ENCODE_DEPTH", c.depth, 1);
        const RunSettings settings = RunSettings::fromEnvironment();
        // Zero and negative spans are kept as they are; only unreadable, infinite or NaN values
        // become 3.0.
        EXPECT_EQ(settings.searchSeconds, c.expected.searchSeconds) << c.search;
        EXPECT_EQ(settings.batchWindows, c.expected.batchWindows) << c.batch;
        EXPECT_EQ(settings.encodeDepth, c.expected.encodeDepth) << c.depth;
    }
    unsetenv("SAYO_SEARCH");
    unsetenv("SAYO_BATCH_WINDOWS");
    unsetenv("SAYO_ENCODE_DEPTH");
    const RunSettings defaults = RunSettings::fromEnvironment();
    EXPECT_EQ(defaults.searchSeconds, 3.0);
    EXPECT_EQ(defaults.batchWindows, 64);
    EXPECT_EQ(defaults.encodeDepth, 0);
}

// One-thread encodes on every core, at most the planned number; encodes with teams of threads
// share every core but the decode's. A chosen depth holds.
TEST(RunSettings, EncodePlansFollowTheCores) {
    struct Case {
        int64_t chosen;
        int64_t cores;
        EncodePlan expected;
    } cases[] = {
        {0, 8, {8, 1}},  {0, 4, {4, 1}}, {0, 2, {2, 1}}, {0, 1, {1, 1}},   {0, 0, {1, 1}},  {0, 9, {8, 1}},
        {0, 17, {8, 2}}, {0, 32, {8, 3}}, {4, 8, {4, 1}}, {2, 8, {2, 3}}, {1, 8, {1, 7}}, {16, 8, {16, 1}},
    };
    for (const Case& c : cases) {
        // With teams, one core is set aside and the rest is divided, rounding down: 17 cores give
        // (17 - 1) / 8 = 2 threads, and a chosen 2 on 8 cores gives 7 / 2 = 3. The result does not
        // go below one thread, even for 16 encodes on 8 cores.
        EXPECT_EQ(planEncodes(c.chosen, c.cores), c.expected) << c.chosen << " " << c.cores;
    }
}

// The windows of a partial last round share the cores of every encode, less the decode's where the
// encodes took it; whole rounds, one window, encodes with threads of their own, encodes beyond
// the cores and two cores keep their threads.
TEST(RunSettings, LastRoundsShareTheCoresOfEveryEncode) {
    struct Case {
        int64_t encodes, threads, cores, windows;
        LastRound expected;
    } cases[] = {
        {7, 1, 8, 17, {3, 2}},    {2, 1, 2, 17, {0, 1}}, {7, 1, 8, 15, {1, 7}}, {7, 1, 8, 3, {3, 2}},
        {8, 1, 8, 17, {1, 7, 1}}, {8, 1, 8, 10, {2, 3, 1}}, {4, 1, 4, 9, {1, 3, 1}}, {8, 1, 8, 15, {0, 1}},
        {7, 1, 8, 14, {0, 1}},    {7, 1, 8, 5, {0, 1}},  {7, 1, 8, 1, {0, 1}},  {1, 1, 8, 5, {0, 1}},
        {8, 3, 32, 9, {0, 3}},    {16, 1, 8, 17, {0, 1}}, {3, 1, 3, 7, {1, 2, 1}},
    };
    for (const Case& c : cases) {
        // Seven encodes over 17 windows leave 3, which get 7 / 3 = 2 threads each. Eight encodes
        // on 8 cores over 10 windows leave 2, which get (8 - 1) / 2 = 3 each. Where the division
        // gives only one thread, as with 5 windows for 7 encodes, no special round is planned.
        EXPECT_EQ(planLastRound(c.encodes, c.threads, c.cores, c.windows), c.expected)
            << c.encodes << " x " << c.threads << " on " << c.cores << ", " << c.windows << " windows";
    }
}

}  // namespace
}  // namespace tovik
