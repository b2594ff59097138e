// Quitting while the real recording runs: the shell's adapter over the recording controller on a
// private sound server, not a stand-in.
#include "app/capture/Recorder.h"
#include "app/files/MarkersQueue.h"
#include "app/files/RecordingSidecar.h"
#include "app/files/RecordingsFolder.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/shell/RecordingAdapter.h"
#include "app/shell/TovikApp.h"
#include "tests/app/capture/PulseRig.h"
#include "tests/app/shell/ShellTestSupport.h"

#include <QTimer>

#include <gtest/gtest.h>

namespace tovik {
namespace {

namespace fs = std::filesystem;

// The queue as the shell sees it, at the next launch: what it was asked to transcribe.
struct Requests : ShellTranscription {
    void transcribe(const fs::path& audio) override { asked.push_back(audio); }
    std::optional<std::pair<std::string, fs::path>> takeDone() override { return std::nullopt; }
    void setChangeHandler(std::function<void()>) override {}
    std::vector<fs::path> asked;
};

struct Jobs : TranscriptionJobSink {
    void enqueue(const TranscriptionJobRequest& job) override { queued.push_back(job); }
    std::vector<TranscriptionJobRequest> queued;
};

TEST(QuitWhileRecording, StopRecordingAndTovikEndsOnlyOnceTheRecordingIsFinishedAndQueued) {
    test::offscreenApplication();
    test::PulseRig rig;
    test::TempDir home;
    test::ScopedEnvironment data("XDG_DATA_HOME", (home / "data").string());
    Preferences preferences(home / "shared.json");
    setOutputFolder(home / "Recordings", preferences);
    preferences.setBool(PreferenceKey::recordingNoticeShown, true);

    std::vector<std::string> asked;
    const AlertPresenter answerFirst = [&](const Alert& alert) {
        asked.push_back(alert.title);
        return 0;  // "Stop opname en Tovik"
    };
    AlertPrompts prompts(answerFirst);
    Jobs jobs;
    MarkersQueue markers;
    auto recording = std::make_shared<RecordingAdapter>(preferences, nullptr, prompts, jobs, markers);
    ShellServices services;
    services.recording = recording;
    services.alert = answerFirst;
    TovikApp tovik(std::move(services));

    ASSERT_TRUE(recording->controller().startRecording());
    const fs::path capture = *recording->captureFile();
    const fs::path folder = capture.parent_path();
    while (recording->controller().recorder()->writer()->frames() < 24'000) QCoreApplication::processEvents();

    EXPECT_EQ(tovik.termination().shouldTerminate(), Termination::Reply::later);
    EXPECT_EQ(asked, std::vector<std::string>{"Tovik neemt op"});
    // The wait to end must see the conversion that the stop has just begun.
    EXPECT_EQ(tovik.termination().finishing(), 1);
    EXPECT_EQ(recording->controller().finishing(), 1);

    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    deadline.start(60'000);
    EXPECT_EQ(QCoreApplication::exec(), 0);

    // Once the application has ended, the recording is finished and its transcript queued.
    EXPECT_FALSE(fs::exists(capture));
    const fs::path audio = folder / (folder.filename().string() + ".m4a");
    EXPECT_TRUE(fs::exists(audio));
    EXPECT_FALSE(RecordingMeta::read(folder).recording.has_value());
    ASSERT_EQ(jobs.queued.size(), 1u);
    EXPECT_EQ(jobs.queued[0].audio, audio);
    EXPECT_EQ(recording->lastRecording(), audio);

    // The queue ended with the program before it ran the job: the next launch asks for it, once.
    EXPECT_TRUE(sidecarTranscriptionDue(folder));
    setOutputFolder(home / "Recordings", sharedDefaults());
    auto requests = std::make_shared<Requests>();
    ShellServices next;
    next.transcription = requests;
    TovikApp relaunched(std::move(next));
    bool launched = false;
    QObject::connect(&relaunched.launchTask(), &LaunchTask::finished, [&] { launched = true; });
    relaunched.launchTask().run();
    ASSERT_TRUE(test::processEventsUntil([&] { return launched && !requests->asked.empty(); }));
    EXPECT_EQ(requests->asked, std::vector<fs::path>{audio});
    // Once its transcript is there, nothing is due any more.
    test::writeFileInNewFolders(folder / (folder.filename().string() + ".json"), "{}");
    EXPECT_TRUE(dueTranscriptions({home / "Recordings"}).empty());
    EXPECT_FALSE(sidecarTranscriptionDue(folder));
}

}  // namespace
}  // namespace tovik
