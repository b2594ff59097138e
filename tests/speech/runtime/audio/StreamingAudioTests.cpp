/*
 * Checks reading and writing audio block by block. Reader tests drain a StreamingReader and
 * compare block sizes, total length and signal level with a file made by ffmpeg. Writer tests feed
 * samples in pieces and call finish before looking at the file, because a container is complete
 * only then. Format choice differs from AudioIO::write: here an explicit format argument wins over
 * the extension. A failed finish is provoked in a forked child with a file size limit.
 */
#include "speech/runtime/audio/StreamingAudio.h"
#include "tests/speech/runtime/audio/AudioFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace tovik;
using tovik::test::TempDir;

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <numeric>

namespace fs = std::filesystem;

namespace {

// Reads until the reader returns nullopt and counts the frames of the first channel. The optional
// outputs collect each block's size and the first channel's samples, so one pass serves all
// checks; the reader is used up afterwards.
size_t totalFrames(AudioIO::StreamingReader& reader, int64_t block, std::vector<size_t>* sizes = nullptr,
                   std::vector<float>* firstChannel = nullptr) {
    size_t total = 0;
    while (auto channels = reader.read(block)) {
        EXPECT_EQ(static_cast<int64_t>(channels->size()), reader.channelCount());
        total += channels->at(0).size();
        if (sizes) sizes->push_back(channels->at(0).size());
        if (firstChannel) firstChannel->insert(firstChannel->end(), channels->at(0).begin(), channels->at(0).end());
    }
    return total;
}

}  // namespace

TEST(StreamingReader, DirectReadGivesWholeBlocksThenAShortOneThenNothing) {
    TempDir dir;
    test::ffmpeg("-f lavfi -i 'sine=f=440:r=16000' -t 0.3125 -c:a pcm_s16le", dir / "tone.wav");
    AudioIO::StreamingReader reader(dir / "tone.wav", std::nullopt, 16000);
    EXPECT_EQ(reader.totalSourceFrames(), 5000);
    EXPECT_EQ(reader.sourceSampleRate(), 16000);
    std::vector<size_t> sizes;
    EXPECT_EQ(totalFrames(reader, 1024, &sizes), 5000u);
    EXPECT_EQ(sizes, (std::vector<size_t>{1024, 1024, 1024, 1024, 904}));
    EXPECT_EQ(reader.sourceFramePosition(), 5000);
    // The end is lasting: after the nullopt that stopped totalFrames, both read calls keep
    // returning nullopt.
    EXPECT_EQ(reader.read(1024), std::nullopt);
    EXPECT_EQ(reader.readMono(1024), std::nullopt);
}

// A requested count of 0 or -3 is treated as 1 and gives the mean, (0.5 - 0.25) / 2 = 0.125.
// Without a request both channels stay, and the first keeps its 0.5.
TEST(StreamingReader, ConvertsRateAndChannelsAcrossBlocks) {
    TempDir dir;
    test::ffmpeg("-f lavfi -i 'aevalsrc=0.5|-0.25:s=48000:d=2' -c:a flac", dir / "stereo.flac");
    struct Case {
        std::optional<int64_t> channels;
        int64_t expectedChannels;
        double firstChannelLevel;
    };
    for (const Case& c : {Case{1, 1, 0.125}, Case{0, 1, 0.125}, Case{-3, 1, 0.125}, Case{std::nullopt, 2, 0.5}}) {
        // 99 only labels the case without a channel count in failure output.
        SCOPED_TRACE(c.channels.value_or(99));
        AudioIO::StreamingReader reader(dir / "stereo.flac", c.channels, 16000);
        EXPECT_EQ(reader.channelCount(), c.expectedChannels);
        // The total counts source frames, 2 s at 48000 Hz, although the blocks come out at 16000
        // Hz.
        EXPECT_EQ(reader.totalSourceFrames(), 96000);
        std::vector<float> samples;
        EXPECT_NEAR(static_cast<double>(totalFrames(reader, 1000, nullptr, &samples)), 32000, 4);
        // 100 samples at each end are left out, where the resampler rings, hence the 200 taken off
        // the divisor.
        double level = std::accumulate(samples.begin() + 100, samples.end() - 100, 0.0) /
                       static_cast<double>(samples.size() - 200);
        EXPECT_NEAR(level, c.firstChannelLevel, 1e-3);
        // A resampler restarted per block would ring at every block edge.
        EXPECT_NEAR(*std::max_element(samples.begin() + 100, samples.end() - 100), c.firstChannelLevel, 2e-3);
    }
}

// The rate errors say "2ch" though no channel count was requested, so the file has been opened by
// then and supplied it.
TEST(StreamingReader, OpenErrorsNameTheirCause) {
    TempDir dir;
    test::writeFile(dir / "x.m4a", "not audio");
    test::ffmpeg("-f lavfi -i 'aevalsrc=0|0:s=8000:d=0.1' -c:a pcm_s16le", dir / "stereo.wav");
    struct Case {
        fs::path path;
        double rate;
        std::string prefix;
    };
    const Case cases[] = {
        {dir / "x.m4a", 16000, "open " + (dir / "x.m4a").string() + ": "},
        {dir / "stereo.wav", 0, "cannot build 0.0 Hz 2ch format"},
        {dir / "stereo.wav", -16000, "cannot build -16000.0 Hz 2ch format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        try {
            AudioIO::StreamingReader reader(c.path, std::nullopt, c.rate);
            ADD_FAILURE() << "opened";
        } catch (const AudioIOError& error) {
            EXPECT_EQ(error.kind(), AudioIOError::Kind::decodeFailed);
            // Only the beginning is compared, because the text after "open <path>: " gives a
            // reason this test does not fix.
            EXPECT_EQ(error.message().rfind(c.prefix, 0), 0u) << error.message();
        }
    }
}

