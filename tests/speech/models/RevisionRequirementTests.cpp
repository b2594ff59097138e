/*
 * Pins down how a tag parses into a three-number version and how a requirement picks one tag out
 * of a list. Tags that do not parse, such as a branch name, are passed over by a minimum
 * requirement, while an exact one compares the text itself. An empty optional stands for no
 * version or no match.
 */
#include "speech/models/RevisionRequirement.h"

#include <gtest/gtest.h>

using namespace tovik;
using Candidates = std::vector<std::string>;

TEST(SemanticVersion, ParsesOneToThreeDigitGroupsAfterALowerCaseV) {
    for (const char* tag : {"v1.2", "1.2", "1.2.0", "v001.02.0"}) {
        EXPECT_EQ(SemanticVersion::fromTag(tag), (SemanticVersion{1, 2, 0})) << tag;
    }
    EXPECT_EQ(SemanticVersion::fromTag("7"), (SemanticVersion{7, 0, 0}));
    EXPECT_EQ(SemanticVersion::fromTag("9223372036854775807.0.1"), (SemanticVersion{INT64_MAX, 0, 1}));
    // The last number is one above INT64_MAX, so an overflowing group is refused instead of
    // wrapping or being clamped.
    for (const char* tag : {"V1.2", "1.2.3.4", "1..2", "", "v", "1.2-beta", "+1.2", "1.x", "1.2.", "vv1",
                            "1 .2", "9223372036854775808", "\xD9\xA1.2"}) {
        EXPECT_EQ(SemanticVersion::fromTag(tag), std::nullopt) << tag;
    }
    // Groups compare as numbers; as text, 1.10.0 would sort before 1.9.9.
    EXPECT_LT((SemanticVersion{1, 9, 9}), (SemanticVersion{1, 10, 0}));
}

TEST(RevisionRequirement, FromSelectsTheNewestCompatibleReleaseFirstInListOrder) {
    const auto from = RevisionRequirement::from("v1.2.3");
    // v1.10.1 and 1.10.1 are equal versions, so the earlier one wins and comes back as spelled.
    // v2.0.0 is higher but has another major number.
    EXPECT_EQ(from.select({"v1.2.3", "v1.3.0", "v2.0.0", "v1.10.1", "main", "1.10.1"}), "v1.10.1");
    EXPECT_EQ(from.select({"v1.2.2", "v2.0.0", "main"}), std::nullopt);
    EXPECT_EQ(from.select({}), std::nullopt);
    EXPECT_EQ(RevisionRequirement::from("main").select({"main", "v1.0"}), std::nullopt);
    const auto two = RevisionRequirement::from("2");
    EXPECT_EQ(two.select({"1.9.9", "v2", "3.0"}), "v2");
    EXPECT_EQ(two.select({"1.9.9", "2.0.1", "v2.5.0", "3.0"}), "v2.5.0");
    EXPECT_EQ(two.select({"1.9.9", "3.0"}), std::nullopt);
}

TEST(RevisionRequirement, ExactMatchesCaseSensitively) {
    const auto main = RevisionRequirement::exact("main");
    EXPECT_EQ(main.select({"Main"}), std::nullopt);
    EXPECT_EQ(main.select({"x", "main"}), "main");
    EXPECT_NE(RevisionRequirement::exact("v1"), RevisionRequirement::from("v1"));
}
