/*
 * Checks whole-file decoding and writing through AudioIO against files that ffmpeg makes and
 * ffprobe describes. Decode tests use constant levels or sine tones, whose mean, power and length
 * are known in advance, so a wrong downmix, rate or channel shows up as a wrong number. Write
 * tests compare the container, codec and bit rate found on disk with what the extension or the
 * format argument should give. The failure tests check the error kind and message, and the
 * disk-limit test runs in a forked child because the limit belongs to a process.
 */
#include "speech/runtime/audio/AudioIO.h"
#include "speech/runtime/audio/StreamingAudio.h"
#include "tests/speech/runtime/audio/AudioFixtures.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <numeric>

using namespace tovik;
using tovik::test::TempDir;
namespace fs = std::filesystem;

namespace {

double meanOf(const std::vector<float>& samples, size_t from, size_t to) {
    return std::accumulate(samples.begin() + static_cast<long>(from), samples.begin() + static_cast<long>(to), 0.0) /
           static_cast<double>(to - from);
}

// An empty `message` accepts every reason except "cannot build converter". That text belongs to
// input without any frames, so the check keeps unreadable input apart from empty input.
void expectDecodeFailed(const std::function<void()>& decode, const std::string& message) {
    try {
        decode();
        ADD_FAILURE() << "decode succeeded";
    } catch (const AudioIOError& error) {
        EXPECT_EQ(error.kind(), AudioIOError::Kind::decodeFailed);
        if (!message.empty()) {
            EXPECT_EQ(error.message(), message);
        } else {
            EXPECT_NE(error.message(), "cannot build converter");
        }
    }
}

std::vector<uint8_t> bytesOf(const fs::path& path) {
    std::string text = test::readFile(path);
    return {text.begin(), text.end()};
}

}  // namespace

// The six constants add up to 2.1, so their mean is 0.35; 2 s at 16000 Hz makes 32000 samples.
TEST(AudioDecode, SixChannelsBecomeTheirMeanAtTheModelRate) {
    TempDir dir;
    test::ffmpeg("-f lavfi -i 'aevalsrc=0.1|0.2|0.3|0.4|0.5|0.6:s=44100:d=2' -c:a flac", dir / "six.flac");
    auto mono = AudioIO::decodeMono(dir / "six.flac", 16000);
    EXPECT_NEAR(static_cast<double>(mono.size()), 32000, 4);
    // The first and last 1000 samples are left out because a resampler rings where a constant
    // signal starts and stops.
    EXPECT_NEAR(meanOf(mono, 1000, 31000), 0.35, 1e-3);
    // The mean alone could hide a ripple; the minimum shows that the level is flat.
    EXPECT_NEAR(*std::min_element(mono.begin() + 1000, mono.begin() + 31000), 0.35, 1e-3);
}

TEST(AudioDecode, StereoToMonoIsTheMeanNotFFmpegsDownmix) {
    TempDir dir;
    test::ffmpeg("-f lavfi -i 'aevalsrc=0.5|0:s=16000:d=1' -c:a pcm_s16le", dir / "left.wav");
    auto mono = AudioIO::decodeMono(dir / "left.wav", 16000);
    // Source and target rates are equal, so the length must be exact, with no tolerance for
    // resampling.
    ASSERT_EQ(mono.size(), 16000u);
    EXPECT_NEAR(meanOf(mono, 0, mono.size()), 0.25, 1e-3);
}

TEST(AudioDecode, StereoKeepsTwoChannelsAtAThirdOfTheLength) {
    TempDir dir;
    test::ffmpeg("-f lavfi -i 'aevalsrc=0.5|-0.25:s=48000:d=3' -c:a pcm_s16le", dir / "stereo.wav");
    auto channels = AudioIO::decode(dir / "stereo.wav", 16000);
    ASSERT_EQ(channels.size(), 2u);
    // 3 s at 48000 Hz is 144000 frames, and a third of that is 48000. The two levels differ in
    // size and sign, so swapped or mixed channels would fail the means below.
    EXPECT_NEAR(static_cast<double>(channels[0].size()), 48000, 4);
    EXPECT_EQ(channels[0].size(), channels[1].size());
    EXPECT_NEAR(meanOf(channels[0], 1000, 47000), 0.5, 1e-3);
    EXPECT_NEAR(meanOf(channels[1], 1000, 47000), -0.25, 1e-3);
}

