// The warnings while recording: a closed lid or a silent microphone, the computer's own sound
// not reaching the recording, at most once per recording, late self-test answers ignored; and
// the launch permission check's alert (offscreen, on a fake clock with injected peaks).
#include "app/shell/CaptureWarnings.h"
#include "app/shell/LaunchPermissionCheck.h"
#include "app/shell/RestartWait.h"

#include <gtest/gtest.h>

#include <deque>

#include <sys/wait.h>
#include <unistd.h>

namespace tovik {
namespace {

using Clock = std::chrono::system_clock;
using State = SystemAudioCheck::State;

// Self-tests whose answers the test gives when it wants, in the order asked.
class ScriptedSelfTest final : public SystemAudioCheck {
public:
    // Queued with duration 0, which is how answer() lets a test tell a single check from a
    // retrying one.
    void checkOnce(Answer answer) override { pending.push_back({0, std::move(answer)}); }
    void check(std::chrono::seconds duration, Answer answer) override {
        pending.push_back({int(duration.count()), std::move(answer)});
    }
    bool otherAppPlaysAudio() override { return plays; }
    // Answers the oldest test; returns the retry duration it was asked with (0: a single test).
    int answer(std::optional<bool> heard) {
        // The entry is moved out and removed before its answer runs, because that answer may ask
        // for a retry and so push onto the same queue. The queue must not be empty here: front()
        // on an empty deque is undefined.
        auto [duration, answer] = std::move(pending.front());
        pending.pop_front();
        answer(heard);
        return duration;
    }
    // First in, first out: after a stop and a new start, the stopped recording's test is at the
    // front and is answered before the running one's.
    std::deque<std::pair<int, Answer>> pending;
    bool plays = true;
};

// The fake surroundings of one test: its fields are what the warnings get to see, and the alerts
// and calls they make are recorded here.
struct Machine {
    // Stands still until a test adds to it, independently of the elapsed seconds passed to tick(),
    // so a test has to move both for time to pass consistently.
    Clock::time_point now = Clock::time_point(std::chrono::hours(1000));
    bool lidClosed = false;
    bool builtIn = false;
    bool alternative = true;
    // The index of the button that every alert gets as its answer: 0 is the first button, and -1
    // matches none.
    int answer = -1;
    std::vector<Alert> alerts;
    std::vector<std::string> switchedTo;
    int soundSettings = 0;

