#include "app/transcription/AudioReading.h"
#include "app/transcripts/TranscriberError.h"
#include "speech/runtime/audio/SampleSource.h"
#include "speech/runtime/audio/WAV.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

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

// The message of readAudio, checked to be the one a recording opened for transcription gives.
std::string messageOf(const std::filesystem::path& file) {
    const auto failure = [&](const std::function<void()>& read) -> std::string {
        try {
            read();
        } catch (const TranscriberError& error) {
            return error.message();
        }
        return "no error";
    };
    const std::string whole = failure([&] { readAudio(file, 16000); });
    EXPECT_EQ(failure([&] { RecordingFile(file, 16000); }), whole) << file;
    return whole;
}

std::vector<float> readAll(SampleSource& source) {
    std::vector<float> samples;
    source.rewind();
    // Odd request sizes, so that reads end inside decoded chunks.
    while (source.read(samples, 7919) > 0) {
    }
    return samples;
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
    // A link, also to real audio, is never transcribed: its text would land in the recording.
    const auto elsewhere = dir / "elsewhere.wav";
    WAV::write(interleavedTones(16000, 1, 1.0), 16000, 1, elsewhere);
    std::filesystem::create_symlink(elsewhere, dir / "link.wav");
    EXPECT_EQ(messageOf(dir / "link.wav"),
              "link.wav is geen gewoon bestand van deze opname maar een koppeling, map of apparaat; Tovik gebruikt het niet.");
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

TEST(AudioReading, SignalsReadAgainGiveTheSamplesOfTheWholeRead) {
    // Three channels at 44.1 kHz: many decoded chunks, each converted on its own.
    TempDir dir;
    const auto file = dir / "three.wav";
    WAV::write(interleavedTones(44100, 3, 4.0), 44100, 3, file);
    const RecordingAudio whole = readAudio(file, 16000);
    const RecordingFile recording(file, 16000);
    ASSERT_EQ(recording.channels(), 3);
    EXPECT_EQ(recording.duration(), whole.duration);
    EXPECT_EQ(recording.length(), static_cast<int64_t>(whole.channels[0].size()));
    for (int c = 0; c < 3; ++c) {
        const auto signal = recording.channel(c);
        EXPECT_EQ(readAll(*signal), whole.channels[static_cast<size_t>(c)]) << "channel " << c;
        EXPECT_FALSE(signal->silent());
    }
    const auto mono = recording.mono();
    const std::vector<float> first = readAll(*mono);
    EXPECT_EQ(first, mixToMono(whole.channels)) << "the mix made while decoding";
    EXPECT_EQ(readAll(*mono), first) << "a second pass reads the same";

    std::vector<float> some;
    mono->rewind();
    EXPECT_EQ(mono->read(some, 5), 5);
    EXPECT_EQ(mono->read(some, recording.length()), recording.length() - 5) << "never past the length";
    EXPECT_EQ(mono->read(some, 10), 0);
}

TEST(AudioReading, ARecordingRenamedOrReplacedWhileTranscribedIsStillTheOneOpened) {
    TempDir dir;
    const auto file = dir / "call.wav";
    WAV::write(interleavedTones(16000, 2, 2.0), 16000, 2, file);
    const RecordingAudio whole = readAudio(file, 16000);
    const RecordingFile recording(file, 16000);
    std::filesystem::rename(file, dir / "renamed.wav");
    WAV::write(std::vector<float>(100, 0.0f), 16000, 1, file);
    const auto other = recording.channel(1);
    EXPECT_EQ(readAll(*other), whole.channels[1]);
    std::filesystem::remove(dir / "renamed.wav");
    EXPECT_EQ(readAll(*other), whole.channels[1]) << "read again after the file's removal";

    WAV::write(std::vector<float>(16000, 0.00005f), 16000, 1, dir / "quiet.wav");
    EXPECT_TRUE(RecordingFile(dir / "quiet.wav", 16000).mono()->silent());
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
