/*
 * Feeds made-up audio blocks to the mixer and checks the interleaved result, microphone in channel
 * 1 and system audio in channel 2. The first tests call mixBlock directly on plain arrays; the
 * others go through CaptureMixer, whose output is read back from a ring buffer and whose peaks and
 * resume time are shared through RecorderStats. Capture times are passed in as nanoseconds, so the
 * timing cases do not depend on a real clock or device. In the CaptureMixer tests with system
 * audio, restartSystemAudio comes before the first block.
 */
#include "app/capture/CaptureMixer.h"

#include <gtest/gtest.h>

#include <vector>

namespace tovik {
namespace {

// The channel count is separate from the sample count, so a row can describe several channels or
// the special count of zero.
struct MixCase {
    const char* what;
    std::vector<float> system;
    uint32_t systemChannels;
    std::vector<float> microphone;
    uint32_t microphoneChannels;
    bool hasMicrophone;
    std::vector<float> expected;  // interleaved: microphone, system
};

TEST(MixBlock, ChannelsAreMeansAndTheSystemAudioSetsTheLength) {
    const std::vector<MixCase> cases = {
        {"mono microphone passes unchanged", {0.1f, 0.2f}, 1, {0.5f, -0.5f}, 1, true, {0.5f, 0.1f, -0.5f, 0.2f}},
        {"stereo microphone is the mean of its channels", {0.0f}, 1, {0.2f, 0.4f}, 2, true, {0.3f, 0.0f}},
        {"four-channel system audio is the mean of its channels", {0.1f, 0.2f, 0.3f, 0.4f}, 4, {1.0f}, 1, true,
         {1.0f, 0.25f}},
        {"missing microphone frames are silence", {0.1f, 0.2f, 0.3f}, 1, {0.9f}, 1, true,
         {0.9f, 0.1f, 0.0f, 0.2f, 0.0f, 0.3f}},
        {"extra microphone frames are ignored", {0.1f}, 1, {0.9f, 0.8f, 0.7f}, 1, true, {0.9f, 0.1f}},
        {"without a microphone channel 1 is silence", {0.1f, 0.2f}, 1, {0.9f, 0.9f}, 1, false,
         {0.0f, 0.1f, 0.0f, 0.2f}},
        {"zero channels count as one", {0.1f}, 0, {0.9f}, 0, true, {0.9f, 0.1f}},
    };
    for (const auto& c : cases) {
        // The buffer starts at a value that no case expects, so a sample that was reported but
        // never written shows up as a mismatch.
        std::vector<float> out(2 * mixFrameLimit, -7.0f);
        MixedBlock block = mixBlock(c.system.data(), c.systemChannels, c.system.size() * sizeof(float),
                                    c.microphone.data(), c.microphoneChannels, c.microphone.size() * sizeof(float),
                                    c.hasMicrophone, out.data());
        // Each frame is two samples. A wrong count ends the test before the samples are compared.
        ASSERT_EQ(block.frames * 2, static_cast<int64_t>(c.expected.size())) << c.what;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_FLOAT_EQ(out[i], c.expected[i]) << c.what << " at " << i;
        }
    }
}

// Sizes are in bytes: 400 is the 100 microphone samples. Both a null pointer and a valid one with
// size zero must give no frames, because the system audio alone sets the length.
TEST(MixBlock, EmptySystemAudioWritesNothingNotEvenTheMicrophone) {
    std::vector<float> out(2 * mixFrameLimit);
    std::vector<float> microphone(100, 0.5f);
    EXPECT_EQ(mixBlock(nullptr, 2, 0, microphone.data(), 1, 400, true, out.data()).frames, 0);
    EXPECT_EQ(mixBlock(microphone.data(), 2, 0, microphone.data(), 1, 400, true, out.data()).frames, 0);
}

TEST(MixBlock, LongBlockStopsAtTheFrameLimitAndReportsPeaks) {
    std::vector<float> system(10'000, 0.25f);
    system[9000] = 1.0f;  // beyond the limit: not part of the block
    std::vector<float> microphone(10'000, -0.5f);
    std::vector<float> out(2 * mixFrameLimit);
    MixedBlock block = mixBlock(system.data(), 1, system.size() * sizeof(float), microphone.data(), 1,
                                microphone.size() * sizeof(float), true, out.data());
    EXPECT_EQ(block.frames, 8192);
    EXPECT_FLOAT_EQ(block.systemPeak, 0.25f);
    EXPECT_FLOAT_EQ(block.microphonePeak, 0.5f);
}

class CaptureMixerTest : public ::testing::Test {
protected:
    static constexpr double rate = 48'000;
    static constexpr uint64_t millisecond = 1'000'000;

    // Empties the ring, reading until it returns zero. The result counts samples, so callers
    // expect twice the number of frames.
    std::vector<float> drain() {
        std::vector<float> all;
        std::vector<float> chunk(4096);
        while (int64_t n = ring.read(chunk.data(), static_cast<int64_t>(chunk.size()))) {
            all.insert(all.end(), chunk.begin(), chunk.begin() + n);
        }
        return all;
    }

    // The mixer is constructed from the ring and the stats, so they have to be declared before it.
    RingBuffer ring;
    RecorderStats stats;
    CaptureMixer mixer{ring, stats, rate};
};

// With no system audio at all, the microphone must still be written in full, beside a silent
// channel 2. A suspended output is tried with 1 s of blocks and one that gives no sign with 3 s,
// so that audio held back while waiting has time to come out.
TEST_F(CaptureMixerTest, MicrophoneCarriesTheTimelineWhenSystemAudioStaysAway) {
    struct Case {
        const char* what;
        bool paused;  // the source says it is suspended, or says nothing
        int blocks;   // 10 ms microphone blocks without system audio
    };
    for (const Case& c : {Case{"suspended output", true, 100}, Case{"output that says nothing", false, 300}}) {
        // These hide the fixture's members, so each case starts with an empty ring and peaks of
        // zero.
        RingBuffer ring;
        RecorderStats stats;
        CaptureMixer mixer(ring, stats, rate);
        mixer.setMicrophonePresent(true);
        mixer.restartSystemAudio(1000 * millisecond, c.paused);
        std::vector<float> block(480, 0.5f);
        uint64_t captured = 1000 * millisecond;
        for (int i = 0; i < c.blocks; ++i) {
            mixer.microphone(block.data(), block.size() * sizeof(float), 1, captured);
            captured += 10 * millisecond;
        }
        std::vector<float> written(static_cast<size_t>(RingBuffer::capacity));
        // One read fetches the whole case: 300 blocks of 480 frames are 288,000 samples, which the
        // ring must hold at once.
        written.resize(static_cast<size_t>(ring.read(written.data(), RingBuffer::capacity)));
        // Everything the microphone delivered is in the file, including what waited for the
        // system audio.
        ASSERT_EQ(written.size(), 2u * 480 * static_cast<size_t>(c.blocks)) << c.what;
        for (size_t i = 0; i < written.size(); i += 2) {
            ASSERT_FLOAT_EQ(written[i], 0.5f) << c.what << " " << i;
            ASSERT_FLOAT_EQ(written[i + 1], 0.0f) << c.what << " " << i;
        }
        EXPECT_FLOAT_EQ(stats.microphonePeak(), 0.5f) << c.what;
        EXPECT_FLOAT_EQ(stats.systemPeak(), 0.0f) << c.what;
    }
}

TEST_F(CaptureMixerTest, LateSystemAudioIsPlacedByItsCaptureTimeWithoutASplice) {
    // A starved callback thread: half a second of microphone audio arrives before the system
    // audio captured at the same time. Nothing may be spliced into channel 2.
    mixer.setMicrophonePresent(true);
    const uint64_t start = 1000 * millisecond;
    mixer.restartSystemAudio(start, false);
    std::vector<float> microphone(480), system(2 * 480);
    int64_t micFed = 0, systemFed = 0;
    auto feedMicrophone = [&](int blocks) {
        for (int i = 0; i < blocks; ++i, micFed += 480) {
            // Each sample encodes its own frame number, in millionths, so a lost, repeated or
            // moved frame is visible in the output.
            for (int64_t f = 0; f < 480; ++f) microphone[static_cast<size_t>(f)] = static_cast<float>(micFed + f) / 1e6f;
            // Derived from the frames fed so far, not from the moment of the call: block 1 is
            // stamped 10 ms after the start however late it is delivered. That is what lets the
            // mixer place late audio correctly.
            mixer.microphone(microphone.data(), microphone.size() * sizeof(float), 1,
                             start + static_cast<uint64_t>(micFed) * 1'000'000'000 / 48'000);
        }
    };
    auto feedSystem = [&](int blocks) {
        for (int i = 0; i < blocks; ++i, systemFed += 480) {
            for (int64_t f = 0; f < 480; ++f) {
                // Starting at 0.5 keeps this ramp apart from the microphone's. Both channels carry
                // the same value, so their mean leaves it unchanged.
                system[static_cast<size_t>(2 * f)] = system[static_cast<size_t>(2 * f + 1)] =
                    0.5f + static_cast<float>(systemFed + f) / 1e6f;
            }
            mixer.systemAudio(system.data(), system.size() * sizeof(float), 2,
                              start + static_cast<uint64_t>(systemFed) * 1'000'000'000 / 48'000);
        }
    };
    for (int round = 0; round < 20; ++round) {
        feedMicrophone(1);
        feedSystem(1);
    }
    // Half a second of microphone audio arrives in one go, then the system audio with the same
    // capture times. The steady rounds before and after show that the mixer enters and leaves this
    // state without a jump.
    feedMicrophone(50);  // the starved stretch
    feedSystem(50);
    for (int round = 0; round < 20; ++round) {
        feedMicrophone(1);
        feedSystem(1);
    }
    std::vector<float> written = drain();
    // 20 + 50 + 20 blocks of system audio, and not one frame more: silence written in place of the
    // late audio would make the output longer.
    ASSERT_EQ(written.size(), 2u * 480 * 90);
    // Channel 2 is the system audio in order, without a single inserted frame.
    for (size_t i = 1; i < written.size(); i += 2) {
        ASSERT_NEAR(written[i], 0.5f + static_cast<float>(i / 2) / 1e6f, 1e-6f) << i;
    }
    // Channel 1, after its cushion, is the microphone in order.
    size_t firstSound = 0;
    while (firstSound < written.size() && written[firstSound] == 0.0f) firstSound += 2;
    // Neighbouring microphone samples differ by one millionth. A skipped frame would double that
    // step and a repeated one would make it zero, both far outside the tolerance.
    for (size_t i = firstSound + 2; i < written.size(); i += 2) {
        ASSERT_NEAR(written[i] - written[i - 2], 1e-6f, 1e-7f) << i;
    }
}

// Two seconds in which each microphone block is followed by a system block with the same capture
// time. The length must equal the system audio's, and the microphone may be delayed but not broken
// up.
TEST_F(CaptureMixerTest, SystemAudioSetsTheTimelineAndTheMicrophoneLosesNothingInSteadyState) {
    mixer.setMicrophonePresent(true);
    uint64_t now = 1000 * millisecond;
    mixer.restartSystemAudio(now, false);
    std::vector<float> system(2 * 480, 0.25f);
    std::vector<float> microphone(480);
    int64_t fed = 0;
    for (int i = 0; i < 200; ++i) {
        now += 10 * millisecond;
        for (size_t f = 0; f < microphone.size(); ++f) microphone[f] = static_cast<float>(fed + f) / 1e6f;
        fed += static_cast<int64_t>(microphone.size());
        mixer.microphone(microphone.data(), microphone.size() * sizeof(float), 1, now);
        mixer.systemAudio(system.data(), system.size() * sizeof(float), 2, now);
    }
    std::vector<float> written = drain();
    ASSERT_EQ(written.size(), 2u * 480 * 200);
    // Channel 1 is the microphone in order, delayed by its cushion and without holes.
    size_t firstSound = 0;
    while (firstSound < written.size() && written[firstSound] == 0.0f && firstSound < 2 * 4000) firstSound += 2;
    // The leading zeros are the delay. After them the ramp must rise by one frame at each step, up
    // to the end of the recording.
    for (size_t i = firstSound + 2; i < written.size(); i += 2) {
        ASSERT_NEAR(written[i] - written[i - 2], 1e-6f, 1e-7f) << i;
    }
    // Channel 2 has sound from the very first frame, so the delay applies to the microphone alone.
    EXPECT_FLOAT_EQ(written[1], 0.25f);
}

// A stored resume time marks where the timeline stopped, and the first block after a rebuild shows
// how much time is missing. At 48,000 frames a second, 2 s become 96,000 silent frames; 8 s are
// cut to 5 s, which is 240,000; a block stamped before the resume point adds none.
TEST_F(CaptureMixerTest, GapAfterARebuildIsSilenceOfAtMostFiveSeconds) {
    struct Case {
        const char* what;
        double pause;  // seconds between the resume point and the next block
        int64_t zeros;
    };
    const std::vector<Case> cases = {{"two seconds", 2.0, 96'000}, {"eight seconds", 8.0, 240'000},
                                     {"a block that comes early", -0.5, 0}};
    for (const auto& c : cases) {
        RingBuffer ring;
        RecorderStats stats;
        CaptureMixer mixer(ring, stats, rate);
        std::vector<float> system(2 * 480, 0.25f);
        const uint64_t resume = 100'000 * millisecond;
        // Has to be stored before the first block arrives, since that block is what measures the
        // gap.
        stats.storeResumeHostTime(resume);
        const uint64_t captured = static_cast<uint64_t>(static_cast<double>(resume) + c.pause * 1e9);
        mixer.restartSystemAudio(captured, false);
        mixer.systemAudio(system.data(), system.size() * sizeof(float), 2, captured);
        std::vector<float> chunk(static_cast<size_t>(RingBuffer::capacity));
        const int64_t n = ring.read(chunk.data(), RingBuffer::capacity);
        EXPECT_EQ(n / 2, c.zeros + 480) << c.what;
        // The index is the channel 2 sample of the first frame after the silence, which shows that
        // the audio follows the gap directly.
        EXPECT_FLOAT_EQ(chunk[static_cast<size_t>(2 * c.zeros + 1)], 0.25f) << c.what;
        // Zero means that no gap is pending. Had the time been kept, a later block could fill the
        // same gap again.
        EXPECT_EQ(stats.resumeHostTime(), 0u) << c.what;
    }
}

// No block ever arrives here, so closing the timeline has to write the missing time itself: 1,500
// ms are 72,000 frames of two samples each.
TEST_F(CaptureMixerTest, StopBeforeTheFirstAudioKeepsTheTimeAsSilence) {
    const uint64_t start = 50'000 * millisecond;
    stats.storeResumeHostTime(start);
    mixer.closeTimeline(start + 1500 * millisecond);
    EXPECT_EQ(drain().size(), 2u * 72'000);
    // The later time would call for more silence if the resume point were still pending, so an
    // empty ring shows that the first call used it up.
    mixer.closeTimeline(start + 3000 * millisecond);  // once only
    EXPECT_TRUE(drain().empty());
}

}  // namespace
}  // namespace tovik
