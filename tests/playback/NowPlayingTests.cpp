// The Now Playing controller on the fake engine, published as MPRIS on a private session bus and
// driven with playerctl, as the desktop's media keys would.
#include "playback/MprisNowPlaying.h"
#include "tests/playback/PlayerTestSupport.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QProcess>

#include <gtest/gtest.h>


namespace tovik {
namespace {

using Kind = PlayerState::Kind;
using test::FakePlayer;

class NowPlaying : public testing::Test {
protected:
    void SetUp() override {
        test::application();
        ASSERT_TRUE(privateBus.started());
        address = privateBus.address();
        bus = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(QString::fromStdString(address), "nowplaying"));
        ASSERT_TRUE(bus->isConnected());
        center = std::make_unique<MprisNowPlaying>(*bus);
        ASSERT_EQ(center->serviceName(), "org.mpris.MediaPlayer2.tovik");
        controller = std::make_unique<NowPlayingController>(model, "Tovik", *center);
    }
    void TearDown() override {
        controller.reset();
        center.reset();
        QDBusConnection::disconnectFromBus("nowplaying");
    }

    // playerctl's answer, while this thread goes on serving the bus.
    std::string playerctl(const QStringList& arguments) {
        QProcess process;
        auto environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(address));
        process.setProcessEnvironment(environment);
        process.start("playerctl", QStringList{"-p", "tovik"} + arguments);
        EXPECT_TRUE(test::runUntil([&] { return process.state() == QProcess::NotRunning; }));
        return process.readAllStandardOutput().trimmed().toStdString();
    }

    // The access the player's interface declares for one of its properties ("read", "readwrite").
    std::string introspectedAccess(const std::string& property) {
        auto remote = QDBusConnection::connectToBus(QString::fromStdString(address), "introspect");
        auto message = QDBusMessage::createMethodCall("org.mpris.MediaPlayer2.tovik", "/org/mpris/MediaPlayer2",
                                                      "org.freedesktop.DBus.Introspectable", "Introspect");
        QDBusPendingCall call = remote.asyncCall(message);
        EXPECT_TRUE(test::runUntil([&] { return call.isFinished(); }));
        const std::string xml = call.reply().arguments().value(0).toString().toStdString();
        QDBusConnection::disconnectFromBus("introspect");
        const auto at = xml.find("name=\"" + property + "\"");
        const auto access = xml.find("access=\"", at);
        if (at == std::string::npos || access == std::string::npos) return "";
        const auto from = access + 8;
        return xml.substr(from, xml.find('"', from) - from);
    }

    test::TempDir dir;
    Preferences defaults{dir / "shared.json"};
    FakePlayer player{defaults};
    PlayerModel& model = *player.model;
    test::PrivateBus privateBus;
    std::string address;
    std::unique_ptr<QDBusConnection> bus;
    std::unique_ptr<MprisNowPlaying> center;
    std::unique_ptr<NowPlayingController> controller;
};

TEST_F(NowPlaying, MediaKeysAndTheDesktopSeeThePlayer) {
    EXPECT_EQ(playerctl({"status"}), "Stopped");
    EXPECT_EQ(playerctl({"metadata"}), "");

    auto item = FakePlayer::item(1000, 600);
    item.title = "Overleg";
    item.artwork = dir / ".cover-k.jpg";
    player.loadAndSettle(item);
    EXPECT_EQ(playerctl({"status"}), "Playing");
    EXPECT_EQ(playerctl({"metadata", "--format", "{{title}}|{{artist}}|{{mpris:length}}|{{mpris:artUrl}}"}),
              "Overleg|Tovik|600000000|file://" + (dir / ".cover-k.jpg").string());

    playerctl({"position", "100"});
    ASSERT_TRUE(test::runUntil([&] { return model.currentTime() == 100; }));
    playerctl({"next"});
    ASSERT_TRUE(test::runUntil([&] { return model.currentTime() == 115; }));
    model.seek(10);
    playerctl({"previous"});
    ASSERT_TRUE(test::runUntil([&] { return model.currentTime() == 0; }));

    playerctl({"pause"});
    ASSERT_TRUE(test::runUntil([&] { return model.state() == Kind::paused; }));
    EXPECT_EQ(model.lastPauseReason(), PauseReason::user);
    EXPECT_EQ(playerctl({"status"}), "Paused");
    playerctl({"play-pause"});
    ASSERT_TRUE(test::runUntil([&] { return model.isPlaying(); }));

    // The volume is the sound server's: read as full, and a change is refused, not dropped.
    EXPECT_EQ(playerctl({"volume"}), "1.000000");
    playerctl({"volume", "0.3"});
    EXPECT_EQ(playerctl({"volume"}), "1.000000");
    EXPECT_EQ(introspectedAccess("Volume"), "read");

    model.stop();
    ASSERT_TRUE(test::runUntil([&] { return playerctl({"status"}) == "Stopped"; }));
}

TEST_F(NowPlaying, ASetPositionForAnotherTrackIsIgnored) {
    player.loadAndSettle(FakePlayer::item(1000, 600));
    auto remote = QDBusConnection::connectToBus(QString::fromStdString(address), "remote");
    for (const auto& [track, expected] : std::vector<std::pair<RecordingID, double>>{{{999, 600}, 0}, {{1000, 600}, 42}}) {
        auto message = QDBusMessage::createMethodCall("org.mpris.MediaPlayer2.tovik", "/org/mpris/MediaPlayer2",
                                                      "org.mpris.MediaPlayer2.Player", "SetPosition");
        message << QVariant::fromValue(MprisNowPlaying::trackId(track)) << qlonglong(42'000'000);
        QDBusPendingCall call = remote.asyncCall(message);
        ASSERT_TRUE(test::runUntil([&] { return call.isFinished(); }));
        test::runFor(std::chrono::milliseconds(50));
        EXPECT_EQ(model.currentTime(), expected) << track.description();
    }
    QDBusConnection::disconnectFromBus("remote");
}

TEST_F(NowPlaying, OnlyAPositionChangePublishesNothingAndASeekPublishesOnce) {
    player.loadAndSettle(FakePlayer::item(1000, 600));
    test::runFor(std::chrono::milliseconds(20));
    const int before = controller->publishes();
    player.fake->advance(3);
    test::runFor(std::chrono::milliseconds(20));
    EXPECT_EQ(controller->publishes(), before);
    model.seek(50);
    test::runFor(std::chrono::milliseconds(20));
    EXPECT_EQ(controller->publishes(), before + 1);
    // Once the controller is gone, the desktop's commands no longer reach the player.
    controller.reset();
    playerctl({"pause"});
    test::runFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(model.isPlaying());
}

}  // namespace
}  // namespace tovik