    // The callbacks capture this Machine by pointer and read its fields when called, so a test can
    // change them halfway. The Machine must therefore stay in place and outlive the
    // CaptureWarnings; each test declares it first.
    CaptureWarningEnvironment environment() {
        CaptureWarningEnvironment environment;
        environment.now = [this] { return now; };
        environment.preferredMicrophone = [] { return std::optional<uint32_t>(3); };
        environment.lidClosed = [this] { return lidClosed; };
        environment.isBuiltIn = [this](uint32_t) { return builtIn; };
        environment.microphoneName = [](uint32_t) { return std::optional<std::string>("Interne microfoon"); };
        environment.alternativeMicrophone = [this](std::optional<uint32_t>) -> std::optional<AudioDeviceEntry> {
            if (!alternative) return std::nullopt;
            return AudioDeviceEntry{9, "usb-mic", "USB-microfoon"};
        };
        environment.useMicrophone = [this](const std::string& uid) { switchedTo.push_back(uid); };
        environment.openSoundSettings = [this] { ++soundSettings; };
        // Shares its counter with the sound settings, so soundSettings counts either kind of
        // settings being opened.
        environment.openPrivacySettings = [this] { ++soundSettings; };
        environment.alert = [this](const Alert& alert) {
            alerts.push_back(alert);
            return answer;
        };
        return environment;
    }
};

// The microphone's peak comes first, the computer's sound second.
const CapturePeaks silence{0, 0};
const CapturePeaks sounding{0.2f, 0.2f};

TEST(CaptureWarnings, AClosedLidWarnsAtTheStartAndOffersTheOtherMicrophone) {
    Machine machine;
    machine.lidClosed = true;
    machine.builtIn = true;
    machine.answer = 0;
    ScriptedSelfTest selfTest;
    CaptureWarnings warnings(machine.environment(), selfTest);
    warnings.recordingStarted(State::allowed);
    ASSERT_EQ(machine.alerts.size(), 1u);
    EXPECT_EQ(machine.alerts[0].title, "Je gesprekspartner hoort je misschien niet");
    EXPECT_NE(machine.alerts[0].text.find("klep dicht"), std::string::npos);
    EXPECT_EQ(machine.alerts[0].buttons,
              (std::vector<std::string>{"Gebruik “USB-microfoon”", "Open geluidsinstellingen…", "Negeer"}));
    EXPECT_EQ(machine.switchedTo, std::vector<std::string>{"usb-mic"});
    // Once per recording, whatever happens after.
    warnings.tick(10, silence);
    // Ten seconds of silence is past the six-second limit and would warn by itself; it stays quiet
    // because the closed lid has already used this recording's warning.
    EXPECT_EQ(machine.alerts.size(), 1u);
    // The next recording may warn again; without another microphone the first button is the settings.
    machine.alternative = false;
    warnings.recordingStopped();
    warnings.recordingStarted(State::allowed);
    ASSERT_EQ(machine.alerts.size(), 2u);
    EXPECT_EQ(machine.alerts[1].buttons, (std::vector<std::string>{"Open geluidsinstellingen…", "Negeer"}));
    // The answer is still 0, but without the microphone button that index now falls on the
    // settings. The first alert's 0 switched the microphone instead, so the count is 1 and not 2.
    EXPECT_EQ(machine.soundSettings, 1);
}

TEST(CaptureWarnings, ASilentMicrophoneWarnsAtTheFirstTickFromSixSeconds) {
    const struct {
        const char* name;
        std::vector<std::pair<double, float>> ticks;  // elapsed seconds, microphone peak so far
        bool warns;
    } cases[] = {
        {"silent until six seconds", {{1, 0}, {5.9, 0}, {6.0, 0}}, true},
        {"one loud enough sample before", {{3, 0.00001f}, {7, 0.00001f}}, false},
        {"just below the threshold", {{7, 0.0000099f}}, true},
        {"not yet six seconds", {{5.99, 0}}, false},
    };
    for (const auto& item : cases) {
        Machine machine;
        ScriptedSelfTest selfTest;
        CaptureWarnings warnings(machine.environment(), selfTest);
        warnings.recordingStarted(State::allowed);
        for (const auto& [elapsed, peak] : item.ticks) {
            // The computer's sound stays at 0.5, so the microphone's peak is the only silent
            // channel in these cases.
            warnings.tick(elapsed, {peak, 0.5f});
        }
        EXPECT_EQ(warnings.micWarningShown(), item.warns) << item.name;
        if (item.warns) {
            ASSERT_EQ(machine.alerts.size(), 1u) << item.name;
            EXPECT_NE(machine.alerts[0].text.find("geeft geen geluid"), std::string::npos);
        }
    }
}

TEST(CaptureWarnings, SystemAudioAtTheStartRetriesByTheStateBeforeIt) {
    // With allowed, the first single test fails without an alert, a 4-second retry is asked, and
    // only its failure warns. With denied, the first failure warns at once.
    const struct {
        State before;
        int retryFor;  // seconds of retries after the first test did not hear; 0: none
    } cases[] = {{State::denied, 0}, {State::allowed, 4}, {State::notAsked, 30}, {State::unknown, 30}};
    for (const auto& item : cases) {
        Machine machine;
        // Picks the second button, which continues with the microphone alone.
        machine.answer = 1;
        ScriptedSelfTest selfTest;
        CaptureWarnings warnings(machine.environment(), selfTest);
        warnings.recordingStarted(item.before);
        EXPECT_EQ(selfTest.answer(false), 0);
        if (item.retryFor > 0) {
            EXPECT_TRUE(machine.alerts.empty());
            EXPECT_EQ(selfTest.answer(false), item.retryFor);
        }
        ASSERT_EQ(machine.alerts.size(), 1u) << int(item.before);
        EXPECT_EQ(machine.alerts[0].title, "Het geluid van je computer wordt niet opgenomen");
        EXPECT_EQ(machine.alerts[0].buttons[1], "Ga door met alleen microfoon");
        EXPECT_TRUE(selfTest.pending.empty());
    }
    // No answer (no test could run) ends it quietly; heard ends the rechecks for this recording.
    Machine machine;
    ScriptedSelfTest selfTest;
    CaptureWarnings warnings(machine.environment(), selfTest);
    warnings.recordingStarted(State::allowed);
    selfTest.answer(true);
    // The largest time point stands for no recheck at all, as the clock never reaches it.
    EXPECT_EQ(warnings.systemAudioRecheckAt(), Clock::time_point::max());
}

TEST(CaptureWarnings, RechecksOnlyWhileSomethingPlaysAndTheChannelStaysSilent) {
    Machine machine;
    ScriptedSelfTest selfTest;
    CaptureWarnings warnings(machine.environment(), selfTest);
    warnings.recordingStarted(State::allowed);
    // With no answer the rechecks stay possible, unlike after a heard sound, which would end them
    // and leave nothing to test below.
    selfTest.answer(std::nullopt);
    // Before 15 s: no recheck.
    machine.now += std::chrono::seconds(14);
    warnings.tick(14, sounding);
    selfTest.plays = false;
    // The clock is now 74 seconds past the start, well beyond the first 15, so only the lack of
    // playing sound holds the recheck back.
    machine.now += std::chrono::seconds(60);
    warnings.tick(74, {0.2f, 0});
    EXPECT_EQ(warnings.systemAudioRechecks(), 0) << "nothing plays: however quiet the channel, no recheck";
    selfTest.plays = true;
    // Even a peak this small counts as sound on this channel, though it is a tenth of the level
    // that the microphone needs.
    warnings.tick(75, {0.2f, 0.000001f});
    EXPECT_EQ(warnings.systemAudioRechecks(), 0) << "the channel carried sound";
    warnings.tick(76, {0.2f, 0});
    EXPECT_EQ(warnings.systemAudioRechecks(), 1);
    // The next one waits a minute.
    machine.now += std::chrono::seconds(59);
    warnings.tick(135, {0.2f, 0});
    EXPECT_EQ(warnings.systemAudioRechecks(), 1);
    // Exactly 60 seconds after the previous recheck is enough; at 59 the count stayed at 1.
    machine.now += std::chrono::seconds(1);
    warnings.tick(136, {0.2f, 0});
    EXPECT_EQ(warnings.systemAudioRechecks(), 2);
}

TEST(CaptureWarnings, ALateAnswerAfterTheRecordingStoppedShowsAndChangesNothing) {
    Machine machine;
    ScriptedSelfTest selfTest;
    CaptureWarnings warnings(machine.environment(), selfTest);
    // Denied is the state in which a first unheard test warns immediately, so a late answer that
    // was still listened to would show up as an alert.
    warnings.recordingStarted(State::denied);
    warnings.recordingStopped();
    selfTest.answer(false);
    EXPECT_TRUE(machine.alerts.empty());
    EXPECT_FALSE(warnings.systemAudioWarningShown());
    // Nor does it reach a recording started after it.
    warnings.recordingStarted(State::allowed);
    ASSERT_EQ(selfTest.pending.size(), 1u);
    warnings.recordingStopped();
    warnings.recordingStarted(State::allowed);
    selfTest.answer(true);  // the stopped recording's answer; the running one's is still pending
    // Had the late answer been taken for the running recording, hearing sound would have set this
    // to the maximum.
    EXPECT_NE(warnings.systemAudioRecheckAt(), Clock::time_point::max());
}

TEST(LaunchPermissionCheck, TheAlertNamesWhatIsMissingMicrophoneFirst) {
    // True means that the permission is missing, so two false values give no alert.
    const struct {
        bool microphone, systemAudio;
        const char* lines;  // none: no alert
    } cases[] = {
        {false, false, nullptr},
        {true, false, "Microfoon: Tovik hoort jou niet bij opnemen en dicteren."},
        {false, true, "Geluid van je computer: de andere kant van een gesprek komt niet in je opnames."},
        {true, true,
         "Microfoon: Tovik hoort jou niet bij opnemen en dicteren.\nGeluid van je computer: de andere kant van een "
         "gesprek komt niet in je opnames."},
    };
    for (const auto& item : cases) {
        const auto alert = launchPermissionAlert(item.microphone, item.systemAudio);
        ASSERT_EQ(alert.has_value(), item.lines != nullptr);
        if (!alert) continue;
        EXPECT_EQ(alert->title, "Tovik mist toestemming");
        // Only the opening lines and the blank line after them are fixed here; the text that
        // follows may change freely.
        EXPECT_TRUE(alert->text.starts_with(std::string(item.lines) + "\n\n")) << alert->text;
        EXPECT_EQ(alert->buttons, (std::vector<std::string>{"Open instellingen…", "Later"}));
        EXPECT_TRUE(alert->offersSuppression);
    }
}

TEST(RestartWait, TheNewInstanceWaitsForTheOldOneToEnd) {
    // A process id counts only if the whole argument is a usable number: "12x" is refused rather
    // than read as 12, and so are 1 and negative values.
    const struct {
        std::vector<std::string> arguments;
        std::optional<int64_t> pid;
    } cases[] = {
        {{"tovik"}, std::nullopt},
        {{"tovik", "--restart-after", "1234"}, 1234},
        {{"tovik", "--restart-after"}, std::nullopt},
        {{"tovik", "--restart-after", "12x"}, std::nullopt},
        {{"tovik", "--restart-after", "1"}, std::nullopt},
        {{"tovik", "--restart-after", "-5"}, std::nullopt},
    };
    for (const auto& item : cases) {
        EXPECT_EQ(restartAfterArgument(item.arguments), item.pid) << item.arguments.size();
    }
    // A child that ends after a while, and is reaped only after the wait saw it end: an ended
    // process that its parent has not reaped yet holds nothing and counts as ended.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    // The child closes its own copy of the writing end, or its read would never see the end of the
    // pipe. It leaves through _exit so that the test program's exit handlers and buffered output
    // don't run a second time.
    if (child == 0) {
        ::close(pipe[1]);
        char byte;
        (void)::read(pipe[0], &byte, 1);
        ::_exit(0);
    }
    ::close(pipe[0]);
    // The parent still holds the writing end, so the child is blocked in read and the wait has to
    // run out its 200 milliseconds.
    EXPECT_FALSE(waitForProcessExit(child, std::chrono::milliseconds(200)));
    ::close(pipe[1]);
    // Closing the last writing end makes the child's read return, and it exits. It remains a
    // zombie until the waitpid below, so reaping it earlier would skip the very case this checks.
    EXPECT_TRUE(waitForProcessExit(child, std::chrono::seconds(10)));
    ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace tovik
