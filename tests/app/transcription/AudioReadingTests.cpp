#include "app/transcription/AudioReading.h"
#include "app/transcripts/TranscriberError.h"
#include "speech/runtime/WAV.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

namespace tovik {
namespace {

using test::TempDir;

std::vector<float> interleavedTones(int rate, int channels, double seconds) {
    std::vector<float> samples(static_cast<size_t>(rate * seconds) * static_cast<size_t>(channels));
    for (size_t i = 0; i < samples.size(); ++i) {
        const size_t frame = i / static_cast<size_t>(channels);
        const double hz = 300.0 * static_cast<double>(1 + i % static_cast<size_t>(channels));
        samples[i] = static_cast<float>(0.25 * std::sin(2 * M_PI * hz * static_cast<double>(frame) / rate));
    }
    return samples;
}

std::string messageOf(const std::filesystem::path& file) {
    try {
        readAudio(file, 16000);
    } catch (const TranscriberError& error) {
        return error.message();
    }
    return "no error";
}

TEST(AudioReading, ChannelsStayApartAtTheModelRate) {
    TempDir dir;
    struct Case {
        int rate;
        int channels;
        double seconds;
    };
    for (const Case& c : {Case{48000, 2, 2.0}, Case{16000, 1, 1.5}, Case{44100, 3, 1.0}}) {
        const auto file = dir / ("in-" + std::to_string(c.rate) + ".wav");
        WAV::write(interleavedTones(c.rate, c.channels, c.seconds), c.rate, c.channels, file);
        const RecordingAudio audio = readAudio(file, 16000);
        ASSERT_EQ(audio.channels.size(), static_cast<size_t>(c.channels)) << c.rate;
        EXPECT_DOUBLE_EQ(audio.duration, c.seconds) << "frames over the source rate";
        for (const auto& channel : audio.channels) EXPECT_NEAR(channel.size(), c.seconds * 16000, 16) << c.rate;
        // The channels keep their own tones: the first is 300 Hz, the second 600 Hz.
        if (c.channels > 1) {
            EXPECT_NE(audio.channels[0][800], audio.channels[1][800]);
        }
    }
}

TEST(AudioReading, FilesThatAreNotUsableAudioNameTheFile) {
    TempDir dir;
    test::writeFile(dir / "x.m4a", "this is text, not audio\n");
    test::writeFile(dir / "x.wav", "");
    WAV::write(std::vector<float>{}, 16000, 1, dir / "frameless.wav");
    EXPECT_EQ(messageOf(dir / "x.m4a"), "Kan x.m4a niet lezen als audio.");
    EXPECT_EQ(messageOf(dir / "x.wav"), "x.wav bevat geen bruikbare audio.");
    EXPECT_EQ(messageOf(dir / "frameless.wav"), "frameless.wav bevat geen bruikbare audio.");
    EXPECT_EQ(messageOf(dir / "absent.wav"), "Kan absent.wav niet lezen als audio.");
}

TEST(AudioReading, AHeaderClaimingAHugeLengthReadsWhatIsThere) {
    // A WAVE header whose data chunk claims almost 4 GiB at 1 kHz, followed by one second.
    TempDir dir;
    const auto samples = interleavedTones(1000, 1, 1.0);
    auto bytes = WAV::encode(samples, 1000, 1);
    const uint32_t claimed = 0xFFFFFFF0u;
    for (int i = 0; i < 4; ++i) bytes[40 + static_cast<size_t>(i)] = static_cast<uint8_t>(claimed >> (8 * i));
    std::ofstream(dir / "claims.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const RecordingAudio audio = readAudio(dir / "claims.wav", 48000);
    ASSERT_EQ(audio.channels.size(), 1u);
    EXPECT_NEAR(audio.duration, 1.0, 0.01);
    EXPECT_NEAR(audio.channels[0].size(), 48000, 64);
    EXPECT_LE(audio.channels[0].capacity(), size_t{1} << 24) << "the reservation is capped";
}

TEST(AudioReading, MixToMono) {
    const std::vector<float> ten(10, 1.0f);
    const std::vector<float> seven{3, 3, 3, 3, 3, 3, -1};
    EXPECT_EQ(mixToMono({ten, seven}), (std::vector<float>{2, 2, 2, 2, 2, 2, 0}));
    EXPECT_EQ(mixToMono({seven}), seven);
    EXPECT_TRUE(mixToMono({}).empty());
    EXPECT_TRUE(mixToMono({ten, {}}).empty());
    EXPECT_EQ(mixToMono({{3}, {3}, {3}}), (std::vector<float>{3}));
}

TEST(AudioReading, ResampleMono) {
    const std::vector<float> second(48000, 0.5f);
    EXPECT_EQ(resampleMono(second, 48000, 48000), second) << "equal rates pass through";
    const auto converted = resampleMono(second, 48000, 16000);
    EXPECT_NEAR(converted.size(), 16000, 32);
    EXPECT_NEAR(converted[8000], 0.5f, 1e-3);
    EXPECT_TRUE(resampleMono({}, 48000, 16000).empty());
}

}  // namespace
}  // namespace tovik