TEST(AudioDecode, AudioIsFoundBesideCoverArtAndVideo) {
    TempDir dir;
    test::ffmpeg("-f lavfi -i 'testsrc=s=64x64:d=1' -frames:v 1", dir / "cover.png");
    // The picture is stored as a video stream of the MP3, so the file holds more than audio.
    test::ffmpeg("-f lavfi -i 'sine=f=440:r=44100:d=2' -i " + test::shellQuote((dir / "cover.png").string()) +
                     " -map 0 -map 1 -c:a libmp3lame -c:v mjpeg -disposition:v attached_pic",
                 dir / "song.mp3");
    test::ffmpeg("-f lavfi -i 'testsrc=s=64x64:r=10:d=2' -f lavfi -i 'sine=f=440:r=48000:d=2' -c:v mpeg4 -c:a aac",
                 dir / "clip.mp4");
    for (const char* name : {"song.mp3", "clip.mp4"}) {
        SCOPED_TRACE(name);
        auto mono = AudioIO::decodeMono(dir / name, 16000);
        // Lossy codecs may add priming and padding, hence a tolerance of 200 samples instead of 4.
        EXPECT_NEAR(static_cast<double>(mono.size()), 32000, 200);
        double energy = 0;
        for (float x : mono) energy += static_cast<double>(x) * x;
        // The mean power of a sine is half its squared amplitude: 0.125 * 0.125 / 2 = 0.0078.
        // Silence or a wrongly chosen stream would miss it.
        EXPECT_NEAR(energy / static_cast<double>(mono.size()), 0.125 * 0.125 / 2, 2e-3);  // sine=... has amplitude 1/8
    }
}

// Text and missing files must fail with a reason of their own, while a zero-byte file and a valid
// WAV without frames both report "cannot build converter".
TEST(AudioDecode, UnreadableAndEmptyFilesFailWithTheirReasons) {
    TempDir dir;
    test::writeFile(dir / "x.m4a", "this is a text file, not audio\n");
    test::writeFile(dir / "empty.wav", "");
    // `-t 0` writes a proper WAV header followed by no audio.
    test::ffmpeg("-f lavfi -i 'anullsrc=r=16000:cl=mono' -t 0 -c:a pcm_s16le", dir / "noframes.wav");
    expectDecodeFailed([&] { AudioIO::decode(dir / "x.m4a", 16000); }, "");
    expectDecodeFailed([&] { AudioIO::decode(dir / "missing.wav", 16000); }, "");
    expectDecodeFailed([&] { AudioIO::decode(dir / "empty.wav", 16000); }, "cannot build converter");
    expectDecodeFailed([&] { AudioIO::decodeMono(dir / "noframes.wav", 16000); }, "cannot build converter");
    expectDecodeFailed([&] { AudioIO::decode(std::nullopt, std::nullopt, std::nullopt, 16000); },
                       "no path or bytes");
}

// XDG_RUNTIME_DIR is pointed into the test's own directory, so the temporary files made for
// in-memory input can be looked for there. The folder has to be empty after a good decode, a
// failed one and one without bytes.
TEST(AudioDecode, BytesLeaveNoTemporaryFileBehind) {
    TempDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    fs::path temporary = dir / "tovik";
    test::ffmpeg("-f lavfi -i 'sine=f=440:r=16000:d=1' -c:a flac", dir / "tone.flac");
    auto good = bytesOf(dir / "tone.flac");
    // The first 100 bytes keep the start of the FLAC file but cut off its audio.
    std::vector<uint8_t> bad(good.begin(), good.begin() + 100);

    EXPECT_EQ(AudioIO::decodeMono(good, 16000).size(), 16000u);
    expectDecodeFailed([&] { AudioIO::decode(bad, 16000); }, "");
    expectDecodeFailed([&] { AudioIO::decode(std::vector<uint8_t>{}, 16000); }, "cannot build converter");
    // Checked first: the folder's existence shows that the decoder really worked under this
    // directory, so its emptiness means something.
    EXPECT_TRUE(fs::is_directory(temporary));
    EXPECT_TRUE(fs::is_empty(temporary));
}

