// The dictation controller with the real capture on a private sound server (tools/rig/pulse-rig),
// offscreen; the recogniser answers fixed text and the delivery is recorded, as pasting has tests
// of its own on a real X server.
#include "app/capture/DictationCapture.h"
#include "app/shell/CaptureChecks.h"
#include "app/shell/DeviceMenus.h"
#include "app/shell/Dictation.h"
#include "app/shell/ShellContext.h"
#include "app/preferences/AppLanguage.h"
#include "speech/runtime/platform/PlatformSupport.h"
#include "tests/app/capture/PulseRig.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <chrono>
#include <future>
#include <memory>

namespace tovik {
namespace {

using namespace std::chrono_literals;

// Runs a Dictation from start to finish or cancel on audio taken from the sound rig, with
// callbacks in place of alerts, beeps, recognition and delivery. Each test sets the fixture's
// fields, replaces a service where it needs to, and only then calls make(); afterwards it reads
// what the callbacks recorded. Recognition, delivery and the microphone's answer arrive while Qt
// events are processed, so tests wait with waitFor() and not by sleeping. Time as the controller
// asks for it comes from the fixture's clock, which moves only when a test adds to it; the audio
// runs in real time.
QApplication& application() {
    static int argc = 1;
    static char name[] = "tovik_dictation_tests";
    // QApplication keeps referring to argc and argv for as long as it lives, hence the static
    // storage.
    static char* argv[] = {name, nullptr};
    // The comma expression sets the platform before the constructor reads it. The static
    // initialiser runs once, so further calls return the same application.
    static QApplication* app = (qputenv("QT_QPA_PLATFORM", "offscreen"), new QApplication(argc, argv));
    return *app;
}

// What the fake recogniser throws when recognitionFails is set; its text has to come back
// unchanged as the text of the failure alert.
class RecognitionFailure : public MessageError {
public:
    const std::string& message() const override { return text; }
    std::string text = "Het model laadt niet.";
};

class DictationTest : public testing::Test {
protected:
    void SetUp() override {
        application();
        // Answers 0 at once, so no dialog holds up a test.
        services.alert = [this](const Alert& alert) {
            alerts.push_back(alert);
            return 0;
        };
        services.beep = [this] { ++beeps; };
        services.pausePlayer = [this] { ++pauses; };
        services.transcribe = [this](std::vector<float> samples, double rate) -> std::string {
            // Recorded before the possible throw, so a failed recognition also leaves its mark.
            // 24,000 samples at 48,000 a second give 0.5 seconds.
            heardSeconds = static_cast<double>(samples.size()) / rate;
            heardRate = rate;
            if (recognitionFails) throw RecognitionFailure();
            return recognised;
        };
        // Calls done before returning, so the outcome is reported in the same call that records
        // the text. A test can therefore check lastOutcome() as soon as it sees a delivery.
        services.deliver = [this](const QString& text, bool paste, std::function<void(const PasteResult&)> done) {
            delivered.push_back({text.toStdString(), paste});
            done({outcome, 0});
        };
        services.frontApplication = [] { return std::string("Test"); };
        services.now = [this] { return clock; };
    }

    // The hooks are attached before any start, so stopKeys holds the whole sequence from the first
    // change on. They point into the fixture, which outlives the controllers the tests keep as
    // locals.
    std::unique_ptr<Dictation> make() {
        auto dictation = std::make_unique<Dictation>(services);
        dictation->stopKeys = [this](bool on) { stopKeys.push_back(on); };
        dictation->onPasteHint = [this] { ++hints; };
        return dictation;
    }

    // Processes Qt events in short rounds until the condition holds or 20 seconds have gone by.
    // The condition is asked once more for the result, so it must have no side effects and must
    // stay true once met.
    template <typename Condition>
    static bool waitFor(Condition done) {
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < giveUp) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        return done();
    }

    // Starts a dictation and waits until it listens and has taken `seconds` of audio.
    void listenFor(Dictation& dictation, double seconds) {
        dictation.start();
        ASSERT_TRUE(waitFor([&] { return dictation.isListening(); }));
        // capture() is used only after isListening() has been seen true.
        ASSERT_TRUE(waitFor([&] { return dictation.capture()->capturedSeconds() > seconds; }));
    }

    // Plays into the feed and waits until the microphone end sounds. Without it a dictation hears
    // silence and ends in the "Niets gehoord" alert instead of a delivery.
    void toneInMicrophone() {
        rig.playTone("micfeed", 440, 60);
        rig.waitUntilSounding("mic");
    }

