// Choosing another microphone in the tray while a recording runs: the recording moves to it
// without a gap beyond the switch itself, and a microphone the recording cannot use is put back
// in the menu and the preference with an alert that says why (tools/rig/pulse-rig).
#include "app/capture/PulseConnection.h"
#include "app/capture/Recorder.h"
#include "app/files/MarkersQueue.h"
#include "app/files/RecordingsFolder.h"
#include "app/preferences/AppLanguage.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/shell/DeviceMenus.h"
#include "app/shell/RecordingAdapter.h"
#include "tests/app/capture/CaptureTestSupport.h"
#include "tests/app/capture/PulseRig.h"
#include "tests/app/shell/ShellTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tovik {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr double captureRate = 48'000;

struct NoJobs : TranscriptionJobSink {
    void enqueue(const TranscriptionJobRequest&) override {}
};

// As many idle record streams on a source as the server allows: the next one is refused.
class SourceFilledUp {
public:
    explicit SourceFilledUp(const std::string& source) : connection_("filler") {
        PulseConnection::Lock lock(connection_);
        const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, 48000, 1};
        for (int i = 0; i < 300; ++i) {
            pa_stream* stream = pa_stream_new(connection_.context(), "filler", &format, nullptr);
            pa_stream_set_state_callback(stream, [](pa_stream*, void* c) { static_cast<PulseConnection*>(c)->signal(); },
                                         &connection_);
            pa_stream_connect_record(stream, source.c_str(), nullptr, PA_STREAM_START_CORKED);
            while (pa_stream_get_state(stream) == PA_STREAM_CREATING) connection_.wait();
            const bool ready = pa_stream_get_state(stream) == PA_STREAM_READY;
            streams_.push_back(stream);
            if (!ready) break;
        }
        refused_ = pa_stream_get_state(streams_.back()) != PA_STREAM_READY;
    }
    ~SourceFilledUp() {
        PulseConnection::Lock lock(connection_);
        for (pa_stream* stream : streams_) {
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
    }
    bool refusesMore() const { return refused_; }

private:
    PulseConnection connection_;
    std::vector<pa_stream*> streams_;
    bool refused_ = false;
};

double channelPower(const std::vector<float>& interleaved, int channel, double frequency, double from, double to) {
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / captureRate);
    double previous = 0, beforePrevious = 0;
    const auto frames = static_cast<int64_t>(interleaved.size() / 2);
    for (int64_t i = std::max<int64_t>(0, int64_t(from * captureRate)); i < std::min(frames, int64_t(to * captureRate)); ++i) {
        const double s = interleaved[size_t(2 * i + channel)] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = s;
    }
    return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
}

