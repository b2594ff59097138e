#include "app/capture/AudioDevices.h"
#include "app/capture/CaptureFile.h"
#include "app/capture/M4AConversion.h"
#include "app/capture/PulseConnection.h"
#include "app/capture/Recorder.h"
#include "app/capture/RecorderMessages.h"
#include "tests/app/capture/CaptureTestSupport.h"
#include "tests/app/capture/PulseRig.h"
#include "app/strings/StringTable.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cmath>
#include <numbers>
#include <sched.h>
#include <thread>

namespace tovik {
namespace {

using test::PulseRig;
using Clock = std::chrono::steady_clock;

constexpr double rate = 48'000;

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "tovik_recorder_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Lets the recorder's queued device events and timers run for a while.
void runEvents(std::chrono::milliseconds duration) {
    application();
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the recorder's queued device events and timers until `done` holds; false after ten seconds.
bool runEventsUntil(const std::function<bool()>& done) {
    application();
    for (const auto deadline = Clock::now() + std::chrono::seconds(10); !done() && Clock::now() < deadline;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return done();
}

struct Capture {
    std::vector<float> samples;  // interleaved: microphone, system audio
    int64_t frames() const { return static_cast<int64_t>(samples.size() / 2); }
};

Capture readCapture(const std::filesystem::path& file) {
    CaptureFileReader reader(file);
    EXPECT_EQ(reader.format().channels, 2);
    EXPECT_EQ(reader.format().sampleRate, rate);
    Capture capture;
    capture.samples.resize(static_cast<size_t>(reader.format().frames) * 2);
    int64_t done = 0;
    while (int64_t n = reader.read(capture.samples.data() + done * 2, reader.format().frames - done)) {
        done += n;
    }
    return capture;
}

// Power of one frequency in one channel between two frames (Goertzel).
double power(const Capture& capture, int channel, double frequency, int64_t from, int64_t to) {
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double previous = 0, beforePrevious = 0;
    for (int64_t i = std::max<int64_t>(from, 0); i < std::min(to, capture.frames()); ++i) {
        const double s = capture.samples[static_cast<size_t>(2 * i + channel)] + coefficient * previous - beforePrevious;
        beforePrevious = previous;
        previous = s;
    }
    return previous * previous + beforePrevious * beforePrevious - coefficient * previous * beforePrevious;
}

double decibels(double ratio) {
    return 10 * std::log10(std::max(ratio, 1e-30));
}

float peak(const Capture& capture, int channel, int64_t from, int64_t to) {
    float largest = 0;
    for (int64_t i = std::max<int64_t>(from, 0); i < std::min(to, capture.frames()); ++i) {
        largest = std::max(largest, std::fabs(capture.samples[static_cast<size_t>(2 * i + channel)]));
    }
    return largest;
}

class RecorderTest : public ::testing::Test {
protected:
    void SetUp() override { application(); }
    void TearDown() override { setStoredMicrophoneReader(nullptr); }

    // How long a recording ran by the wall clock: `inner` from the end of the start to the beginning
    // of the stop, `outer` from the beginning of the start to the end of the stop. A loaded machine
    // may spend long inside either call, so a recording's length lies between the two.
    struct Span {
        double inner = 0;
        double outer = 0;
    };

    // Records for `seconds`, running `during` at the given moments.
    Span record(Recorder& recorder, double seconds,
                const std::vector<std::pair<double, std::function<void()>>>& during = {}) {
        const auto called = Clock::now();
        recorder.start();
        const auto started = Clock::now();
        double at = 0;
        for (const auto& [when, action] : during) {
            runEvents(std::chrono::milliseconds(static_cast<int>((when - at) * 1000)));
            action();
            at = when;
        }
        runEvents(std::chrono::milliseconds(static_cast<int>((seconds - at) * 1000)));
        const auto stopping = Clock::now();
        recorder.stop();
        const auto stopped = Clock::now();
        return {std::chrono::duration<double>(stopping - started).count(),
                std::chrono::duration<double>(stopped - called).count()};
    }

    // The file holds the time the recording ran, less what the recorder counted as dropped when it
    // could not keep up.
    static void expectLengthOf(const Capture& capture, const Recorder& recorder, Span span, double tolerance) {
        const auto frames = static_cast<double>(capture.frames());
        EXPECT_GE(frames + static_cast<double>(recorder.stats().droppedFrames()), span.inner * rate * (1 - tolerance));
        EXPECT_LE(frames, span.outer * rate * (1 + tolerance));
    }

    // 440 Hz into the microphone and 1 kHz on the output, both really sounding before the start.
    void playBothTones() {
        rig.playTone("micfeed", 440, 20);
        rig.playTone("speakers", 1000, 20, 2);
        rig.waitUntilSounding("mic");
        rig.waitUntilSounding("speakers.monitor");
        runEvents(std::chrono::milliseconds(200));
    }

    // The file position of now, for marking the moment of a device change.
    // The recording's own clock, not what the writer has flushed so far, which lags behind on a
    // loaded machine.
    static int64_t position(const Recorder& recorder) {
        return static_cast<int64_t>(recorder.elapsedSeconds() * rate);
    }

    PulseRig rig;
    test::TempDir folder;
};

TEST_F(RecorderTest, MicrophoneOnChannelOneAndSystemAudioOnChannelTwo) {
    playBothTones();
    Recorder recorder(folder / "Talk" / "Talk.caf");
    const Span span = record(recorder, 5.0);

    // The length follows the time the recording ran, however late a loaded machine stopped it.
    Capture capture = readCapture(folder / "Talk" / "Talk.caf");
    expectLengthOf(capture, recorder, span, 0.02);
    const int64_t from = 24'000, to = capture.frames() - 24'000;
    EXPECT_LT(decibels(power(capture, 0, 1000, from, to) / power(capture, 0, 440, from, to)), -40);
    EXPECT_LT(decibels(power(capture, 1, 440, from, to) / power(capture, 1, 1000, from, to)), -40);
    EXPECT_GT(peak(capture, 0, from, to), 0.3f);
    EXPECT_GT(peak(capture, 1, from, to), 0.3f);
    EXPECT_GT(recorder.stats().microphonePeak(), 0.3f);
    EXPECT_GT(recorder.stats().systemPeak(), 0.3f);
    EXPECT_EQ(recorder.micUID(), "mic");
    EXPECT_EQ(recorder.systemAudioSource(), "speakers.monitor");
    EXPECT_EQ(recorder.bufferLayout(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(recorder.writer()->lastWriteError(), 0);
    EXPECT_EQ(recorder.rebuildCount(), 0);
}

// The system audio is the sum of the other programs' streams into the output, each joined when it
// starts and let go when it ends: a tone that starts a second into the recording and stops two
// seconds later is there, with silence before and after, and a second program's tone beside it.
TEST_F(RecorderTest, OtherProgramsStreamsAreJoinedWhenTheyStartAndLetGoWhenTheyEnd) {
    rig.playTone("micfeed", 440, 20);
    rig.waitUntilSounding("mic");
    Recorder recorder(folder / "x.caf");
    int64_t startedAt = 0;
    int streamsWhilePlaying = 0;
    record(recorder, 5.0,
           {{1.0,
             [&] {
                 startedAt = position(recorder);
                 rig.playTone("speakers", 1000, 2, 2);
                 rig.playTone("speakers", 1500, 2, 2);
             }},
            {2.5, [&] { streamsWhilePlaying = recorder.otherStreamCount(); }}});
    EXPECT_EQ(streamsWhilePlaying, 2);
    EXPECT_EQ(recorder.otherStreamCount(), 0) << "both players ended";
    Capture capture = readCapture(folder / "x.caf");
    EXPECT_EQ(peak(capture, 1, 0, startedAt), 0.0f);
    const int64_t from = startedAt + 24'000, to = startedAt + 72'000;
    EXPECT_GT(power(capture, 1, 1000, from, to), 1e4 * power(capture, 1, 440, from, to));
    EXPECT_GT(power(capture, 1, 1500, from, to), 1e4 * power(capture, 1, 440, from, to));
    EXPECT_NEAR(peak(capture, 1, from, to), 1.0f, 0.1f) << "two tones of 0.5, summed";
    EXPECT_EQ(peak(capture, 1, startedAt + 4 * 48'000, capture.frames()), 0.0f);
}

TEST_F(RecorderTest, QuietOrSuspendedOutputGivesSilentChannelTwoAndKeepsTheLength) {
    struct Case {
        const char* what;
        bool suspend;
    };
    for (const Case& c : {Case{"nothing playing", false}, Case{"output suspended", true}}) {
        PulseRig own;
        own.playTone("micfeed", 440, 20);
        own.waitUntilSounding("mic");
        if (c.suspend) own.pactl("suspend-sink speakers 1");
        runEvents(std::chrono::milliseconds(200));
        Recorder recorder(folder / c.what / "x.caf");
        const Span span = record(recorder, 2.5);
        Capture capture = readCapture(folder / c.what / "x.caf");
        // The length must follow the clock, not the silent output; a loaded machine may shift the
        // start and stop by a few tens of milliseconds.
        SCOPED_TRACE(c.what);
        expectLengthOf(capture, recorder, span, 0.06);
        EXPECT_EQ(peak(capture, 1, 0, capture.frames()), 0.0f) << c.what;
        EXPECT_GT(peak(capture, 0, 24'000, capture.frames()), 0.3f) << c.what;
    }
}

TEST_F(RecorderTest, RemovingTheOnlyMicrophoneKeepsRecordingWithSilentChannelOneUntilItReturns) {
    playBothTones();
    std::optional<std::string> failure;
    Recorder recorder(folder / "x.caf");
    recorder.onFailure = [&](const std::string& message) { failure = message; };
    int64_t removedAt = 0, returnedAt = 0;
    std::optional<std::string> microphoneWhileAway;
    const Span span = record(recorder, 5.5,
                               {{1.5,
                                 [&] {
                                     removedAt = position(recorder);
                                     rig.pactl("unload-module module-remap-source");
                                 }},
                                {3.0, [&] {
                                     microphoneWhileAway = recorder.micUID();
                                     returnedAt = position(recorder);
                                     rig.loadModule("module-remap-source",
                                                    "source_name=mic master=micfeed.monitor channels=1");
                                 }}});
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(microphoneWhileAway, std::nullopt);
    EXPECT_EQ(recorder.micUID(), "mic");
    EXPECT_EQ(recorder.rebuildCount(), 2);
    Capture capture = readCapture(folder / "x.caf");
    expectLengthOf(capture, recorder, span, 0.03);
    EXPECT_GT(peak(capture, 0, 0, removedAt), 0.3f);
    EXPECT_EQ(peak(capture, 0, removedAt + 24'000, returnedAt), 0.0f);
    EXPECT_GT(peak(capture, 1, removedAt + 24'000, returnedAt), 0.3f);
    EXPECT_GT(peak(capture, 0, capture.frames() - 48'000, capture.frames()), 0.3f);
}

TEST_F(RecorderTest, NewDefaultMicrophoneTakesOverChannelOne) {
    rig.addMicrophone("mic2", "Headset");
    rig.playTone("micfeed", 440, 20);
    rig.playTone("mic2.feed", 660, 20);
    rig.waitUntilSounding("mic");
    rig.waitUntilSounding("mic2");
    runEvents(std::chrono::milliseconds(200));
    Recorder recorder(folder / "x.caf");
    int64_t switchedAt = 0;
    record(recorder, 4.0, {{1.5, [&] {
                                switchedAt = position(recorder);
                                rig.pactl("set-default-source mic2");
                            }}});
    EXPECT_EQ(recorder.micUID(), "mic2");
    EXPECT_EQ(recorder.rebuildCount(), 1);
    Capture capture = readCapture(folder / "x.caf");
    // The last second, well after the change: the check runs 0.3 s after it, and a loaded
    // machine delays the first audio of the new device.
    const int64_t before = switchedAt - 2'400, after = capture.frames() - 48'000;
    EXPECT_GT(power(capture, 0, 440, before - 24'000, before), 1e3 * power(capture, 0, 660, before - 24'000, before));
    EXPECT_GT(power(capture, 0, 660, after, after + 48'000), 1e3 * power(capture, 0, 440, after, after + 48'000));
}

TEST_F(RecorderTest, BurstOfDeviceChangesCausesOneRebuildAndTheMicrophoneInUseNone) {
    rig.addMicrophone("mic2", "Headset");
    rig.addMicrophone("mic3", "Desk");
    // A delay far longer than a change of the default takes to reach the recorder, however busy
    // the machine, so that the burst below surely falls within one.
    Recorder recorder(folder / "x.caf", std::chrono::seconds(2));
    recorder.start();
    rig.pactl("set-default-source mic");  // the microphone already in use
    recorder.scheduleRebuild();
    ASSERT_TRUE(runEventsUntil([&] { return !recorder.isDeviceCheckDue(); }));
    EXPECT_EQ(recorder.rebuildCount(), 0);

    // Each change reaches the recorder before the next is made.
    for (const char* source : {"mic2", "mic3", "mic2"}) {
        const int scheduled = recorder.deviceChecksScheduled();
        rig.pactl(std::string("set-default-source ") + source);
        ASSERT_TRUE(runEventsUntil([&] { return recorder.deviceChecksScheduled() > scheduled; })) << source;
    }
    ASSERT_TRUE(runEventsUntil([&] { return !recorder.isDeviceCheckDue(); }));
    EXPECT_EQ(recorder.rebuildCount(), 1);
    EXPECT_EQ(recorder.micUID(), "mic2");

    // A stop while a check is pending cancels it, and a request still on its way when the
    // recorder stopped checks nothing.
    rig.pactl("set-default-source mic3");
    recorder.scheduleRebuild();
    recorder.stop();
    EXPECT_FALSE(recorder.isDeviceCheckDue());
    recorder.scheduleRebuild();
    ASSERT_TRUE(runEventsUntil([&] { return !recorder.isDeviceCheckDue(); }));
    EXPECT_EQ(recorder.rebuildCount(), 1);
}

TEST_F(RecorderTest, NewDefaultOutputTakesOverChannelTwo) {
    // The server moves streams to a new default output, so the tone plays only on the new one.
    rig.addSink("headphones");
    rig.playTone("headphones", 2000, 20, 2);
    rig.waitUntilSounding("headphones.monitor");
    runEvents(std::chrono::milliseconds(200));
    Recorder recorder(folder / "x.caf");
    int64_t switchedAt = 0;
    const Span span = record(recorder, 4.0, {{1.5, [&] {
                                                    switchedAt = position(recorder);
                                                    rig.pactl("set-default-sink headphones");
                                                }}});
    EXPECT_EQ(recorder.systemAudioSource(), "headphones.monitor");
    EXPECT_EQ(recorder.micUID(), "mic");
    Capture capture = readCapture(folder / "x.caf");
    expectLengthOf(capture, recorder, span, 0.03);
    EXPECT_EQ(peak(capture, 1, 0, switchedAt), 0.0f);
    const int64_t after = capture.frames() - 48'000;
    EXPECT_GT(peak(capture, 1, after, after + 48'000), 0.3f);
    EXPECT_GT(power(capture, 1, 2000, after, after + 48'000), 1e3 * power(capture, 1, 1000, after, after + 48'000));
}

// Longest run of exact zeros in one channel between two frames, in frames.
int64_t longestSilence(const Capture& capture, int channel, int64_t from, int64_t to) {
    int64_t longest = 0, run = 0;
    for (int64_t i = std::max<int64_t>(from, 0); i < std::min(to, capture.frames()); ++i) {
        run = capture.samples[static_cast<size_t>(2 * i + channel)] == 0.0f ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

TEST_F(RecorderTest, SoundServerThatRestartsLeavesASilentGapAndTheRightLength) {
    playBothTones();
    std::optional<std::string> failure;
    Recorder recorder(folder / "x.caf");
    recorder.onFailure = [&](const std::string& message) { failure = message; };
    int64_t lostAt = 0;
    const Span span = record(recorder, 6.0,
                               {{1.5,
                                 [&] {
                                     lostAt = position(recorder);
                                     rig.stopTones();
                                     rig.killServer();
                                 }},
                                {3.0, [&] {
                                     rig.startServer();
                                     rig.playTone("micfeed", 440, 20);
                                     rig.playTone("speakers", 1000, 20, 2);
                                 }}});
    EXPECT_EQ(failure, std::nullopt);
    EXPECT_EQ(recorder.serverLossCount(), 1);
    EXPECT_EQ(recorder.micUID(), "mic");
    EXPECT_EQ(recorder.systemAudioSource(), "speakers.monitor");
    EXPECT_EQ(recorder.writer()->lastWriteError(), 0);
    Capture capture = readCapture(folder / "x.caf");
    // The time the server was away is in the file, as silence on both channels.
    expectLengthOf(capture, recorder, span, 0.03);
    EXPECT_GT(peak(capture, 0, lostAt - 48'000, lostAt - 4'800), 0.3f);
    EXPECT_GT(peak(capture, 1, lostAt - 48'000, lostAt - 4'800), 0.3f);
    EXPECT_GT(longestSilence(capture, 1, lostAt - 4'800, lostAt + 96'000), 48'000);
    EXPECT_GT(longestSilence(capture, 0, lostAt - 4'800, lostAt + 96'000), 48'000);
    const int64_t last = capture.frames() - 24'000;
    EXPECT_GT(peak(capture, 0, last - 24'000, last), 0.3f);
    EXPECT_GT(peak(capture, 1, last - 24'000, last), 0.3f);
}

TEST_F(RecorderTest, SoundServerThatStaysAwayEndsTheRecordingWithTheMessageAndAPlayableFile) {
    rig.playTone("micfeed", 440, 30);
    rig.waitUntilSounding("mic");
    std::optional<std::string> failure;
    const std::filesystem::path caf = folder / "Talk" / "Talk.caf";
    Recorder recorder(caf);
    // The recording's own clock where the server went and where the recording stopped: a loaded
    // machine may take longer over either than asked.
    double lostAt = 0, stoppedAt = 0;
    recorder.onFailure = [&](const std::string& message) {
        failure = message;
        stoppedAt = recorder.elapsedSeconds();
        recorder.stop();
    };
    recorder.start();
    runEvents(std::chrono::milliseconds(1000));
    rig.stopTones();
    lostAt = recorder.elapsedSeconds();
    rig.killServer();
    for (const auto deadline = Clock::now() + std::chrono::seconds(15); !failure && Clock::now() < deadline;) {
        runEvents(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(failure, soundServerLostMessage());
    EXPECT_TRUE(failure->starts_with("De verbinding met de geluidsserver is verbroken"));
    Capture capture = readCapture(caf);
    EXPECT_GT(peak(capture, 0, 0, 48'000), 0.3f);
    // What came before the loss, and the wait for the server as silence, up to the stop.
    EXPECT_GT(static_cast<double>(capture.frames()), (lostAt + 4) * rate);
    EXPECT_LT(static_cast<double>(capture.frames()), (stoppedAt + 0.1) * rate);
    const std::filesystem::path m4a = convertToM4A(caf);
    EXPECT_TRUE(std::filesystem::exists(m4a));
    EXPECT_NEAR(std::stod(test::probeStream(m4a).at("duration")), static_cast<double>(capture.frames()) / rate, 0.05);
}

TEST_F(RecorderTest, StarvedEventThreadOnABusyMachineSplicesNothingIntoChannelTwo) {
    // Players with a second of buffer: the silence a starved sound server or player leaves in the
    // source itself is not what this is about.
    rig.playTone("micfeed", 440, 20, 1, 1000);
    rig.playTone("speakers", 1000, 20, 2, 1000);
    rig.waitUntilSounding("mic");
    rig.waitUntilSounding("speakers.monitor");

    // A competing busy loop on every core this process may run on, for the length of the recording.
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int coreCount = ::sched_getaffinity(0, sizeof(cores), &cores) == 0 ? CPU_COUNT(&cores) : 0;
    std::atomic<bool> busy{true};
    std::vector<std::thread> load;
    for (int i = 0; i < std::max(1, coreCount); ++i) {
        load.emplace_back([&busy] {
            uint64_t spin = 0;
            while (busy.load(std::memory_order_relaxed)) spin = spin * 6364136223846793005u + 1;
            [[maybe_unused]] volatile uint64_t keep = spin;
        });
    }
    Recorder recorder(folder / "x.caf");
    // The client's event thread is held up three times, longer each time than any silence limit
    // that goes by the clock of arrivals.
    auto holdEvents = [&recorder] {
        PulseConnection::Lock lock(*recorder.connection());
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
    };
    const Span span = record(recorder, 3.5, {{1.0, holdEvents}, {1.75, holdEvents}, {2.5, holdEvents}});
    busy = false;
    for (std::thread& thread : load) thread.join();

    Capture capture = readCapture(folder / "x.caf");
    expectLengthOf(capture, recorder, span, 0.03);
    const int64_t from = 24'000, to = capture.frames() - 24'000;
    EXPECT_LT(decibels(power(capture, 0, 1000, from, to) / power(capture, 0, 440, from, to)), -40);
    EXPECT_LT(decibels(power(capture, 1, 440, from, to) / power(capture, 1, 1000, from, to)), -40);
    // A splice is a stretch of silence inside the steady tone.
    EXPECT_LT(longestSilence(capture, 1, from, to), 2'400);
    EXPECT_EQ(recorder.serverLossCount(), 0);
}

TEST_F(RecorderTest, StartThatFailsOverAnExistingCaptureFileLeavesItAlone) {
    const std::filesystem::path caf = folder / "Talk" / "Talk.caf";
    std::filesystem::create_directories(caf.parent_path());
    test::writeFile(caf, "an earlier recording");
    Recorder recorder(caf);
    EXPECT_THROW(recorder.start(), RecorderError);
    EXPECT_EQ(test::readFile(caf), "an earlier recording");
    EXPECT_EQ(recorder.connection(), nullptr);
    EXPECT_FALSE(recorder.holdsIdleSleepInhibitor());
}

TEST_F(RecorderTest, FailedStartWithoutMicrophoneRemovesAFolderThatHeldOnlyItsSidecar) {
    rig.pactl("unload-module module-remap-source");
    rig.pactl("set-default-source speakers.monitor");
    struct Case {
        const char* what;
        std::vector<std::string> files;
        bool folderRemains;
    };
    const std::vector<Case> cases = {{"only the sidecar", {".tovik.json"}, false},
                                     {"the sidecar and a stray .DS_Store", {".tovik.json", ".DS_Store"}, false},
                                     {"another file", {".tovik.json", "notes.txt"}, true}};
    for (const auto& c : cases) {
        const std::filesystem::path recording = folder / c.what;
        std::filesystem::create_directories(recording);
        for (const std::string& name : c.files) test::writeFile(recording / name, "{}");
        Recorder recorder(recording / "Talk.caf");
        try {
            recorder.start();
            ADD_FAILURE() << c.what << ": started without a microphone";
        } catch (const RecorderError& error) {
            EXPECT_EQ(error.message(), noMicrophoneMessage()) << c.what;
            EXPECT_TRUE(error.message().starts_with("Geen microfoon gevonden.")) << c.what;
        }
        EXPECT_EQ(std::filesystem::exists(recording), c.folderRemains) << c.what;
        EXPECT_FALSE(std::filesystem::exists(recording / "Talk.caf")) << c.what;
        EXPECT_FALSE(recorder.holdsIdleSleepInhibitor()) << c.what;
        recorder.stop();
        recorder.stop();
    }
}

TEST_F(RecorderTest, DevtoolRecordsThroughTheRecorderWithTheChosenMicrophone) {
    rig.addMicrophone("mic2", "Headset");
    const std::filesystem::path out = folder / "devtool.caf";
    test::CommandResult result = test::runCommand(
        test::shellQuote(tovik::test::devtoolPath().string()) + " record 2 " +
        test::shellQuote(out.string()) + " --mic mic2");
    ASSERT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("\"microphone\": \"mic2\""), std::string::npos) << result.output;
    EXPECT_GT(readCapture(out).frames(), 0);
}

// A private bus with the rig's stand-in for logind, as the system bus of this process.
class FakeLogind {
public:
    explicit FakeLogind(const std::filesystem::path& folder) : bus_(folder / "bus"), address_(bus_.address()) {
        test::CommandResult fake = test::runCommand(
            test::shellQuote((test::sourceDir() / "tools" / "rig" / "fake-logind").string()) + " " +
            test::shellQuote(address_) + " >/dev/null 2>&1 & echo $!");
        fakePid_ = std::atoi(fake.output.c_str());
        for (int attempt = 0; attempt < 100 && !heldLocks(); ++attempt) runEvents(std::chrono::milliseconds(50));
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    }
    ~FakeLogind() {
        if (fakePid_ > 0) ::kill(fakePid_, SIGTERM);
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    // The locks held now, one "what|who|why|mode" a line; absent while the stand-in is not up.
    std::optional<std::string> heldLocks() const {
        test::CommandResult reply = test::runCommand(
            "dbus-send --bus=" + test::shellQuote(address_) +
            " --print-reply=literal --dest=org.freedesktop.login1 /org/freedesktop/login1 "
            "org.freedesktop.login1.Manager.HeldLocks 2>/dev/null");
        if (reply.status != 0) return std::nullopt;
        return reply.output;
    }

private:
    test::PrivateBus bus_;
    std::string address_;
    int fakePid_ = 0;
};

TEST_F(RecorderTest, KeepsTheComputerFromIdleSleepOnlyWhileRecording) {
    FakeLogind logind(folder.path());
    ASSERT_TRUE(logind.heldLocks());
    Recorder recorder(folder / "x.caf");
    recorder.start();
    EXPECT_TRUE(recorder.holdsIdleSleepInhibitor());
    EXPECT_NE(logind.heldLocks()->find("idle:sleep|Tovik|Tovik neemt op|block"), std::string::npos);
    recorder.stop();
    EXPECT_FALSE(recorder.holdsIdleSleepInhibitor());
    EXPECT_EQ(logind.heldLocks()->find("idle:sleep"), std::string::npos);
}

TEST(RecorderWithoutServer, StartFailsWithTheSystemAudioMessageAndTheServerError) {
    application();
    test::TempDir folder;
    ::setenv("PULSE_SERVER", ("unix:" + (folder / "none").string()).c_str(), 1);
    Recorder recorder(folder / "x" / "x.caf");
    try {
        recorder.start();
        FAIL() << "started without a sound server";
    } catch (const RecorderError& error) {
        EXPECT_TRUE(error.message().starts_with("Systeemaudio opnemen lukt niet (fout 6).")) << error.message();
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "x"));
}

TEST(RecorderMessages, DiskSpaceAtStart) {
    struct Case {
        std::optional<int64_t> free;
        std::optional<std::string> message;
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt},
        {1'000'000'000, std::nullopt},
        {999'999'999, "Te weinig schijfruimte om op te nemen: nog 999 MB vrij, Tovik heeft minstens 1000 MB nodig. "
                      "Maak ruimte vrij en probeer opnieuw."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(diskSpaceShortMessage(c.free, 1'000'000'000), c.message);
    }
    EXPECT_EQ(recordingStopMessage(RecordingStopReason::diskFull(999'999'999)),
              "De schijf is bijna vol (nog 999 MB vrij). De opname is gestopt; wat tot nu toe is opgenomen, blijft "
              "bewaard.");
    EXPECT_EQ(recordingStopMessage(RecordingStopReason::writeFailed(28)),
              "Schrijven naar het opnamebestand mislukt (fout 28). De opname is gestopt; wat tot nu toe is "
              "opgenomen, blijft bewaard.");
}

// The refusal a person reads when the disk is full, in the language the program runs in: the
// recorder's texts come from the tables like every other text.
TEST(RecorderOnASmallDisk, RefusesToStartInThePersonsLanguage) {
    application();
    test::TempDir dir;
    test::SmallFileSystem small(dir / "small", "8m");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    struct Case {
        const char* language;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"en", "Not enough disk space to record: 8 MB free, Tovik needs at least 1000 MB. Free up space and try "
               "again."},
        {"de", "Zu wenig Speicherplatz für eine Aufnahme: noch 8 MB frei, Tovik braucht mindestens 1000 MB. "
               "Schaffe Platz und versuche es erneut."},
    };
    for (const auto& c : cases) {
        setLanguage(c.language);
        Recorder recorder(small.path() / "x.caf");
        try {
            recorder.start();
            ADD_FAILURE() << c.language << ": started on a full disk";
        } catch (const RecorderError& error) {
            EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_FALSE(std::filesystem::exists(small.path() / "x.caf")) << c.language;
    }
    setLanguage("de");
    EXPECT_EQ(recordingStopMessage(RecordingStopReason::diskFull(8'388'608)),
              "Die Festplatte ist fast voll (noch 8 MB frei). Die Aufnahme wurde gestoppt; was bisher aufgenommen "
              "wurde, bleibt erhalten.");
    setLanguage("nl");
}

}  // namespace
}  // namespace tovik
