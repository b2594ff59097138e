#include "app/capture/AudioDevices.h"
#include "app/capture/DictationCapture.h"
#include "app/files/RecorderError.h"
#include "tests/app/capture/PulseRig.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QtGlobal>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <numbers>
#include <thread>

namespace tovik {
namespace {

using Clock = std::chrono::steady_clock;

// Polls a condition for at most twenty seconds, which only a broken capture needs.
bool waitFor(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The power of one frequency in a stretch of samples (Goertzel).
double power(const std::vector<float>& samples, double rate, double frequency, size_t from, size_t to) {
    const double coefficient = 2 * std::cos(2 * std::numbers::pi * frequency / rate);
    double previous = 0, before = 0;
    for (size_t i = from; i < to && i < samples.size(); ++i) {
        const double next = samples[i] + coefficient * previous - before;
        before = previous;
        previous = next;
    }
    return previous * previous + before * before - coefficient * previous * before;
}

// The log lines of the dictation category while a test runs.
class DictationLogLines {
public:
    DictationLogLines() {
        current = this;
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext& context, const QString& text) {
            if (std::string(context.category ? context.category : "") == "com.harloven.tovik.dictation") {
                std::lock_guard guard(current->mutex_);
                current->lines_.push_back(text.toStdString());
            }
        });
    }
    ~DictationLogLines() {
        qInstallMessageHandler(previous_);
        current = nullptr;
    }
    bool contains(const std::string& part) const {
        std::lock_guard guard(mutex_);
        for (const std::string& line : lines_) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }

private:
    static inline DictationLogLines* current = nullptr;
    QtMessageHandler previous_;
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class DictationCaptureTest : public ::testing::Test {
protected:
    void TearDown() override { setStoredMicrophoneReader(nullptr); }

    // A second microphone "mic44" at 44.1 kHz beside the rig's 48 kHz "mic" (the default), a
    // 1 kHz tone in the first and `otherTone` in the second, both sounding.
    void twoMicrophonesAtTwoRates(double otherTone = 1000) {
        rig.loadModule("module-null-sink", "sink_name=mic44.feed rate=44100 channels=1");
        rig.loadModule("module-loopback", "source=mic44.feed.monitor sink=drain latency_msec=20");
        rig.loadModule("module-remap-source",
                       "source_name=mic44 master=mic44.feed.monitor channels=1 "
                       "source_properties=device.description=Mic44");
        rig.playTone("micfeed", 1000, 60, 1, 100);
        rig.playTone("mic44.feed", otherTone, 60, 1, 100);
        rig.waitUntilSounding("mic");
        rig.waitUntilSounding("mic44");
    }

    static void waitForAudio(const DictationCapture& capture, double seconds) {
        const double start = capture.capturedSeconds();
        ASSERT_TRUE(waitFor([&] { return capture.capturedSeconds() > start + seconds; }));
    }

    test::PulseRig rig;
};

TEST_F(DictationCaptureTest, StereoSourceGivesTheMeanOfItsChannelsAtItsOwnRate) {
    rig.addMicrophone("stereo", "Stereo Mic", "", 2);
    setStoredMicrophoneReader([] { return std::optional<std::string>("stereo"); });
    // Left 0.6 and right 0.2: the mean is 0.4, a sum would be 0.8, FFmpeg's down-mix 0.57.
    std::vector<float> frames(48'000 * 2 * 20);
    for (size_t i = 0; i < frames.size(); i += 2) {
        frames[i] = 0.6f;
        frames[i + 1] = 0.2f;
    }
    rig.playSamples("stereo.feed", frames, 2, 48'000);
    rig.waitUntilSounding("stereo");

    DictationCapture capture;
    capture.start();
    EXPECT_EQ(capture.micName(), "Stereo Mic");
    waitForAudio(capture, 1.0);
    DictationCapture::Result result = capture.stop();

    EXPECT_EQ(result.rate, 48'000);
    // A starved sound server on a busy machine leaves stretches of silence, which are the
    // machine's; every sample that sounds is the mean.
    size_t atMean = 0;
    size_t sounding = 0;
    for (float sample : result.samples) {
        atMean += std::fabs(sample - 0.4f) < 1e-3f;
        sounding += std::fabs(sample) > 1e-4f;
    }
    EXPECT_GT(atMean, 24'000u) << "half a second at the mean, of " << result.samples.size();
    EXPECT_GT(atMean, sounding * 99 / 100) << sounding << " sounding samples";
}

TEST_F(DictationCaptureTest, SwitchToA44kSourceRestartsAndKeepsTheFirstRate) {
    twoMicrophonesAtTwoRates();
    DictationLogLines log;
    DictationCapture capture;
    capture.start();
    waitForAudio(capture, 0.5);
    rig.pactl("set-default-source mic44");
    ASSERT_TRUE(waitFor([&] { return capture.sourceName() == "mic44"; }));
    waitForAudio(capture, 1.0);
    const int restarts = capture.restarts();
    DictationCapture::Result result = capture.stop();

    EXPECT_EQ(restarts, 1);
    EXPECT_TRUE(log.contains("capture: audio configuration changed, restarting the microphone (1)"));
    EXPECT_EQ(result.rate, 48'000);
    // The 44.1 kHz audio resampled: still 1 kHz at 48 kHz. Appended as it came it would read as
    // 1088 Hz.
    const size_t end = result.samples.size(), from = end - 24'000;
    EXPECT_NEAR(test::typicalToneFrequency(result.samples, 48'000, 1, 0, from, end), 1000, 20);
}

TEST_F(DictationCaptureTest, SixChangesGiveFiveRestartsAndTheSixthIsIgnored) {
    twoMicrophonesAtTwoRates();
    DictationCapture capture;
    capture.start();
    // The first samples fix the capture's rate; a change before any arrived would rightly take the
    // rate of the source it moves to.
    waitForAudio(capture, 0.1);
    for (int change = 1; change <= 6; ++change) {
        const std::string source = change % 2 ? "mic44" : "mic";
        rig.pactl("set-default-source " + source);
        // Each change is counted before the capture reads the server again to restart: the next
        // change waits until the restart has taken this one's source, or it would be taken along.
        ASSERT_TRUE(waitFor([&] {
            return capture.configurationChanges() == change &&
                   (change > DictationCapture::maxRestarts || capture.sourceName() == source);
        })) << change;
    }
    EXPECT_EQ(capture.restarts(), DictationCapture::maxRestarts);
    // The fifth change put it on mic44; the sixth (back to mic) is not followed.
    EXPECT_EQ(capture.sourceName(), "mic44");
    EXPECT_EQ(capture.stop().rate, 48'000);
}

TEST_F(DictationCaptureTest, ResamplerThatCannotBeMadeStopsTheSegmentInsteadOfMixingRates) {
    twoMicrophonesAtTwoRates(3000);
    DictationLogLines log;
    DictationCapture::Options options;
    options.makeResampler = [](int, int) { return ffmpeg::SwrPointer(); };
    DictationCapture capture(options);
    capture.start();
    waitForAudio(capture, 0.5);
    rig.pactl("set-default-source mic44");
    ASSERT_TRUE(waitFor([&] { return log.contains("capture: restart failed"); }));
    DictationCapture::Result result = capture.stop();

    EXPECT_TRUE(log.contains("Microfoon starten mislukt ("));
    EXPECT_EQ(result.rate, 48'000);
    // Nothing of the 44.1 kHz source's 3 kHz tone, at whatever rate, was appended.
    const size_t end = result.samples.size();
    for (double heard : {3000.0, 3000.0 * 48'000 / 44'100}) {
        EXPECT_LT(power(result.samples, 48'000, heard, 0, end), 1e-3 * power(result.samples, 48'000, 1000, 0, end));
    }
}

TEST_F(DictationCaptureTest, ChosenMicrophoneThatCannotBeOpenedFallsBackToTheDefaultAndNamesIt) {
    const std::string module = rig.loadModule("module-remap-source",
                                              "source_name=usbmic master=micfeed.monitor channels=1 "
                                              "source_properties=device.description=USB");
    setStoredMicrophoneReader([] { return std::optional<std::string>("usbmic"); });
    DictationCapture::Options options;
    // The chosen microphone goes away between looking and opening.
    options.beforeConnect = [&](const std::string& source) {
        if (source == "usbmic") rig.pactl("unload-module " + module);
    };
    DictationCapture capture(options);
    capture.start();
    EXPECT_EQ(capture.sourceName(), "mic");
    EXPECT_EQ(capture.micName(), "Microphone");
    capture.stop();
}

TEST_F(DictationCaptureTest, StopBeforeTheStartCameRoundStartsNothing) {
    DictationCapture capture;
    DictationCapture::Result result = capture.stop();
    capture.start();
    EXPECT_EQ(result.rate, 0);
    EXPECT_TRUE(result.samples.empty());
    EXPECT_EQ(capture.sourceName(), "");
}

TEST_F(DictationCaptureTest, DevtoolDictatePrintsTextRatePeakAndSource) {
    // The test recogniser; silence gives no text.
    const auto models = rig.folder() / "models";
    std::filesystem::create_directories(models);
    std::filesystem::create_directory_symlink(test::testModelsDir() / "recogniser", models / "sayo");
    rig.waitUntilDelivering("mic");
    const auto run = test::runCommand("TOVIK_MODELS_DIR=" + test::shellQuote(models.string()) + " " +
                                      test::devtoolCommand() + " dictate 1");
    ASSERT_EQ(run.status, 0);
    const auto printed = nlohmann::json::parse(run.output);
    EXPECT_EQ(printed["text"], "");
    EXPECT_EQ(printed["rate"], 48'000);
    // What was heard, in seconds and fractions of one: nearly all of the second asked for.
    EXPECT_GT(printed["seconds"].get<double>(), 0.5);
    EXPECT_LE(printed["seconds"].get<double>(), 1.3);
    EXPECT_EQ(printed["peak"], 0);
    EXPECT_EQ(printed["micName"], "Microphone");
    EXPECT_EQ(printed["source"], "mic");
    EXPECT_TRUE(printed["paste"].is_null());
}

TEST(DictationCaptureWithoutServer, StartFailsWithNoMicrophone) {
    test::ScopedEnvironment server("PULSE_SERVER", "unix:/nonexistent/native");
    DictationCapture capture;
    try {
        capture.start();
        ADD_FAILURE() << "started without a sound server";
    } catch (const MessageError& error) {
        EXPECT_EQ(error.message(), "Geen microfoon gevonden.");
    }
}

}  // namespace
}  // namespace tovik