void runEventsFor(std::chrono::milliseconds duration) {
    for (const auto end = Clock::now() + duration; Clock::now() < end;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST(MicrophoneSwitch, ChoiceWhileRecordingMovesTheRecordingAndARefusedOneIsPutBackWithWhy) {
    test::offscreenApplication();
    test::PulseRig rig;
    test::TempDir home;
    rig.addMicrophone("mic2", "Headset");
    rig.addMicrophone("mic3", "Desk");
    rig.playTone("micfeed", 440, 30);
    rig.playTone("mic2.feed", 660, 30);
    rig.playTone("mic3.feed", 880, 30);
    rig.playTone("speakers", 1000, 30, 2);
    rig.waitUntilSounding("mic");
    rig.waitUntilSounding("mic2");
    rig.waitUntilSounding("speakers.monitor");
    SourceFilledUp full("mic3");
    ASSERT_TRUE(full.refusesMore());

    Preferences& preferences = sharedDefaults();
    setOutputFolder(home / "Recordings", preferences);
    preferences.setBool(PreferenceKey::recordingNoticeShown, true);
    preferences.remove(PreferenceKey::micUID);
    const AlertPresenter answerFirst = [](const Alert&) { return 0; };
    AlertPrompts prompts(answerFirst);
    NoJobs jobs;
    MarkersQueue markers;
    RecordingAdapter recording(preferences, nullptr, prompts, jobs, markers);
    DeviceMenus menus(preferences, [&](DeviceMenus::Refused refused) { recording.microphoneChanged(std::move(refused)); },
                      [] {});
    std::vector<Alert> alerts;
    QObject::connect(&menus, &DeviceMenus::alert, [&](const Alert& alert) { alerts.push_back(alert); });

    const auto called = Clock::now();
    ASSERT_TRUE(recording.controller().startRecording());
    const auto started = Clock::now();
    const Recorder& recorder = *recording.controller().recorder();
    const fs::path folder = recording.captureFile()->parent_path();
    runEventsFor(std::chrono::milliseconds(2000));
    const double chosenAt = recorder.elapsedSeconds();
    menus.chooseMicrophone("mic2");
    ASSERT_TRUE(test::processEventsUntil([&] { return recorder.micUID() == "mic2"; }));
    const double switchedAt = recorder.elapsedSeconds();
    runEventsFor(std::chrono::milliseconds(1500));

    // The full microphone: the recording stays on mic2, and the choice is undone, with why.
    menus.chooseMicrophone("mic3");
    ASSERT_TRUE(test::processEventsUntil([&] { return !alerts.empty(); }));
    EXPECT_EQ(alerts[0].title, "Microfoon niet gewisseld");
    EXPECT_NE(alerts[0].text.find("Desk"), std::string::npos) << alerts[0].text;
    EXPECT_EQ(recorder.micUID(), "mic2");
    EXPECT_EQ(rig.pactl("get-default-source"), "mic2\n");
    EXPECT_EQ(preferences.stringValue(PreferenceKey::micUID), std::nullopt);
    QMenu menu;
    menus.rebuildMicrophoneMenu(menu);
    for (QAction* action : menu.actions()) {
        if (action->text() == "Headset") {
            EXPECT_TRUE(action->isChecked());
        }
        if (action->text() == "Desk") {
            EXPECT_FALSE(action->isChecked());
        }
    }
    runEventsFor(std::chrono::milliseconds(1500));
    ASSERT_NE(recording.controller().recorder(), nullptr) << "the recording went on";
    EXPECT_EQ(alerts.size(), 1u);

    const auto stopping = Clock::now();
    recording.controller().stopRecording();
    const auto stopped = Clock::now();
    const fs::path audio = folder / (folder.filename().string() + ".m4a");
    ASSERT_TRUE(test::processEventsUntil([&] { return fs::exists(audio) && recording.controller().finishing() == 0; }));

    const std::vector<float> samples = test::decodeWithFFmpeg(audio);
    const double seconds = double(samples.size() / 2) / captureRate;
    // The first microphone until the choice, the second from its switch to the end.
    EXPECT_GT(channelPower(samples, 0, 440, 0.5, chosenAt), 1e3 * channelPower(samples, 0, 660, 0.5, chosenAt));
    EXPECT_GT(channelPower(samples, 0, 660, switchedAt + 0.1, seconds - 0.2), 1e3 * channelPower(samples, 0, 440, switchedAt + 0.1, seconds - 0.2));
    EXPECT_LT(channelPower(samples, 0, 880, 0, seconds), 1e-3 * channelPower(samples, 0, 660, 0, seconds));
    // The length is the time it ran, within one capture buffer (20 ms) and the encoder's frame.
    const double inner = std::chrono::duration<double>(stopping - started).count();
    const double outer = std::chrono::duration<double>(stopped - called).count();
    EXPECT_GE(seconds, inner - 0.02);
    EXPECT_LE(seconds, outer + 0.02 + 1024 / captureRate);
    std::printf("recording %.3f s for %.3f to %.3f s of wall time; switch at %.3f s, asked at %.3f s\n", seconds,
                inner, outer, switchedAt, chosenAt);
}

}  // namespace
}  // namespace tovik