    // Declared first, so it is destroyed last among these members.
    test::PulseRig rig;
    Dictation::Services services;
    Dictation::Clock::time_point clock{};
    std::vector<Alert> alerts;
    // The text with its trailing space, and whether it was to be pasted.
    std::vector<std::pair<std::string, bool>> delivered;
    // One entry for each change: true when Return and Escape are taken, false when they are given
    // back.
    std::vector<bool> stopKeys;
    std::string recognised = "hallo wereld";
    bool recognitionFails = false;
    PasteOutcome outcome = PasteOutcome::pasted;
    // Both stay 0 until the recogniser is called, which is how a test can tell that it was not.
    double heardSeconds = 0, heardRate = 0;
    int beeps = 0, pauses = 0, hints = 0;
};

TEST_F(DictationTest, MissingModelsRefuseTheStartWithTheirMessageAndLeaveThePlayerAlone) {
    services.missingModels = [] { return std::optional<std::string>("De spraakmodellen ontbreken."); };
    auto dictation = make();
    dictation->start();
    // No events are processed in between: the refusal comes from start() itself, before the player
    // is paused.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Dicteren niet gestart");
    EXPECT_EQ(alerts[0].text, "De spraakmodellen ontbreken.");
    EXPECT_FALSE(dictation->isCapturing());
    EXPECT_EQ(pauses, 0);
}

TEST_F(DictationTest, RecognisedTextGetsOneSpaceUnlessItEndsInWhiteSpace) {
    toneInMicrophone();
    // A line break counts as white space too, so "regel\n" gets no space after it.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"hallo wereld", "hallo wereld "}, {"al spatie ", "al spatie "}, {"regel\n", "regel\n"}};
    for (const auto& [text, expected] : cases) {
        recognised = text;
        delivered.clear();
        stopKeys.clear();
        auto dictation = make();
        listenFor(*dictation, 0.5);
        dictation->finish("Return");
        EXPECT_TRUE(dictation->isBusy());
        ASSERT_TRUE(waitFor([&] { return !delivered.empty(); })) << text;
        EXPECT_EQ(delivered[0], std::make_pair(expected, true));
        EXPECT_EQ(heardRate, 48'000);
        EXPECT_GT(heardSeconds, 0.5);
        EXPECT_EQ(stopKeys, (std::vector<bool>{true, false}));
        EXPECT_EQ(dictation->lastOutcome(), PasteOutcome::pasted);
        EXPECT_FALSE(dictation->isBusy());
    }
    // Not reset between the rounds: one pause for each of the three dictations.
    EXPECT_EQ(pauses, 3);
    EXPECT_EQ(hints, 0);
}

TEST_F(DictationTest, SilentMicrophoneShowsNothingHeardNamingTheSource) {
    auto dictation = make();
    listenFor(*dictation, 0.5);
    dictation->finish("Return");
    // The alert comes within finish(), without a round of events.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Niets gehoord");
    EXPECT_NE(alerts[0].text.find("“Microphone”"), std::string::npos) << alerts[0].text;
    EXPECT_TRUE(delivered.empty());
    EXPECT_FALSE(dictation->isBusy());
}

TEST_F(DictationTest, TimeLimitFinishesWithoutPasting) {
    toneInMicrophone();
    // Runs out in real time, as the fixture's clock stands still here.
    services.limit = 600ms;
    outcome = PasteOutcome::clipboardOnly;
    auto dictation = make();
    dictation->start();
    ASSERT_TRUE(waitFor([&] { return !delivered.empty(); }));
    // False: a dictation ended by the limit asks for no paste.
    EXPECT_EQ(delivered[0], std::make_pair(std::string("hallo wereld "), false));
    EXPECT_EQ(hints, 0);
}

TEST_F(DictationTest, EscapeThrowsTheAudioAwayAndDropsTheStopKeys) {
    toneInMicrophone();
    auto dictation = make();
    listenFor(*dictation, 0.5);
    dictation->cancel();
    EXPECT_FALSE(dictation->isCapturing());
    EXPECT_EQ(stopKeys, (std::vector<bool>{true, false}));
    // Gives anything still queued the chance to arrive before checking that nothing was
    // recognised.
    QCoreApplication::processEvents();
    EXPECT_EQ(heardRate, 0);
    EXPECT_TRUE(delivered.empty());
}

TEST_F(DictationTest, OutcomesThatLeaveTheTextOnTheClipboardShowTheHint) {
    toneInMicrophone();
    for (PasteOutcome kind : {PasteOutcome::notAllowed, PasteOutcome::secureInput}) {
        outcome = kind;
        hints = 0;
        auto dictation = make();
        listenFor(*dictation, 0.5);
        dictation->finish("Return");
        ASSERT_TRUE(waitFor([&] { return dictation->lastOutcome() == kind; }));
        EXPECT_EQ(hints, 1);
        EXPECT_TRUE(dictation->pasteHintShowing());
        // Just past the hint's three seconds, without waiting for them.
        clock += 3001ms;
        EXPECT_FALSE(dictation->pasteHintShowing());
    }
}

TEST_F(DictationTest, RecognitionFailureAndEmptyText) {
    toneInMicrophone();
    recognitionFails = true;
    auto dictation = make();
    listenFor(*dictation, 0.5);
    dictation->finish("Return");
    ASSERT_TRUE(waitFor([&] { return !alerts.empty(); }));
    EXPECT_EQ(alerts[0].title, "Dicteren mislukt");
    EXPECT_EQ(alerts[0].text, "Het model laadt niet.");

    recognitionFails = false;
    recognised = "";
    // The same controller again: a failed recognition must not keep it from starting anew.
    listenFor(*dictation, 0.5);
    dictation->finish("Return");
    ASSERT_TRUE(waitFor([&] { return beeps == 1; }));
    EXPECT_TRUE(delivered.empty());
}

TEST_F(DictationTest, StartWhileRecognisingIsRefusedWithABeep) {
    toneInMicrophone();
    auto dictation = make();
    listenFor(*dictation, 0.5);
    dictation->finish("Return");
    ASSERT_TRUE(dictation->isBusy());
    // No events were processed since finish(), so the first dictation is still being recognised.
    // Its text must still be delivered after the refusal.
    dictation->start();
    EXPECT_EQ(beeps, 1);
    EXPECT_FALSE(dictation->isCapturing());
    ASSERT_TRUE(waitFor([&] { return !delivered.empty(); }));
}

TEST_F(DictationTest, TooLittleAudioBeepsOnlyAfterListeningForMoreThanASecond) {
    toneInMicrophone();
    for (const auto& [listened, expectedBeeps] : std::vector<std::pair<std::chrono::milliseconds, int>>{
             {500ms, 0}, {1500ms, 1}}) {
        beeps = 0;
        auto dictation = make();
        dictation->start();
        ASSERT_TRUE(waitFor([&] { return dictation->isListening(); }));
        // Moves only the clock: the controller believes it listened for 1.5 seconds while hardly
        // any audio came in. At 0.5 seconds the same shortage stays silent, as after a key touched
        // by accident.
        clock += listened;
        dictation->finish("Return");
        EXPECT_EQ(beeps, expectedBeeps) << listened.count();
        EXPECT_FALSE(dictation->isBusy());
    }
    EXPECT_TRUE(delivered.empty());
}

TEST_F(DictationTest, FinishWhileTheMicrophoneQuestionIsOpenEndsItAndNothingStartsLater) {
    std::promise<bool> answer;
    // Shared, because the callback is kept in a std::function, which needs a copyable capture; a
    // plain future can only be moved.
    std::shared_future<bool> answered = answer.get_future().share();
    services.microphoneAllowed = [answered] { return answered.get(); };
    auto dictation = make();
    dictation->start();
    EXPECT_TRUE(dictation->isCapturing());
    dictation->finish("dictate key");
    EXPECT_FALSE(dictation->isCapturing());
    // The late yes must change nothing. Once startsPending() is back at 0 it has been dealt with,
    // and only then do the checks below mean something.
    answer.set_value(true);
    ASSERT_TRUE(waitFor([&] { return dictation->startsPending() == 0; }));
    EXPECT_FALSE(dictation->isCapturing());
    EXPECT_FALSE(dictation->isListening());
    EXPECT_TRUE(stopKeys.empty());
    EXPECT_TRUE(alerts.empty());
}

TEST_F(DictationTest, DeniedMicrophoneShowsTheMessage) {
    services.microphoneAllowed = [] { return false; };
    auto dictation = make();
    dictation->start();
    ASSERT_TRUE(waitFor([&] { return !alerts.empty(); }));
    EXPECT_EQ(alerts[0].title, "Dicteren niet gestart");
    EXPECT_FALSE(dictation->isCapturing());
    // Unlike with missing models, the player has already been paused when the refusal comes.
    EXPECT_EQ(pauses, 1);
}

// The launch's alert would take the keyboard from the window the dictated text is meant for: it
// waits until the dictation has ended and its text is delivered.
TEST_F(DictationTest, TheLaunchAlertWaitsUntilTheDictationHasEndedAndItsTextIsDelivered) {
    toneInMicrophone();
    ShellServices shell;
    std::vector<std::string> shown;
    size_t deliveredWhenShown = 0;
    shell.alert = [&](const Alert& alert) {
        shown.push_back(alert.title);
        // Notes how many texts had been delivered at the moment of the alert: 1 proves the order,
        // 0 would mean the alert came first.
        deliveredWhenShown = delivered.size();
        return -1;
    };
    shell.microphoneUsable = [] { return false; };
    ShellContext context(std::move(shell));
    DeviceMenus menus(sharedDefaults(), [](DeviceMenus::Refused) {}, [] {});
    auto dictation = make();
    // Declared after the context, menus and dictation it is given, so it is destroyed before them.
    CaptureChecks checks(context, menus, *dictation);

    listenFor(*dictation, 0.5);
    checks.showLaunchPermissionAlert(false);
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(checks.launchAlertWaiting());
    dictation->finish("Return");
    ASSERT_TRUE(waitFor([&] { return !shown.empty(); }));
    EXPECT_EQ(shown.size(), 1u);
    EXPECT_EQ(deliveredWhenShown, 1u) << "the text was delivered first";
    EXPECT_FALSE(checks.launchAlertWaiting());

    // Without a dictation it shows at once.
    checks.showLaunchPermissionAlert(false);
    EXPECT_EQ(shown.size(), 2u);
}

}  // namespace
}  // namespace tovik