// One call of AudioIO::write and what ffprobe must report; `format` is the argument passed, not
// the expected result.
struct WriteCase {
    const char* name;
    AudioFileFormat format;
    const char* container;
    const char* codec;
    int64_t bitRate;  // 0: PCM
};

// Each known extension is paired with an argument that disagrees with it, and the extension wins.
// Only "out.raw" has an unknown extension, so there the argument decides. "out.AIFF" shows that
// case is ignored.
TEST(AudioWrite, ExtensionOrFormatChoosesContainerAndCodec) {
    const WriteCase cases[] = {
        {"out.m4a", AudioFileFormat::wav(), "mov,mp4,m4a,3gp,3g2,mj2", "aac", 128000},
        {"out.raw", AudioFileFormat::aac(64000), "aac", "aac", 64000},
        {"out.aac", AudioFileFormat::pcm(), "aac", "aac", 128000},
        {"out.caf", AudioFileFormat::aac(64000), "caf", "pcm_s16le", 0},
        {"out.AIFF", AudioFileFormat::aac(64000), "aiff", "pcm_s16be", 0},
        {"out.wav", AudioFileFormat::aac(64000), "wav", "pcm_s16le", 0},
    };
    TempDir dir;
    auto samples = test::tone(440, 0.5, 48000, 2, 48000 * 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioIO::write(samples, 48000, 2, dir / c.name, c.format);
        auto probe = test::probeAudio(dir / c.name);
        EXPECT_EQ(probe.value("format_name", ""), c.container);
        EXPECT_EQ(probe.value("codec_name", ""), c.codec);
        EXPECT_EQ(probe.value("sample_rate", ""), "48000");
        EXPECT_EQ(probe.value("channels", 0), 2);
        if (c.bitRate > 0) {
            // ffprobe gives bit rates as strings. An encoder only approaches its target, so 10
            // percent either way is accepted.
            EXPECT_NEAR(std::stod(probe.value("bit_rate", "0")), static_cast<double>(c.bitRate),
                        0.1 * static_cast<double>(c.bitRate));
        }
    }
}

// Compares the decoded tone with the written one sample by sample, so both the length and the
// alignment must survive the encoder's priming and padding.
TEST(AudioWrite, AacRoundTripKeepsTheToneAndTheExactLength) {
    TempDir dir;
    const size_t frames = 123400;  // 2.57 s: not a whole number of encoder frames
    auto samples = test::tone(440, 0.5, 48000, 1, frames);
    // The extension names AAC at 128000 bits per second, and a known extension wins over the argument.
    AudioIO::write(samples, 48000, 1, dir / "tone.m4a", AudioFileFormat::aac(96000));
    auto probe = test::probeAudio(dir / "tone.m4a");
    EXPECT_EQ(probe.value("codec_name", ""), "aac");
    EXPECT_NEAR(std::stod(probe.value("bit_rate", "0")), 128000, 12800);

    auto back = AudioIO::decodeMono(dir / "tone.m4a", 48000);
    ASSERT_EQ(back.size(), frames);
    double error = 0, power = 0;
    // The ends are skipped because the tone starts and stops abruptly there. The limit is tight
    // enough to catch a shift of one sample: at 440 Hz and 48000 Hz that is 0.0576 radians, a
    // relative error of about 0.0033, above 1e-3.
    for (size_t i = 1000; i < frames - 1000; ++i) {
        error += std::pow(back[i] - samples[i], 2);
        power += std::pow(samples[i], 2);
    }
    EXPECT_LT(error / power, 1e-3) << "the decoded tone is not the written one (shifted or distorted)";
}

