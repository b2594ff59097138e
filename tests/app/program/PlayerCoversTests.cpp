// The program's covers joined to its player as main joins them: a cover embedded into a real .m4a
// of the recording the application's player holds reaches the player's item and the desktop's
// media controls (MPRIS on a private session bus, read with playerctl); one embedded into another
// recording leaves them as they were.
#include "app/covers/CoverEmbedding.h"
#include "app/files/CoverImage.h"
#include "app/files/RecordingSidecar.h"
#include "app/library/Recording.h"
#include "app/program/PlayerCovers.h"
#include "app/shell/TovikApp.h"
#include "app/threads/TaskPool.h"
#include "playback/LibraryPlayback.h"
#include "playback/SharedPlayer.h"
#include "tests/app/shell/ShellTestSupport.h"

#include <QEventLoop>
#include <QProcess>

#include <gtest/gtest.h>


namespace tovik {
namespace {

namespace fs = std::filesystem;

class PlayerCovers : public testing::Test {
protected:
    // The bus comes first: the application's media controls take the session bus it names.
    void SetUp() override {
        ASSERT_TRUE(privateBus.started());
        address = privateBus.address();
        bus = std::make_unique<test::ScopedEnvironment>("DBUS_SESSION_BUS_ADDRESS", address);
        test::offscreenApplication();
    }

    // One of the program's recordings: three seconds of tone as "<title>.m4a", and its sidecar.
    fs::path recording(const std::string& title) {
        const fs::path folder = dir / title;
        fs::create_directories(folder);
        const fs::path audio = folder / (title + ".m4a");
        const auto made = test::runCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=3 -ac 2 -ar 48000 "
                                           "-c:a aac -b:a 96k " +
                                           test::shellQuote(audio.string()));
        EXPECT_EQ(made.status, 0);
        test::writeFile(folder / sidecarFileName, R"({"created":"2026-03-02T10:00:00Z","markers":[]})");
        return folder;
    }

    static void embed(CoverEmbedding& covers, const fs::path& folder) {
        QEventLoop loop;
        bool ended = false;
        covers.embedCover(folder, true, [&] {
            ended = true;
            loop.quit();
        });
        if (!ended) loop.exec();
    }

    // The picture the desktop's media controls show, while this thread serves the bus.
    std::string publishedArtwork() {
        QProcess process;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(address));
        process.setProcessEnvironment(environment);
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&process, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        process.start("playerctl", {"-p", "tovik", "metadata", "--format", "{{mpris:artUrl}}"});
        if (process.state() != QProcess::NotRunning) loop.exec();
        return process.readAllStandardOutput().trimmed().toStdString();
    }

    test::PrivateBus privateBus;
    std::string address;
    std::unique_ptr<test::ScopedEnvironment> bus;
    test::TempDir dir;
};

TEST_F(PlayerCovers, ANewCoverOfThePlayingRecordingReachesTheItemAndTheMediaControlsOnly) {
    const fs::path playing = recording("Overleg");
    const fs::path other = recording("Planning");
    Preferences preferences{dir / "player.json"};
    TaskPool fetches("test.fetches", 1);
    QObject owner;
    PlayerModel& player = makeApplicationPlayer(preferences, {}, fetches, &owner);
    ShellServices services;
    services.player = &player;
    TovikApp app{std::move(services)};
    app.context().startPlayer();
    CoverEmbedding covers;
    connectCoversToPlayer(covers, app);
    const auto loaded = Recording::load(playing);
    ASSERT_TRUE(loaded);
    const PlayableItem item = *playableItem(*loaded);
    ASSERT_FALSE(item.artwork);
    player.cue(item);

    embed(covers, playing);
    const auto cover = coverImageURL(playing);
    ASSERT_TRUE(cover);
    EXPECT_EQ(cover->filename().string(), coverFileName(*RecordingMeta::read(playing).coverKey));
    ASSERT_TRUE(player.current());
    EXPECT_EQ(player.current()->artwork, cover);
    EXPECT_EQ(player.current()->url, item.url);
    EXPECT_EQ(publishedArtwork(), "file://" + cover->string());

    embed(covers, other);
    ASSERT_TRUE(coverImageURL(other));
    EXPECT_EQ(player.current()->artwork, cover);
    EXPECT_EQ(publishedArtwork(), "file://" + cover->string());
    player.forget(item.id);
}

}  // namespace
}  // namespace tovik
