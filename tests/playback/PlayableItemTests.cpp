#include "playback/PlayableItem.h"

#include <gtest/gtest.h>

namespace tovik {
namespace {

using namespace std::chrono;

TEST(RecordingIdentity, CreationRoundsDownAndLengthRoundsHalfAway) {
    struct Case {
        double created;
        double length;
        RecordingID expected;
    };
    for (const Case& c : {Case{1000.9, 60, {1000, 60}}, Case{1000, 3599.5, {1000, 3600}},
                          Case{1000, 3599.4, {1000, 3599}}, Case{-0.5, 10, {-1, 10}}}) {
        const auto date = system_clock::time_point(duration_cast<system_clock::duration>(duration<double>(c.created)));
        EXPECT_EQ(RecordingID::of(date, c.length), c.expected) << c.created << " " << c.length;
    }
    EXPECT_EQ((RecordingID{1000, 0}).description(), "1000-0");
}

TEST(RecordingIdentity, JSONNeedsBothIntegerMembers) {
    EXPECT_EQ(RecordingID::fromJSON(R"({"created":600,"duration":95,"extra":"x"})"), (RecordingID{600, 95}));
    EXPECT_EQ(RecordingID::fromJSON(R"({"created":600})"), std::nullopt);
    EXPECT_EQ(RecordingID::fromJSON(R"({"created":"600","duration":95})"), std::nullopt);
    EXPECT_EQ(RecordingID::fromJSON("not json"), std::nullopt);
    EXPECT_EQ(RecordingID::fromJSON((RecordingID{-3, 7}).json()), (RecordingID{-3, 7}));
}

TEST(PlayerStates, FailuresDifferByKindAndText) {
    const auto empty = PlayerState::failed(PlayerFailure::unplayable(""));
    EXPECT_NE(empty, PlayerState::failed(PlayerFailure::unplayable("x")));
    EXPECT_NE(PlayerState::failed(PlayerFailure::notDownloaded("x")), PlayerState::failed(PlayerFailure::unplayable("x")));
    EXPECT_EQ(empty, PlayerState::failed(PlayerFailure::unplayable("")));
}

}  // namespace
}  // namespace tovik
