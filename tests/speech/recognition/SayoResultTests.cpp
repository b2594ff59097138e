/*
 * Checks the small values that recognition hands back: the speed factor, a word's times and JSON
 * form, and the fixed error texts.
 */
#include "speech/recognition/SayoError.h"
#include "speech/recognition/SayoResult.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace tovik {
namespace {

TEST(SayoResult, SpeedFactorIsZeroWithoutProcessingTime) {
    // A fresh result has no processing time, and the factor is then 0 instead of a division by
    // zero. With 10 s of audio in 4 s it is 2.5.
    SayoResult result;
    result.duration = 10;
    EXPECT_EQ(result.speedFactor(), 0);
    result.processingTime = 4;
    EXPECT_EQ(result.speedFactor(), 2.5);
}

TEST(SayoResult, WordNeverEndsBeforeItStartsAndRoundTripsAsJson) {
    // The constructor raises an end of 1.0 to the start, 2.0.
    const Word clamped("x", 2.0, 1.0);
    EXPECT_EQ(clamped.end, 2.0);

    const Word word("hallo", 1.25, 1.75);
    // ordered_json keeps the order of insertion, which lets the dump be compared as text.
    nlohmann::ordered_json encoded = word;
    EXPECT_EQ(encoded.dump(), R"({"text":"hallo","start":1.25,"end":1.75})");
    EXPECT_EQ(nlohmann::json::parse(encoded.dump()).get<Word>(), word);
    // Decoding takes the values as they are written.
    EXPECT_EQ(nlohmann::json::parse(R"({"text":"t","start":3,"end":2})").get<Word>().end, 2.0);
}

TEST(SayoResult, ErrorDescriptionsCarryTheirPrefixes) {
    EXPECT_EQ(SayoError::invalidAudio("no samples").message(), "invalid audio: no samples");
    EXPECT_EQ(SayoError::invalidModel("x").message(), "invalid model: x");
    EXPECT_STREQ(SayoError::unsupportedPlatform().what(), "Sayo has no inference backend on this platform");
    EXPECT_EQ(sayoSupportedLanguages().size(), 25u);
}

}  // namespace
}  // namespace tovik