// Three samples in two channels make one whole frame and a leftover sample; a single sample makes
// no frame, yet a file is still written.
TEST(AudioWrite, IncompleteFramesAreDropped) {
    TempDir dir;
    AudioIO::write(std::vector<float>{0.1f, 0.2f, 0.3f}, 16000, 2, dir / "one.aiff", AudioFileFormat::pcm());
    AudioIO::write(std::vector<float>{0.1f}, 16000, 2, dir / "none.aiff", AudioFileFormat::pcm());
    EXPECT_EQ(test::probeAudio(dir / "one.aiff").value("duration_ts", 0), 1);
    EXPECT_EQ(test::probeAudio(dir / "none.aiff").value("duration_ts", 0), 0);
    EXPECT_EQ(AudioIO::decode(dir / "one.aiff", 16000)[1].size(), 1u);
}

TEST(AudioWrite, RefusedBitRateFallsBackToQualityAndImpossibleFormatsFail) {
    TempDir dir;
    auto samples = test::tone(440, 0.5, 48000, 2, 48000);
    // A bit rate of 0 must not make the write fail; the result is still AAC.
    AudioIO::write(samples, 48000, 2, dir / "quality.m4a", AudioFileFormat::aac(0));
    EXPECT_EQ(test::probeAudio(dir / "quality.m4a").value("codec_name", ""), "aac");

    // `message` is only the beginning of the expected text, since the third case ends with a
    // reason that comes from elsewhere.
    struct Refusal {
        int64_t rate;
        int64_t channels;
        const char* name;
        std::string message;
    };
    // No channels or no rate cannot be described at all. 12345 Hz can be described, but is not a
    // sample rate AAC offers, so that case fails on opening the output.
    const Refusal refusals[] = {
        {48000, 0, "zero.m4a", "cannot describe 0ch @ 48000 Hz"},
        {0, 2, "zero.m4a", "cannot describe 2ch @ 0 Hz"},
        {12345, 2, "odd.m4a", "cannot open " + (dir / "odd.m4a").string() + " for writing: "},
    };
    AudioFileFormat pcm = AudioFileFormat::pcm();
    try {
        // encodeFile takes the format as given. AudioIO::write would let the .m4a extension choose
        // AAC, and PCM would never reach the container.
        AudioIO::encodeFile(samples, 48000, 2, dir / "pcm.m4a", pcm);
        ADD_FAILURE() << "PCM written into an MP4";
    } catch (const AudioIOError& error) {
        // rfind with position 0 tests only the start of the string, so this means "begins with".
        EXPECT_EQ(error.message().rfind("cannot open " + (dir / "pcm.m4a").string() + " for writing: ", 0), 0u);
        EXPECT_FALSE(fs::exists(dir / "pcm.m4a")) << "a refused file was left behind";
    }
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.message);
        try {
            AudioIO::write(samples, r.rate, r.channels, dir / r.name, AudioFileFormat::aac(128000));
            ADD_FAILURE() << "write succeeded";
        } catch (const AudioIOError& error) {
            EXPECT_EQ(error.kind(), AudioIOError::Kind::unsupported);
            EXPECT_EQ(error.message().substr(0, r.message.size()), r.message);
        }
    }
}

