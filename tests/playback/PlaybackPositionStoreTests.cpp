#include "playback/PlaybackPositionStore.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tovik {
namespace {

class PositionStore : public testing::Test {
protected:
    test::TempDir dir;
    Preferences defaults{dir / "shared.json"};
    PlaybackPositionStore store{defaults, "player."};
};

TEST_F(PositionStore, NothingStoredReadsAsDefaults) {
    EXPECT_EQ(store.position({600, 95}), std::nullopt);
    EXPECT_EQ(store.rate(), 1.0f);
    EXPECT_EQ(store.lastPlayed(), std::nullopt);
}

TEST_F(PositionStore, PositionsAreKeyedByCreatedAndLengthAndNeverNegative) {
    store.setPosition(12.5, {600, 95});
    store.setPosition(-5, {600, 96});
    EXPECT_EQ(defaults.dictionaryValue("player.positions"), (nlohmann::json{{"600-95", 12.5}, {"600-96", 0.0}}));
    EXPECT_EQ(store.position({600, 95}), 12.5);
    EXPECT_EQ(store.position({600, 96}), 0.0);
    store.removePosition({600, 95});
    EXPECT_EQ(store.position({600, 95}), std::nullopt);
    // A second prefix over the same preferences sees nothing of the first.
    PlaybackPositionStore other(defaults, "other.");
    EXPECT_EQ(other.position({600, 96}), std::nullopt);
}

TEST_F(PositionStore, APositionsValueWithAStringIsReplacedWhole) {
    defaults.setDictionary("player.positions", {{"600-95", 12.5}, {"1-1", "x"}});
    EXPECT_EQ(store.position({600, 95}), std::nullopt);
    store.setPosition(3, {7, 7});
    EXPECT_EQ(defaults.dictionaryValue("player.positions"), (nlohmann::json{{"7-7", 3.0}}));
    defaults.setDictionary("player.positions", {{"1-1", "x"}});
    store.removePosition({9, 9});
    EXPECT_EQ(defaults.dictionaryValue("player.positions"), nlohmann::json::object());
}

TEST_F(PositionStore, RatesAtOrBelowZeroReadAsNormalSpeed) {
    for (const auto& [stored, read] : std::vector<std::pair<float, float>>{{0, 1}, {-1, 1}, {1.5f, 1.5f}}) {
        store.setRate(stored);
        EXPECT_EQ(defaults.numberValue("player.rate"), stored);
        EXPECT_EQ(store.rate(), read) << stored;
    }
}

TEST_F(PositionStore, LastPlayedThatIsNoIdentityReadsAsNoneAndStays) {
    defaults.setData("player.lastPlayed", "garbage");
    EXPECT_EQ(store.lastPlayed(), std::nullopt);
    EXPECT_EQ(defaults.dataValue("player.lastPlayed"), "garbage");
    store.setLastPlayed(RecordingID{600, 95});
    EXPECT_EQ(store.lastPlayed(), (RecordingID{600, 95}));
    store.setLastPlayed(std::nullopt);
    EXPECT_FALSE(defaults.contains("player.lastPlayed"));
}

}  // namespace
}  // namespace tovik
