// The program's transcription queue over the process's transcriber and the test recogniser: a
// job's status lines reach Activity and its transcript is announced; a failed job's alert reaches
// the shell's alert presenter.
#include "app/presentation/Activity.h"
#include "app/program/BusyFolders.h"
#include "app/program/TranscriptionAdapter.h"
#include "tests/app/shell/ShellTestSupport.h"
#include "tests/app/transcription/TranscriberFixtures.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>

namespace tovik {
namespace {

namespace fs = std::filesystem;

// Runs the main thread's events, where the queue's worker posts its outcome, until the check
// passes; false after a minute, so that a queue that never answers fails instead of hanging.
bool runEventsUntil(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || std::chrono::steady_clock::now() > deadline) loop.quit();
    });
    check.start(20);
    if (!done()) loop.exec();
    return done();
}

class TranscriptionAdapterTest : public testing::Test {
protected:
    // The process's transcriber reads where its models are once, before the first queue.
    static void SetUpTestSuite() {
        test::offscreenApplication();
        static test::TempDir models;
        ::setenv("TOVIK_MODELS_DIR", test::makeModelsFolder(models / "models").c_str(), 1);
    }

    test::TempDir library;
    std::vector<Alert> alerts;
    std::vector<QString> announced;
    TranscriptionAdapter transcription{[this](const Alert& alert) {
                                          alerts.push_back(alert);
                                          return 0;
                                      },
                                      [this] { return library.path(); }};

    void SetUp() override {
        QObject::connect(&transcription, &TranscriptionAdapter::transcriptReady,
                         [this](const QString& json) { announced.push_back(json); });
    }
};

TEST_F(TranscriptionAdapterTest, AJobsStatusReachesActivityAndItsTranscriptIsAnnounced) {
    const fs::path audio = library / "Interview.wav";
    test::writeRecording(audio, {test::renderTones({{0.5, 0.9, 400}, {0.9, 1.3, 600}, {1.3, 2.5, 800}}, 4),
                                 test::renderTones({{2.8, 3.5, 2200}}, 4)});
    transcription.enqueue({audio, std::nullopt, true, true});
    const auto& activity = Activity::shared();
    EXPECT_EQ(activity.transcribing(), audio);
    EXPECT_EQ(activity.transcriptionStatus(), "Transcriberen…");

    ASSERT_TRUE(runEventsUntil([&] { return !announced.empty(); }));
    EXPECT_EQ(announced, std::vector<QString>{QString::fromStdString((library / "Interview.json").string())});
    EXPECT_TRUE(fs::exists(library / "Interview.json"));
    ASSERT_TRUE(transcription.queue().done());
    EXPECT_EQ(transcription.queue().done()->first, "Transcript klaar: Interview")
        << "a file directly in the library root the host names is titled by its own name";
    EXPECT_FALSE(activity.transcribing());
    EXPECT_EQ(activity.transcriptionStatus(), "");
    EXPECT_TRUE(alerts.empty());
}

TEST_F(TranscriptionAdapterTest, AFailedJobsAlertReachesThePresenter) {
    const fs::path audio = library / "notes.wav";
    test::writeFile(audio, "not audio");
    transcription.enqueue({audio, std::nullopt, false, false});

    ASSERT_TRUE(runEventsUntil([&] { return !alerts.empty(); }));
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Transcriberen mislukt");
    EXPECT_EQ(alerts[0].text.rfind("notes.wav: ", 0), 0u) << alerts[0].text;
    EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_TRUE(announced.empty());
    EXPECT_FALSE(Activity::shared().transcribing());
}

TEST_F(TranscriptionAdapterTest, TheFoldersOfTheRunningAndTheQueuedJobsAreBusyUntilTheyEnd) {
    const fs::path running = library / "Running" / "notes.wav";
    const fs::path waiting = library / "Waiting" / "notes.wav";
    test::writeFileInNewFolders(running, "not audio");
    test::writeFileInNewFolders(waiting, "not audio");
    transcription.enqueue({running, std::nullopt, false, false});
    transcription.enqueue({waiting, std::nullopt, false, false});
    const auto busy = [&](const fs::path& folder) { return isBusyFolder(folder, transcription.queue(), nullptr); };
    EXPECT_TRUE(busy(library / "Running"));
    EXPECT_TRUE(busy(library / "x" / ".." / "Waiting")) << "compared as standardised paths";
    EXPECT_FALSE(busy(library / "Other"));
    EXPECT_FALSE(busy(library.path()));

    ASSERT_TRUE(runEventsUntil([&] { return alerts.size() == 2; }));
    ASSERT_TRUE(runEventsUntil([&] { return !transcription.queue().transcribing(); }));
    EXPECT_FALSE(busy(library / "Running"));
    EXPECT_FALSE(busy(library / "Waiting"));
}

}  // namespace
}  // namespace tovik