// The capture path: 12.34 s of 48 kHz stereo handed over in uneven pieces becomes an .m4a whose
// length is exactly the input's, the encoder's priming and padding trimmed.
TEST(StreamingWriter, AacInPiecesKeepsBitRateAndExactLength) {
    TempDir dir;
    // 12.34 s * 48000 = 592320 frames.
    const size_t frames = 592320;
    auto samples = test::tone(440, 0.5, 48000, 2, frames);
    AudioIO::StreamingWriter writer(dir / "capture.m4a", 48000, 2, AudioFileFormat::aac(96000));
    std::span<const float> all(samples);
    for (size_t offset = 0; offset < all.size();) {
        // 9601 frames a piece: never a whole number of encoder frames.
        size_t piece = std::min<size_t>(all.size() - offset, 9601 * 2);
        writer.write(all.subspan(offset, piece));
        offset += piece;
    }
    writer.finish();
    auto probe = test::probeAudio(dir / "capture.m4a");
    EXPECT_EQ(probe.value("codec_name", ""), "aac");
    // ffprobe prints the duration as a string with six decimals, so this is an exact match.
    EXPECT_EQ(probe.value("duration", ""), "12.340000");
    // The argument's 96000 is kept. AudioIO::write would use 128000 for the same extension.
    EXPECT_NEAR(std::stod(probe.value("bit_rate", "0")), 96000, 9600);
    AudioIO::StreamingReader reader(dir / "capture.m4a", std::nullopt, 48000);
    EXPECT_EQ(reader.totalSourceFrames(), static_cast<int64_t>(frames));
}

// "aac.wav" holds AAC in a WAVE container: the argument picks the codec while the extension still
// picks the container. With no argument and an unknown extension, both fall back to 16-bit PCM in
// WAVE.
TEST(StreamingWriter, FormatArgumentThenExtensionThenWave) {
    struct Case {
        const char* name;
        std::optional<AudioFileFormat> format;
        const char* container;
        const char* codec;
    };
    const Case cases[] = {
        {"plain.m4a", std::nullopt, "mov,mp4,m4a,3gp,3g2,mj2", "aac"},
        {"pcm.caf", AudioFileFormat::pcm(), "caf", "pcm_s16le"},
        {"aac.wav", AudioFileFormat::aac(64000), "wav", "aac"},
        {"unknown.bin", std::nullopt, "wav", "pcm_s16le"},
    };
    TempDir dir;
    auto samples = test::tone(440, 0.5, 44100, 1, 44100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioIO::StreamingWriter writer(dir / c.name, 44100, 1, c.format);
        writer.write(samples);
        writer.finish();
        auto probe = test::probeAudio(dir / c.name);
        EXPECT_EQ(probe.value("format_name", ""), c.container);
        EXPECT_EQ(probe.value("codec_name", ""), c.codec);
    }
}

TEST(StreamingWriter, FramesAcrossBlocksAndWritesAfterFinish) {
    TempDir dir;
    AudioIO::StreamingWriter writer(dir / "out.wav", 16000, 2);
    // 65537 frames is one more than 65536, so the next write starts just past a power of two.
    writer.write(std::vector<float>(65537 * 2, 0.25f));
    // Five samples make two frames, and the odd one is dropped at finish: 65537 + 2 = 65539
    // frames.
    writer.write(std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f});
    writer.finish();
    try {
        writer.write(std::vector<float>{0.1f, 0.2f});
        FAIL() << "wrote after finish";
    } catch (const AudioIOError& error) {
        EXPECT_EQ(error.kind(), AudioIOError::Kind::unsupported);
        EXPECT_EQ(error.message(), "writer already finished");
    }
    EXPECT_EQ(test::probeAudio(dir / "out.wav").value("duration_ts", 0), 65539);
    auto channels = AudioIO::decode(dir / "out.wav", 16000);
    ASSERT_EQ(channels.size(), 2u);
    // Frames 65537 and 65538 are the two from the second write, (0.1, 0.2) and (0.3, 0.4). Finding
    // 0.1 and 0.4 here shows that nothing was lost or shifted between the writes.
    EXPECT_NEAR(channels[0][65537], 0.1, 1e-4);
    EXPECT_NEAR(channels[1][65538], 0.4, 1e-4);
}

// Half a second of stereo AAC does not fit into 4096 bytes, so the failure has to surface as an
// exception, at the latest from finish.
TEST(StreamingWriter, FailedFinishIsAnError) {
    TempDir dir;
    auto samples = test::tone(440, 0.5, 48000, 2, 24000);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        // The hard limit is lowered too, and an ordinary process cannot raise it again; that is
        // why only a child gets it.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        // When an exception leaves this block, the writer is destroyed before the handler runs, so
        // its destructor must also cope with the failed file.
        try {
            AudioIO::StreamingWriter writer(dir / "full.m4a", 48000, 2);
            writer.write(samples);
            writer.finish();
        } catch (const AudioIOError& error) {
            ::_exit(error.message().rfind("write failed: ", 0) == 0 ? 0 : 2);
        }
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported success, 2: wrong error";
}
