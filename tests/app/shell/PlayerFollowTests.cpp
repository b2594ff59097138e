#include "app/library/StagedPublishing.h"
#include "app/shell/TovikApp.h"
#include "playback/SharedPlayer.h"
#include "tests/app/shell/ShellTestSupport.h"

#include <gtest/gtest.h>

namespace tovik {
namespace {

namespace fs = std::filesystem;

TEST(PlayerFollow, ARecordingMovedOutOfStagingTakesThePlayingItemAlong) {
    test::offscreenApplication();
    const fs::path from = test::privateHome() / "staging" / "Talk";
    const fs::path to = test::privateHome() / "Music" / "Tovik" / "Talk 2";
    test::writeFileInNewFolders(to / "Talk 2.m4a");
    const PlayableItem playing{{1000, 60}, "Talk", from / "Talk.m4a", 60, std::nullopt};
    Preferences preferences{test::privateHome() / "player-follow.json"};
    QObject owner;
    PlayerModel& player = makeApplicationPlayer(preferences, {}, &owner);
    player.cue(playing);
    ShellServices services;
    services.player = &player;
    TovikApp app{std::move(services)};
    app.storage().followMovedRecordings({StagedMove{test::privateHome() / "staging" / "Other", to}, StagedMove{from, to}}, {});
    EXPECT_EQ(player.current(), (PlayableItem{playing.id, "Talk 2", to / "Talk 2.m4a", 60, std::nullopt}));
    player.forget(playing.id);
}

}  // namespace
}  // namespace tovik
