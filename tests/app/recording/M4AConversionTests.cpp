#include "app/recording/CaptureFile.h"
#include "app/recording/M4AConversion.h"
#include "app/recording/RecorderError.h"
#include "tests/app/recording/CaptureTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern "C" {
#include <libavutil/error.h>
}

using namespace tovik;
using namespace tovik::test;
namespace fs = std::filesystem;

namespace {

constexpr int64_t headerBytes = 68;

std::string majorBrand(const fs::path& file) {
    return runCommand("ffprobe -v error -show_entries format_tags=major_brand -of default=nw=1:nk=1 " +
                      shellQuote(file.string())).output;
}

std::string convertFailure(const fs::path& caf) {
    try {
        convertToM4A(caf);
    } catch (const RecorderError& error) {
        return error.message();
    }
    return "converted";
}

std::string expectedFailure(int status, const fs::path& caf) {
    return "Omzetten naar .m4a mislukt (fout " + std::to_string(status) + "). Het .caf-bestand blijft staan: " +
           caf.string();
}

}  // namespace

TEST(M4AConversion, CaptureBecomesStereoAacAt48kHzOfTheSameLengthWithBothTones) {
    TempDir dir;
    const fs::path caf = dir / "Gesprek.caf";
    writeToneCapture(caf, 592'320);  // 12.34 s
    EXPECT_EQ(convertToM4A(caf), dir / "Gesprek.m4a");
    EXPECT_FALSE(fs::exists(caf));
    EXPECT_FALSE(fs::exists(dir / "Gesprek.converting.m4a"));

    const fs::path m4a = dir / "Gesprek.m4a";
    const auto stream = probeStream(m4a);
    EXPECT_EQ(stream.at("codec_name"), "aac");
    EXPECT_EQ(stream.at("sample_rate"), "48000");
    EXPECT_EQ(stream.at("channels"), "2");
    EXPECT_EQ(majorBrand(m4a), "M4A \n");

    // Each channel keeps its own tone, 40 dB above the other one.
    const auto decoded = decodeWithFFmpeg(m4a);
    EXPECT_GT(tonePower(decoded, 0, 440, 48'000), 1e4 * tonePower(decoded, 0, 1000, 48'000));
    EXPECT_GT(tonePower(decoded, 1, 1000, 48'000), 1e4 * tonePower(decoded, 1, 440, 48'000));
}

TEST(M4AConversion, MeasuredLengthIsTheCapturedLengthNotCountingTheEncoderPriming) {
    TempDir dir;
    // 12.34 s; a length that is no whole millisecond; less than one encoder frame.
    for (const int64_t frames : {592'320, 59'259, 1'000}) {
        const fs::path caf = dir / (std::to_string(frames) + ".caf");
        writeToneCapture(caf, frames);
        const double duration = std::stod(probeStream(convertToM4A(caf)).at("duration"));
        EXPECT_NEAR(duration, static_cast<double>(frames) / 48'000, 0.00001) << frames;
    }
}

TEST(M4AConversion, ExistingM4AAndStaleTemporaryFileAreReplaced) {
    TempDir dir;
    writeToneCapture(dir / "a.caf", 48'000);
    writeFile(dir / "a.m4a", "older recording");
    writeFile(dir / "a.converting.m4a", "left by a crash");
    convertToM4A(dir / "a.caf");
    EXPECT_EQ(probeStream(dir / "a.m4a").at("codec_name"), "aac");
    EXPECT_NEAR(std::stod(probeStream(dir / "a.m4a").at("duration")), 1.0, 0.001);
    EXPECT_FALSE(fs::exists(dir / "a.converting.m4a"));
    EXPECT_FALSE(fs::exists(dir / "a.caf"));
}

TEST(M4AConversion, UnreadableCaptureFailsWithItsPathAndLeavesEveryFileAsItWas) {
    TempDir dir;
    writeToneCapture(dir / "real.caf", 4'800);
    const std::string real = readFile(dir / "real.caf");
    struct Case {
        const char* name;
        std::string content;
        int status;
    };
    const Case cases[] = {
        {"text", "this is not audio", AVERROR_INVALIDDATA},
        {"header-cut", real.substr(0, 40), AVERROR_INVALIDDATA},
        {"empty", "", AVERROR_INVALIDDATA},
        {"missing", "", AVERROR(ENOENT)},
    };
    for (const Case& c : cases) {
        const fs::path caf = dir / (std::string(c.name) + ".caf");
        const fs::path m4a = dir / (std::string(c.name) + ".m4a");
        if (c.status != AVERROR(ENOENT)) writeFile(caf, c.content);
        writeFile(m4a, "the recording's earlier audio");
        EXPECT_EQ(convertFailure(caf), expectedFailure(c.status, caf)) << c.name;
        EXPECT_EQ(fs::exists(caf), c.status != AVERROR(ENOENT)) << c.name;
        if (fs::exists(caf)) {
            EXPECT_EQ(readFile(caf), c.content) << c.name;
        }
        EXPECT_EQ(readFile(m4a), "the recording's earlier audio") << c.name;
        EXPECT_FALSE(fs::exists(dir / (std::string(c.name) + ".converting.m4a"))) << c.name;
    }
}

TEST(M4AConversion, DiskFullWhileEncodingKeepsTheCaptureAndLeavesNoTemporaryFile) {
    TempDir dir;
    // Room for the 2 s capture file and 16 KB more; its .m4a needs about 32 KB.
    SmallFileSystem small(dir / "small", "768k");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const fs::path caf = small.path() / "rec.caf";
    writeToneCapture(caf, 96'000);
    const uintmax_t size = fs::file_size(caf);
    EXPECT_EQ(convertFailure(caf), expectedFailure(AVERROR(ENOSPC), caf));
    EXPECT_EQ(fs::file_size(caf), size);
    EXPECT_FALSE(fs::exists(small.path() / "rec.converting.m4a"));
    EXPECT_FALSE(fs::exists(small.path() / "rec.m4a"));
}

TEST(M4AConversion, CaptureOfAKilledRecorderReadsToItsLastWholeFrameAndConverts) {
    TempDir dir;
    const fs::path url = dir / "crash.caf";
    const fs::path devtool = buildDir() / "tools/devtool/tovik-devtool";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::execl(devtool.c_str(), devtool.c_str(), "caf-write", "60", url.c_str(), "--realtime", nullptr);
        ::_exit(127);
    }
    // Kill once 3 s of audio have reached the file.
    const uintmax_t threeSeconds = headerBytes + 3 * 48'000 * 8;
    for (int i = 0; i < 3000; ++i) {
        std::error_code ec;
        const uintmax_t size = fs::file_size(url, ec);
        if (!ec && size >= threeSeconds) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    // The data size of a file that was never closed still says "to the end of the file".
    const std::string header = readFile(url).substr(52, 12);
    EXPECT_EQ(header.substr(0, 4), "data");
    EXPECT_EQ(header.substr(4), std::string(8, '\xff'));

    // A write cut short mid-frame leaves a fragment that no reader may take for a frame.
    const int64_t frames = static_cast<int64_t>(fs::file_size(url) - headerBytes) / 8;
    std::string bytes = readFile(url);
    writeFile(url, bytes.append("\x01\x02\x03", 3));
    EXPECT_GE(frames, 3 * 48'000);
    EXPECT_TRUE(readCapture(url) == toneFrames(0, frames, 48'000));
    EXPECT_EQ(static_cast<int64_t>(decodeWithFFmpeg(url).size()) / 2, frames);

    const fs::path m4a = convertToM4A(url);
    const double duration = std::stod(probeStream(m4a).at("duration"));
    EXPECT_NEAR(duration, static_cast<double>(frames) / 48'000, 0.001);
    EXPECT_NEAR(duration, 3.0, 0.1);
}
