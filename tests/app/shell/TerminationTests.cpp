#include "app/files/RecordingSidecar.h"
#include "app/shell/TovikApp.h"
#include "tests/app/capture/CaptureTestSupport.h"
#include "tests/app/shell/ShellTestSupport.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace tovik {
namespace {

namespace fs = std::filesystem;

// A recording that runs until it is stopped; its finalisation ends when the test says so.
class RunningRecording final : public ShellRecording {
public:
    explicit RunningRecording(fs::path capture) : capture_(std::move(capture)) {}
    bool isRecording() const override { return running_; }
    std::optional<fs::path> captureFile() const override {
        return running_ ? std::optional<fs::path>(capture_) : std::nullopt;
    }
    void stopRecording(std::function<void()> finished) override {
        running_ = false;
        finishFinalisation = std::move(finished);
    }
    std::optional<fs::path> stopForTermination() override {
        ++terminations;
        running_ = false;
        return std::nullopt;
    }
    bool offerRecovery(std::function<void(const PublishResult&)>) override { return false; }
    std::optional<fs::path> lastRecording() const override { return std::nullopt; }
    float level() const override { return running_ ? 0.5f : 0; }
    void toggleRecording() override { running_ = !running_; }

    std::function<void()> finishFinalisation;
    int terminations = 0;

private:
    fs::path capture_;
    bool running_ = true;
};

struct Answers {
    std::vector<int> given;
    std::vector<std::string> asked;
    AlertPresenter presenter() {
        return [this](const Alert& alert) {
            asked.push_back(alert.title);
            const int answer = given.empty() ? -1 : given.front();
            if (!given.empty()) {
                given.erase(given.begin());
            }
            return answer;
        };
    }
};

// Runs the event loop until the application ends it; answers its status, or -1 when it has not
// ended after ninety seconds (a deadline that only ends a test that hangs, as test::waitUntil's).
int runUntilExit() {
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    deadline.start(90000);
    return QCoreApplication::exec();
}

class Termination : public testing::Test {
protected:
    void SetUp() override {
        test::offscreenApplication();
        folder = dir / "Opname";
        fs::create_directories(folder);
        RecordingMeta meta;
        meta.created = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
        meta.recording = true;
        meta.write(folder);
        capture = folder / "Opname.caf";
        test::writeToneCapture(capture, 48000);
        recording = std::make_shared<RunningRecording>(capture);
    }

    std::unique_ptr<TovikApp> app() {
        ShellServices services;
        services.recording = recording;
        services.alert = answers.presenter();
        return std::make_unique<TovikApp>(std::move(services));
    }

    test::TempDir dir;
    fs::path folder, capture;
    std::shared_ptr<RunningRecording> recording;
    Answers answers;
};

TEST_F(Termination, QuitWhileRecordingCancelledKeepsRecording) {
    answers.given = {1};
    auto tovik = app();
    EXPECT_EQ(tovik->termination().shouldTerminate(), tovik::Termination::Reply::cancel);
    EXPECT_EQ(answers.asked, std::vector<std::string>{"Tovik neemt op"});
    EXPECT_TRUE(recording->isRecording());
    EXPECT_EQ(tovik->termination().finishing(), 0);
}

TEST_F(Termination, QuitWhileRecordingStopsThenEndsWhenTheFinalisationHasEnded) {
    answers.given = {0};
    auto tovik = app();
    QTimer::singleShot(0, [&] { tovik->termination().quit(); });
    // The finalisation ends only once the application has looked, found it running and gone on
    // waiting.
    bool finalisationEnded = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (tovik->termination().terminationDeferrals() == 0) return;
        watch.stop();
        EXPECT_EQ(tovik->termination().finishing(), 1);  // still waiting for the finalisation
        finalisationEnded = true;
        recording->finishFinalisation();
    });
    watch.start(10);
    EXPECT_EQ(runUntilExit(), 0);
    EXPECT_TRUE(finalisationEnded) << "the application ended before the finalisation";
    EXPECT_FALSE(recording->isRecording());
    EXPECT_EQ(tovik->termination().finishing(), 0);
    // The stopped recording is the finalisation's to convert; the last work leaves it alone.
    EXPECT_TRUE(fs::exists(capture));
}

TEST_F(Termination, QuitWithNothingRunningEndsAtOnce) {
    recording->toggleRecording();
    auto tovik = app();
    EXPECT_EQ(tovik->termination().shouldTerminate(), tovik::Termination::Reply::now);
    EXPECT_TRUE(answers.asked.empty());
    tovik->termination().beginFinishing();
    EXPECT_EQ(tovik->termination().shouldTerminate(), tovik::Termination::Reply::later);
    EXPECT_TRUE(answers.asked.empty());
    tovik->termination().endFinishing();
    EXPECT_EQ(runUntilExit(), 0);
}

// The recording's own termination path converts and completes the sidecar (the controller's
// tests); the shell hands it the last work once and touches the capture file itself never.
TEST_F(Termination, TheLastWorkIsTheRecordingsOwnAndRunsOnce) {
    auto tovik = app();
    tovik->termination().willTerminate();
    tovik->termination().willTerminate();
    EXPECT_EQ(recording->terminations, 1);
    EXPECT_FALSE(recording->isRecording());
    EXPECT_TRUE(fs::exists(capture));
    EXPECT_FALSE(fs::exists(folder / "Opname.m4a"));
    EXPECT_TRUE(answers.asked.empty());
}

}  // namespace
}  // namespace tovik
