/*
 * Reads audio from memory and from files through the same pulling interface, in which read appends
 * to the caller's vector and returns how many samples it added, with 0 at the end. The file tests
 * make their input with ffmpeg or the WAV encoder and ask for 16 kHz in 10-second chunks. Input
 * that cannot be transcribed must fail in the constructor, before anything is read.
 */
#include "speech/recognition/AudioStream.h"
#include "speech/recognition/SayoError.h"
#include "speech/runtime/audio/WAV.h"
#include "tests/speech/runtime/audio/AudioFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <numeric>
#include <sys/stat.h>

using namespace tovik;
using tovik::test::TempDir;

TEST(ArrayAudioStream, DeliversInPiecesThenNothing) {
    std::vector<float> samples(10);
    std::iota(samples.begin(), samples.end(), 0.0f);
    ArrayAudioStream stream(samples);
    EXPECT_EQ(stream.totalSamples(), 10);
    std::vector<float> into;
    EXPECT_EQ(stream.read(into, 4), 4);
    // Zero and negative requests add nothing and must not move the position: the next read still
    // finds the 6 samples left after the first 4.
    EXPECT_EQ(stream.read(into, 0), 0);
    EXPECT_EQ(stream.read(into, -1), 0);
    EXPECT_EQ(stream.read(into, 100), 6);
    EXPECT_EQ(stream.read(into, 100), 0);
    EXPECT_EQ(into, samples);
}

TEST(FileAudioStream, ReadsWholeChunksAndDrainsToTheFullLength) {
    TempDir dir;
    // Both channels carry the same tone, so averaging them to mono keeps the amplitude at 0.125,
    // while adding them would double it.
    test::ffmpeg("-f lavfi -i 'aevalsrc=0.125*sin(2*PI*440*t)|0.125*sin(2*PI*440*t):s=44100:d=25' -c:a flac",
                 dir / "long.flac");
    FileAudioStream stream(dir / "long.flac", 16000, 10);
    // 25 s at 16,000 samples a second, known at open although the source runs at 44,100 Hz.
    ASSERT_EQ(stream.totalSamples(), 400000);

    std::vector<float> samples;
    EXPECT_EQ(stream.read(samples, 0), 0) << "a zero request must read nothing";
    EXPECT_TRUE(samples.empty());
    const int64_t first = stream.read(samples, 16000);
    // The request is a minimum that is met by whole chunks: 10 s at 16 kHz is 160,000 samples. The
    // tolerance leaves room for samples the resampler holds back at the edge.
    EXPECT_NEAR(static_cast<double>(first), 160000, 64) << "one whole converted 10 s chunk, not 16000 samples";
    EXPECT_EQ(static_cast<int64_t>(samples.size()), first);

    int64_t total = first;
    // Three chunks cover 25 s; the bound of 10 ends the loop even if the stream never reported its
    // end.
    for (int calls = 0; calls < 10; ++calls) {
        int64_t got = stream.read(samples, 16000);
        if (got == 0) break;
        total += got;
    }
    EXPECT_NEAR(static_cast<double>(total), 400000, 4);
    EXPECT_EQ(static_cast<int64_t>(samples.size()), total);
    EXPECT_EQ(stream.read(samples, 16000), 0);
    // The reads above already reached the end, so draining must not deliver the tail again.
    EXPECT_EQ(stream.drain(samples), 0);
    EXPECT_EQ(static_cast<int64_t>(samples.size()), total);

    // A tone of amplitude 1/8 keeps its level through the chunk edges.
    double energy = 0;
    for (size_t i = 100; i < samples.size() - 100; ++i) energy += static_cast<double>(samples[i]) * samples[i];
    // The mean square of a sine is half its squared amplitude, here 0.0078125. The first and last
    // 100 samples are left out because resampling may distort the ends.
    EXPECT_NEAR(energy / static_cast<double>(samples.size() - 200), 0.125 * 0.125 / 2, 1e-4);
}

TEST(FileAudioStream, FilesWithoutAudioFailAtOpen) {
    TempDir dir;
    test::ffmpeg("-f lavfi -i 'anullsrc=r=16000:cl=mono' -t 0 -c:a pcm_s16le", dir / "empty.wav");
    test::writeFile(dir / "notes.txt.m4a", "just text\n");
    struct Case {
        std::string name;
        std::string payloadPrefix;
    };
    const Case cases[] = {
        {"empty.wav", (dir / "empty.wav").string() + " decoded to no audio"},
        {"notes.txt.m4a", (dir / "notes.txt.m4a").string() + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            FileAudioStream stream(dir / c.name, 16000, 10);
            ADD_FAILURE() << "opened";
        } catch (const SayoError& error) {
            EXPECT_EQ(error.kind(), SayoError::Kind::invalidAudio);
            // Searching backwards from position 0 can match just at the start, so this tests for a
            // prefix.
            EXPECT_EQ(error.payload().rfind(c.payloadPrefix, 0), 0u) << error.payload();
            EXPECT_EQ(error.message(), "invalid audio: " + error.payload());
        }
    }
}

TEST(FileAudioStream, AbsurdSampleRatesAndNonFilesAreRefusedAtOpen) {
    TempDir dir;
    // 80 KB at 1 Hz would resample to 40,000 seconds of audio at the model's rate.
    const std::vector<float> samples(40'000, 0.25f);
    // 40,000 samples at 1 Hz would grow to 640 million at 16 kHz, so the rate has to be checked
    // before converting.
    const auto wav = WAV::encode(samples, 1, 1);
    test::writeFile(dir / "one-hertz.wav", std::string(wav.begin(), wav.end()));
    try {
        FileAudioStream stream(dir / "one-hertz.wav", 16000, 10);
        ADD_FAILURE() << "opened";
    } catch (const SayoError& error) {
        EXPECT_EQ(error.payload(), (dir / "one-hertz.wav").string() +
                                       ": a sample rate of 1 Hz is outside the 1000 to 1000000 Hz that can be transcribed");
    }
    // A named pipe in place of the file is refused, not waited on.
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0644), 0);
    // Nothing writes to the pipe, and an ordinary blocking open for reading would hang the test
    // here.
    EXPECT_THROW(FileAudioStream(dir / "pipe.wav", 16000, 10), SayoError);
}
