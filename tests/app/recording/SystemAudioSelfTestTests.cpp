#include "app/recording/Permissions.h"
#include "app/recording/SystemAudioSelfTest.h"
#include "tests/app/capture/PulseRig.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <sstream>

namespace tovik {
namespace {

using test::PulseRig;
using State = Permissions::State;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "tovik_system_audio_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Runs the event loop until `done` holds, looking every few milliseconds; fails after a minute.
void waitFor(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!done()) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "gave up waiting";
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

// The self-test's streams on the server, by their name, in `pactl list` of sink inputs and
// source outputs.
bool selfTestStreamOnServer(const PulseRig& rig) {
    return (rig.pactl("list sink-inputs") + rig.pactl("list source-outputs")).find("Tovik check") != std::string::npos;
}

class SystemAudioSelfTestTest : public ::testing::Test {
protected:
    void SetUp() override { application(); }
    PulseRig rig;
    test::TempDir dir;
    Preferences standard{dir.path() / "standard.json"};
};

TEST_F(SystemAudioSelfTestTest, HearsItsOwnToneStoresTheVerdictAndLeavesNoStream) {
    SystemAudioSelfTest test(standard);
    std::optional<std::optional<bool>> answer;
    test.checkOnce([&](std::optional<bool> heard) { answer = heard; });
    // While the tone plays, its stream is ours: no other application plays.
    waitFor([&] { return answer || selfTestStreamOnServer(rig); });
    if (!answer) {
        EXPECT_FALSE(test.otherAppPlaysAudio());
    }
    waitFor([&] { return answer.has_value(); });

    EXPECT_EQ(*answer, std::optional<bool>(true));
    EXPECT_EQ(standard.boolValue("systemAudioChecked"), std::optional<bool>(true));
    EXPECT_EQ(Permissions::systemAudio(standard), State::allowed);
    EXPECT_FALSE(selfTestStreamOnServer(rig));
}

TEST_F(SystemAudioSelfTestTest, RepeatedCheckStopsAtTheFirstHeardTest) {
    SystemAudioSelfTest test(standard);
    standard.setBool("systemAudioChecked", false);
    std::optional<std::optional<bool>> answer;
    test.check(std::chrono::seconds(30), [&](std::optional<bool> heard) { answer = heard; });
    waitFor([&] { return answer.has_value(); });
    EXPECT_EQ(*answer, std::optional<bool>(true));
    EXPECT_EQ(Permissions::systemAudio(standard), State::allowed);
}

// A stream muted on its way out is silent on its monitor too, as the tone of a process whose
// sound does not reach a recording. The first test's stream is muted while it starts; the tests
// after it make streams of their own and hear the tone.
TEST_F(SystemAudioSelfTestTest, ToneNotHeardIsStoredAndRetriedOnlyWithinTheDuration) {
    struct Case {
        int seconds;
        bool heard;
        State state;
    };
    for (const Case& c : {Case{0, false, State::denied}, Case{30, true, State::allowed}}) {
        SCOPED_TRACE(c.seconds);
        // An idle null sink renders two seconds ahead before its monitor delivers: time enough
        // to mute the stream before the tone window.
        rig.loadModule("module-null-sink", "sink_name=quiet" + std::to_string(c.seconds) + " rate=48000 channels=2");
        rig.pactl("set-default-sink quiet" + std::to_string(c.seconds));
        SystemAudioSelfTest test(standard);
        std::optional<std::optional<bool>> answer;
        test.check(std::chrono::seconds(c.seconds), [&](std::optional<bool> heard) { answer = heard; });
        std::string stream;
        waitFor([&] {
            std::istringstream lines(rig.pactl("list short sink-inputs"));
            for (std::string line; std::getline(lines, line);) {
                if (line.find("protocol-native") != std::string::npos) stream = line.substr(0, line.find('\t'));
            }
            return answer || !stream.empty();
        });
        ASSERT_FALSE(answer) << "the test ended before its stream was muted";
        rig.pactl("set-sink-input-mute " + stream + " 1");
        waitFor([&] { return answer.has_value(); });

        EXPECT_EQ(*answer, std::optional<bool>(c.heard));
        EXPECT_EQ(standard.boolValue("systemAudioChecked"), std::optional<bool>(c.heard));
        EXPECT_EQ(Permissions::systemAudio(standard), c.state);
    }
}

// The test listens where a recording does, the default output's monitor: muted there, the tone
// that the output plays is not heard.
TEST_F(SystemAudioSelfTestTest, MutedMonitorOfTheDefaultOutputIsNotHeard) {
    rig.pactl("set-source-mute speakers.monitor 1");
    EXPECT_EQ(runSystemAudioTest(), std::optional<bool>(false));
    rig.pactl("set-source-mute speakers.monitor 0");
    EXPECT_EQ(runSystemAudioTest(), std::optional<bool>(true));
}

// A server that goes away, or an output that vanishes (a headset unplugged), in the middle of a
// test leaves no verdict: nothing is stored and no stream of the test stays behind.
TEST_F(SystemAudioSelfTestTest, AServerThatFailsMidTestGivesNoAnswerAndKeepsNoStream) {
    for (const bool killServer : {false, true}) {
        SCOPED_TRACE(killServer ? "server killed" : "output removed");
        // Without the rig's loopback an idle null sink renders two seconds ahead before its
        // monitor delivers: the test waits that long with its streams made, and the fault
        // lands inside it.
        rig.loadModule("module-null-sink", "sink_name=headset rate=48000 channels=2");
        rig.pactl("set-default-sink headset");
        SystemAudioSelfTest test(standard);
        std::optional<std::optional<bool>> answer;
        test.check(std::chrono::seconds(30), [&](std::optional<bool> heard) { answer = heard; });
        waitFor([&] { return answer || rig.pactl("list sink-inputs").find("Tovik check") != std::string::npos; });
        ASSERT_FALSE(answer) << "the test ended before the fault";
        if (killServer) {
            rig.killServer();
        } else {
            // "<index>\tmodule-null-sink\tsink_name=headset …"
            std::istringstream lines(rig.pactl("list short modules"));
            for (std::string line; std::getline(lines, line);) {
                if (line.find("sink_name=headset ") != std::string::npos) {
                    rig.pactl("unload-module " + line.substr(0, line.find('\t')));
                }
            }
        }
        waitFor([&] { return answer.has_value(); });

        EXPECT_EQ(*answer, std::nullopt);
        EXPECT_FALSE(standard.contains("systemAudioChecked"));
        if (killServer) rig.startServer();
        EXPECT_FALSE(selfTestStreamOnServer(rig));
    }
}

TEST_F(SystemAudioSelfTestTest, NoServerGivesNoAnswerAndStoresNothing) {
    rig.killServer();
    SystemAudioSelfTest test(standard);
    std::optional<std::optional<bool>> answer;
    test.check(std::chrono::seconds(30), [&](std::optional<bool> heard) { answer = heard; });
    waitFor([&] { return answer.has_value(); });
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_FALSE(standard.contains("systemAudioChecked"));
    EXPECT_FALSE(Permissions::otherAppPlaysAudio());
    EXPECT_FALSE(Permissions::microphone());
}

// The rig's own loopbacks play all the time: streams the server makes are no application.
TEST_F(SystemAudioSelfTestTest, AnotherApplicationPlaysOnlyWhileItsPlayerRuns) {
    EXPECT_FALSE(Permissions::otherAppPlaysAudio());
    rig.playTone("speakers", 440, 60);
    waitFor([] { return Permissions::otherAppPlaysAudio(); });
    rig.stopTones();
    waitFor([] { return !Permissions::otherAppPlaysAudio(); });
    EXPECT_TRUE(Permissions::microphone());
}

// The devtool runs the test as the application does, with the verdict in the standard
// preferences of the configuration folder it is given.
TEST_F(SystemAudioSelfTestTest, DevtoolCheckStoresTheVerdictOrReportsNoAnswer) {
    const std::string config = "XDG_CONFIG_HOME=" + dir.path().string();
    const test::CommandResult heard = test::runCommand(test::devtoolCommand({config}) + " system-audio-check --retry 10");
    ASSERT_EQ(heard.status, 0);
    EXPECT_EQ(nlohmann::json::parse(heard.output), (nlohmann::json{{"heard", true}, {"state", "allowed"}}));

    // A second process finds the stored verdict; a test that cannot run leaves it as it was.
    rig.killServer();
    const test::CommandResult none = test::runCommand(test::devtoolCommand({config}) + " system-audio-check");
    ASSERT_EQ(none.status, 0);
    EXPECT_EQ(nlohmann::json::parse(none.output), (nlohmann::json{{"heard", nullptr}, {"state", "allowed"}}));
}

TEST(PermissionsTest, RecordingsAndStoredVerdictsGiveTheState) {
    struct Case {
        const char* name;
        std::optional<bool> checked, heard;  // stored before
        float peak;
        double seconds;
        std::optional<bool> checkedAfter, heardAfter;
        State stateBefore, stateAfter;
    };
    const std::optional<bool> none;
    const Case cases[] = {
        {"fresh, silent 12 s", none, none, 0.00005f, 12, none, false, State::notAsked, State::unknown},
        {"fresh, silent 4.9 s", none, none, 0.00005f, 4.9, none, none, State::notAsked, State::notAsked},
        {"denied, sound for exactly 5 s", false, none, 0.2f, 5, true, true, State::denied, State::allowed},
        {"peak exactly at the limit", none, true, 1e-4f, 5, none, false, State::allowed, State::unknown},
        {"allowed, silent recording", true, true, 0, 60, true, false, State::allowed, State::allowed},
        {"denied, silent recording", false, none, 0, 60, false, false, State::denied, State::denied},
        {"heard once, short loud recording", none, true, 0.5f, 2, none, true, State::allowed, State::allowed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        Preferences standard(dir.path() / "standard.json");
        if (c.checked) standard.setBool("systemAudioChecked", *c.checked);
        if (c.heard) standard.setBool("systemAudioHeard", *c.heard);
        EXPECT_EQ(Permissions::systemAudio(standard), c.stateBefore);
        Permissions::noteRecordedSystemAudio(c.peak, c.seconds, standard);
        EXPECT_EQ(standard.boolValue("systemAudioChecked"), c.checkedAfter);
        EXPECT_EQ(standard.boolValue("systemAudioHeard"), c.heardAfter);
        EXPECT_EQ(Permissions::systemAudio(standard), c.stateAfter);
    }
}

TEST(PermissionsTest, CheckAtLaunchHoldsUnlessFalseIsStored) {
    test::TempDir dir;
    Preferences shared(dir.path() / "shared.json");
    EXPECT_TRUE(Permissions::checkAtLaunch(shared));
    shared.setString("permissionsCheckAtLaunch", "false");
    EXPECT_TRUE(Permissions::checkAtLaunch(shared));
    shared.setBool("permissionsCheckAtLaunch", false);
    EXPECT_FALSE(Permissions::checkAtLaunch(shared));
}

}  // namespace
}  // namespace tovik