// A file size limit stands in for a full disk: FFmpeg buffers small files until the trailer, so
// a short file fails only when it is finished, a longer one while its blocks are written.
TEST(AudioWrite, FullDiskIsReportedNeverSuccess) {
    TempDir dir;
    // At 128000 bits per second, 1 s is about 16000 bytes and 6 s about 96000, both well over the
    // 8192 allowed below.
    for (size_t seconds : {1, 6}) {
        SCOPED_TRACE(seconds);
        auto samples = test::tone(440, 0.5, 48000, 2, 48000 * seconds);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The default action of SIGXFSZ would kill the child at the limit. With the signal
            // ignored, the write itself fails and the error can reach AudioIO::write.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{8192, 8192};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            // The child reports only through its exit code. It leaves with _exit, which runs no
            // destructors or exit handlers, so it neither cleans up objects the parent still uses
            // nor goes on running the other tests.
            try {
                AudioIO::write(samples, 48000, 2, dir / "full.m4a", AudioFileFormat::aac(128000));
            } catch (const AudioIOError& error) {
                bool expected = error.kind() == AudioIOError::Kind::unsupported &&
                                error.message().rfind("write failed at frame ", 0) == 0;
                ::_exit(expected ? 0 : 2);
            }
            ::_exit(1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child killed by a signal has no exit code to read, so that is ruled out first.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported success, 2: wrong error";
    }
}

// Extensions match in any mix of case, and an unknown one gives nullopt. AAC formats with
// different bit rates are unequal. Only AAC has settings to fall back to; PCM has none.
TEST(AudioFileFormatTest, ExtensionsAndSettings) {
    EXPECT_EQ(AudioFileFormat::fromPathExtension("WAVE"), AudioFileFormat::wav());
    EXPECT_EQ(AudioFileFormat::fromPathExtension("M4a"), AudioFileFormat::aac(128000));
    EXPECT_EQ(AudioFileFormat::fromPathExtension("aif"), AudioFileFormat::pcm());
    EXPECT_EQ(AudioFileFormat::fromPathExtension("mp3"), std::nullopt);
    EXPECT_NE(AudioFileFormat::aac(64000), AudioFileFormat::aac(128000));
    EXPECT_EQ(AudioFileFormat::wav().settings(16000, 1), AudioFileFormat::pcm().settings(16000, 1));
    EXPECT_EQ(AudioFileFormat::wav().fallbackSettings(16000, 1), std::nullopt);
    EXPECT_EQ(AudioFileFormat::aac(64000).fallbackSettings(48000, 2)->quality, 96);
}

// An AIFF header whose frame count claims 2^31 frames for one second of audio: the length comes
// from decoding, and the claim must not size an allocation (at 24 times the rate it would need
// about 200 GB).
TEST(AudioDecode, ForgedLengthInTheHeaderIsNotTrusted) {
    TempDir dir;
    test::ffmpeg("-f lavfi -i 'sine=f=440:r=8000:d=1' -fflags +bitexact -c:a pcm_s16be", dir / "forged.aiff");
    std::string bytes = test::readFile(dir / "forged.aiff");
    size_t comm = bytes.find("COMM");
    ASSERT_NE(comm, std::string::npos);
    // In an AIFF file the COMM id and the chunk size take 4 bytes each and the channel count 2, so
    // the frame count starts at offset 10.
    bytes.replace(comm + 10, 4, std::string("\x7f\xff\xff\xf0", 4));  // big-endian frame count
    test::writeFile(dir / "forged.aiff", bytes);
    // Makes sure ffprobe sees the forged count; otherwise the checks below would pass on an
    // ordinary file.
    ASSERT_EQ(test::probeAudio(dir / "forged.aiff").value("duration_ts", 0), 0x7ffffff0) << "fixture not forged";

    // The file really holds 8000 frames, and 192000 / 8000 = 24 times as many come out. The
    // streaming reader must likewise report the 8000 real frames, not the claim.
    EXPECT_EQ(AudioIO::decodeMono(dir / "forged.aiff", 192000).size(), 192000u);
    EXPECT_EQ(AudioIO::StreamingReader(dir / "forged.aiff", 1, 8000).totalSourceFrames(), 8000);
}

// FFmpeg reads a leading "concat:" as a protocol. The name has to be passed as a relative path,
// since an absolute one begins with a slash and would not look like a protocol.
TEST(AudioDecode, FileNamesThatLookLikeProtocolsAreFiles) {
    TempDir dir;
    test::ffmpeg("-f lavfi -i 'sine=f=440:r=16000:d=1' -c:a pcm_s16le", dir / "concat:tone.wav");
    const fs::path previous = fs::current_path();
    fs::current_path(dir.path());
    size_t frames = 0;
    // The current directory belongs to the whole process. EXPECT_NO_THROW catches an exception
    // here, so the line that restores the directory runs even when decoding fails.
    EXPECT_NO_THROW(frames = AudioIO::decodeMono(fs::path("concat:tone.wav"), 16000).size());
    fs::current_path(previous);
    EXPECT_EQ(frames, 16000u);
}
