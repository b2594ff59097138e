/*
 * Checks how convertToM4A turns a captured .caf into an .m4a beside it, and what stays on disk
 * when it cannot. The tests write a capture into a temporary folder, damage it where the case
 * needs that, convert it, and examine the result with ffprobe and an FFmpeg decode. After a
 * success the .caf and the .converting.m4a temporary are gone; after a refusal or failure the
 * capture must still be there with its content. Failures go through convertFailure, which turns
 * the exception's text into a value to compare. A frame is two 32-bit floats, 8 bytes, at 48 kHz.
 */
#include "app/capture/CaptureFile.h"
#include "app/capture/FileWriter.h"
#include "app/capture/M4AConversion.h"
#include "app/capture/RecorderMessages.h"
#include "app/files/RecorderError.h"
#include "tests/app/capture/CaptureTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <limits>
#include <sys/stat.h>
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

// The nw and nk options drop ffprobe's section wrapper and the key, so the output is the bare
// brand followed by a newline.
std::string majorBrand(const fs::path& file) {
    return runCommand("ffprobe -v error -show_entries format_tags=major_brand -of default=nw=1:nk=1 " +
                      shellQuote(file.string())).output;
}

// Gives "converted" when nothing was thrown, so a test that expects a failure message also fails
// when the conversion wrongly succeeds. Only RecorderError is turned into text; an exception
// outside that type passes through and fails the test.
std::string convertFailure(const fs::path& caf) {
    try {
        convertToM4A(caf);
    } catch (const RecorderError& error) {
        return error.message();
    }
    return "converted";
}

// Takes the explanation from statusExplained itself, so a match proves the status and the path,
// not the wording of the explanation.
// FailureMessagesExplainTheStatusAndAMissingCaptureIsNotSaidToStay spells out the whole text for
// that.
std::string expectedFailure(int status, const fs::path& caf) {
    return "Omzetten naar .m4a mislukt (fout " + statusExplained(status) + "). Het .caf-bestand blijft staan: " +
           caf.string();
}

// A capture file of `samples` interleaved stereo frames, written as the recorder writes them.
void writeCapture(const fs::path& file, const std::vector<float>& samples) {
    CaptureFileWriter writer(file, 2, 48'000);
    int64_t stored = 0;
    // append counts frames, not floats: 96,000 samples are 48,000 frames. An ASSERT here leaves
    // only this helper; the calling test is marked as failed but runs on.
    ASSERT_EQ(writer.append(samples.data(), static_cast<int64_t>(samples.size() / 2), stored), 0);
    ASSERT_EQ(writer.close(), 0);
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
    // A brand is four characters, so "M4A" is padded with a space; the newline comes from ffprobe.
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
        // A file name per length keeps the cases apart, so a result left by one length cannot be
        // measured for the next.
        const fs::path caf = dir / (std::to_string(frames) + ".caf");
        writeToneCapture(caf, frames);
        const double duration = std::stod(probeStream(convertToM4A(caf)).at("duration"));
        // The tolerance is 10 µs, about half a frame (one frame lasts 20.8 µs), so a length that
        // is off by a single frame fails. Counting one AAC frame of 1,024 samples as sound would
        // add 21 ms.
        EXPECT_NEAR(duration, static_cast<double>(frames) / 48'000, 0.00001) << frames;
    }
}

TEST(M4AConversion, ExistingM4AAndStaleTemporaryFileAreReplaced) {
    TempDir dir;
    writeToneCapture(dir / "a.caf", 48'000);
    // Neither leftover is valid audio, so finding AAC of one second below proves that the old
    // content was replaced, not kept or appended to.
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
    // The 40 bytes of "header-cut" end before the data chunk, whose type stands at offset 52, so
    // the file starts as a real capture but never reaches its audio.
    const Case cases[] = {
        {"text", "this is not audio", AVERROR_INVALIDDATA},
        {"header-cut", real.substr(0, 40), AVERROR_INVALIDDATA},
        {"empty", "", AVERROR_INVALIDDATA},
    };
    for (const Case& c : cases) {
        const fs::path caf = dir / (std::string(c.name) + ".caf");
        const fs::path m4a = dir / (std::string(c.name) + ".m4a");
        if (c.status != AVERROR(ENOENT)) writeFile(caf, c.content);
        // An .m4a of an earlier conversion already has the result's name. It must survive a failed
        // conversion, so the result may take that name only once it is complete.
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

TEST(M4AConversion, ACaptureStillHeldByItsWriterIsNeitherConvertedNorRemoved) {
    TempDir dir;
    const fs::path caf = dir / "rec.caf";
    {
        CaptureFileWriter writer(caf, 2, 48'000);
        const std::vector<float> frames(2 * 4800, 0.25f);
        int64_t stored = 0;
        ASSERT_EQ(writer.append(frames.data(), 4800, stored), 0);
        EXPECT_TRUE(isCaptureInUse(caf));
        // Refused with a type of its own, not a message to compare: the capture is intact and can
        // be converted once the writer lets go, as the lines after the block show.
        EXPECT_THROW(convertToM4A(caf), CaptureInUse);
        EXPECT_TRUE(fs::exists(caf));
        EXPECT_FALSE(fs::exists(dir / "rec.m4a"));
        ASSERT_EQ(writer.close(), 0);
    }
    EXPECT_FALSE(isCaptureInUse(caf));
    EXPECT_EQ(convertToM4A(caf), dir / "rec.m4a");
    EXPECT_FALSE(fs::exists(caf));
}

TEST(M4AConversion, DiskFullWhileEncodingKeepsTheCaptureAndLeavesNoTemporaryFile) {
    TempDir dir;
    // Room for the 2 s capture file and 16 KB more; its .m4a needs about 32 KB.
    SmallFileSystem small(dir / "small", "768k");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const fs::path caf = small.path() / "rec.caf";
    writeToneCapture(caf, 96'000);
    // Taken before the attempt, so that a capture cut short or rewritten by the failed conversion
    // shows as a different size.
    const uintmax_t size = fs::file_size(caf);
    EXPECT_EQ(convertFailure(caf), expectedFailure(AVERROR(ENOSPC), caf));
    EXPECT_EQ(fs::file_size(caf), size);
    EXPECT_FALSE(fs::exists(small.path() / "rec.converting.m4a"));
    EXPECT_FALSE(fs::exists(small.path() / "rec.m4a"));
}

TEST(M4AConversion, CaptureOfAKilledRecorderReadsToItsLastWholeFrameAndConverts) {
    TempDir dir;
    const fs::path url = dir / "crash.caf";
    const fs::path devtool = tovik::test::devtoolPath();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must become the devtool or vanish. If exec fails, _exit ends it without running
    // destructors, which would otherwise delete the temporary folder the parent still uses.
    if (child == 0) {
        ::execl(devtool.c_str(), devtool.c_str(), "caf-write", "60", url.c_str(), "--realtime", nullptr);
        ::_exit(127);
    }
    // Kill once 3 s of audio have reached the file.
    const uintmax_t threeSeconds = captureHeaderBytes + 3 * 48'000 * 8;
    // Polls every 5 ms, for 15 s or somewhat more, and ignores the error while the file does not
    // exist yet. If the audio never gets that far the loop simply ends, and the frame count check
    // below reports it.
    for (int i = 0; i < 3000; ++i) {
        std::error_code ec;
        const uintmax_t size = fs::file_size(url, ec);
        if (!ec && size >= threeSeconds) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::kill(child, SIGKILL);
    // The child stays a zombie until it is waited for, so the kill above cannot hit another
    // process even if the child had already ended. A devtool that ended by itself, or never
    // started (status 127), is no killed recorder and stops the test at the next check.
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    // The data size of a file that was never closed still says "to the end of the file".
    const std::string header = readFile(url).substr(52, 12);
    EXPECT_EQ(header.substr(0, 4), "data");
    EXPECT_EQ(header.substr(4), std::string(8, '\xff'));

    // A write cut short mid-frame leaves a fragment that no reader may take for a frame.
    const int64_t frames = static_cast<int64_t>(fs::file_size(url) - captureHeaderBytes) / 8;
    std::string bytes = readFile(url);
    writeFile(url, bytes.append("\x01\x02\x03", 3));
    EXPECT_GE(frames, 3 * 48'000);
    // The tone is computed from the frame number, so the recovered audio can be compared sample
    // for sample from frame 0: a lost or shifted block would show.
    EXPECT_TRUE(readCapture(url) == toneFrames(0, frames, 48'000));
    EXPECT_EQ(static_cast<int64_t>(decodeWithFFmpeg(url).size()) / 2, frames);

    const fs::path m4a = convertToM4A(url);
    const double duration = std::stod(probeStream(m4a).at("duration"));
    EXPECT_NEAR(duration, static_cast<double>(frames) / 48'000, 0.001);
    // Also bounds how far the writer ran past the 3 s mark before it was killed, at most about 0.1
    // s.
    EXPECT_NEAR(duration, 3.0, 0.1);
}

// The texts are written out in full here, number and explanation included, so a change to the
// wording or to statusExplained shows. A missing file gets another last sentence, since nothing
// stays behind that the message could point to.
TEST(M4AConversion, FailureMessagesExplainTheStatusAndAMissingCaptureIsNotSaidToStay) {
    TempDir dir;
    writeFile(dir / "text.caf", "this is not audio");
    EXPECT_EQ(convertFailure(dir / "text.caf"),
              "Omzetten naar .m4a mislukt (fout -1094995529: Invalid data found when processing input). Het "
              ".caf-bestand blijft staan: " + (dir / "text.caf").string());
    EXPECT_EQ(convertFailure(dir / "missing.caf"),
              "Omzetten naar .m4a mislukt (fout -2: No such file or directory). Er is geen opnamebestand: " +
                  (dir / "missing.caf").string());
    EXPECT_FALSE(fs::exists(dir / "missing.m4a"));
}

// When source and result are one file, writing the result would destroy the only copy of the
// recording. The refusal must therefore come before anything is written, whether the names are
// equal or only the file behind them is.
TEST(M4AConversion, CaptureAlreadyNamedM4AIsRefusedAndKept) {
    TempDir dir;
    const fs::path capture = dir / "Gesprek.m4a";
    writeToneCapture(capture, 4'800);
    const std::string before = readFile(capture);
    EXPECT_EQ(convertFailure(capture),
              "Omzetten naar .m4a mislukt: het opnamebestand heeft al de naam van het resultaat. Het bestand blijft "
              "staan: " + capture.string());
    EXPECT_EQ(readFile(capture), before);
    // A hard link under the result's name is the same file too.
    writeToneCapture(dir / "b.caf", 4'800);
    fs::create_hard_link(dir / "b.caf", dir / "b.m4a");
    EXPECT_NE(convertFailure(dir / "b.caf"), "converted");
    EXPECT_EQ(readFile(dir / "b.caf"), readFile(dir / "b.m4a"));
    // Both names lead to the same data, so it is the length that shows the recording was not cut:
    // the header plus 4,800 frames of 8 bytes.
    EXPECT_EQ(fs::file_size(dir / "b.caf"), captureHeaderBytes + 4'800 * 8);
}

TEST(M4AConversion, SamplesFarOutOfRangeConvertPromptlyAsTheRestOfTheRecording) {
    TempDir dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    // One flipped exponent bit turns a quiet sample into any of these.
    for (const float odd : {1e9f, -1e12f, nan, infinity}) {
        SCOPED_TRACE(odd);
        std::vector<float> samples = toneFrames(0, 48'000, 48'000);
        // Samples are interleaved, so indexes 24,000 and 24,001 are the left and right sample of
        // frame 12,000, a quarter of a second into the tone.
        samples[24'000] = odd;
        samples[24'001] = odd;
        // The name is free again in each round because the conversion removed the capture; the
        // .m4a of the round before is replaced.
        const fs::path caf = dir / "odd.caf";
        writeCapture(caf, samples);
        const auto started = std::chrono::steady_clock::now();
        const fs::path m4a = convertToM4A(caf);
        // A generous limit that is there to catch a conversion that hangs or crawls on such a
        // value, not to measure speed on a busy machine.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
        EXPECT_NEAR(std::stod(probeStream(m4a).at("duration")), 1.0, 0.001);
        // The tone around the odd sample survives.
        const auto decoded = decodeWithFFmpeg(m4a);
        // The margin is 30 dB, against 40 dB for an undisturbed recording, because a single odd
        // sample is a click, and a click spreads over all frequencies, 1 kHz included.
        EXPECT_GT(tonePower(decoded, 0, 440, 48'000), 1e3 * tonePower(decoded, 0, 1000, 48'000));
    }
}

TEST(M4AConversion, CaptureWithoutAWholeFrameFailsClearlyAndStays) {
    TempDir dir;
    writeToneCapture(dir / "real.caf", 10);
    // Cut from a real capture, so the header is exactly what the writer produces, with nothing
    // after it.
    const std::string header = readFile(dir / "real.caf").substr(0, captureHeaderBytes);
    // A recorder killed before its first block: the header alone, or with a fragment of a frame.
    for (const std::string& content : {header, header + std::string("\x01\x02\x03", 3)}) {
        const fs::path caf = dir / "killed.caf";
        writeFile(caf, content);
        EXPECT_EQ(convertFailure(caf),
                  "Omzetten naar .m4a mislukt: het opnamebestand bevat nog geen geluid. Het .caf-bestand blijft "
                  "staan: " + caf.string());
        EXPECT_EQ(readFile(caf), content);
        EXPECT_FALSE(fs::exists(dir / "killed.m4a"));
        EXPECT_FALSE(fs::exists(dir / "killed.converting.m4a"));
    }
}

TEST(M4AConversion, DataSizeSmallerThanTheSamplesPresentIsReadToTheEnd) {
    TempDir dir;
    const fs::path caf = dir / "damaged.caf";
    writeToneCapture(caf, 48'000);
    // The closed file's size field claims only 100 frames.
    std::string bytes = readFile(caf);
    // The chunk's size includes the 4-byte edit count before the samples, so 100 frames give 4 +
    // 800 = 804.
    const uint64_t claimed = 4 + 100 * 8;
    // Written big-endian, as CAF requires, at offset 56: 804 is 0x0324, so the last two bytes
    // become 0x03 and 0x24 and the six before them zero.
    for (int i = 0; i < 8; ++i) bytes[56 + i] = static_cast<char>((claimed >> (56 - 8 * i)) & 0xff);
    writeFile(caf, bytes);
    EXPECT_EQ(readCapture(caf).size(), 48'000u * 2);
    EXPECT_NEAR(std::stod(probeStream(convertToM4A(caf)).at("duration")), 1.0, 0.001);

    // Followed by a well-formed chunk, the smaller size is the format's own and holds.
    writeToneCapture(caf, 1'000);
    bytes = readFile(caf);
    for (int i = 0; i < 8; ++i) bytes[56 + i] = static_cast<char>((claimed >> (56 - 8 * i)) & 0xff);
    // What remains after the 100 claimed frames, less the new chunk's own 12-byte header: 8,000 -
    // 800 - 12 = 7,188 bytes. With this size the chunk ends exactly at the end of the file, which
    // is what makes it well formed.
    const int64_t trailing = static_cast<int64_t>(bytes.size()) - captureHeaderBytes - 100 * 8 - 12;
    std::string free = "free";
    for (int i = 7; i >= 0; --i) free += static_cast<char>((static_cast<uint64_t>(trailing) >> (8 * i)) & 0xff);
    // Overwrites 12 bytes of samples instead of inserting, so the file keeps its length and the
    // size just computed stays right.
    bytes.replace(static_cast<size_t>(captureHeaderBytes + 100 * 8), 12, free);
    writeFile(caf, bytes);
    EXPECT_EQ(readCapture(caf).size(), 100u * 2);
}

TEST(M4AConversion, LongestLegalCaptureNameConverts) {
    TempDir dir;
    // 251 bytes of name with ".caf": the longest a file system takes, multi-byte letters at the cut.
    std::string base(197, 'a');
    // These two-byte letters fill bytes 197 to 246. With ".converting.m4a" (15 bytes) added, the
    // 249-byte base would pass the usual limit of 255, and cutting it to 240 bytes would fall in
    // the middle of a letter.
    for (int i = 0; i < 25; ++i) base += "\xC3\xA9";  // é
    base += "bc";
    ASSERT_EQ(base.size() + 4, 253u);
    const fs::path caf = dir / (base + ".caf");
    writeToneCapture(caf, 4'800);
    EXPECT_EQ(convertToM4A(caf), dir / (base + ".m4a"));
    EXPECT_FALSE(fs::exists(caf));
    // The single entry left is the .m4a, so a temporary file under any other, shortened name would
    // be noticed too.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(M4AConversion, NamedPipeInPlaceOfTheCaptureIsRefusedWithoutWaiting) {
    TempDir dir;
    const fs::path caf = dir / "pipe.caf";
    ASSERT_EQ(::mkfifo(caf.c_str(), 0644), 0);
    // A plain open of a pipe for reading blocks until someone opens it for writing, and nobody
    // does here. A conversion that waited would hang this test instead of failing it.
    EXPECT_EQ(convertFailure(caf), expectedFailure(AVERROR_INVALIDDATA, caf));
    EXPECT_TRUE(fs::is_fifo(caf));
    EXPECT_FALSE(fs::exists(dir / "pipe.m4a"));
    // The writer does not wait on one either.
    EXPECT_THROW(CaptureFileWriter(caf, 2, 48'000), std::system_error);
}

TEST(M4AConversion, DevtoolConvertsAPathThatIsNotUTF8AndSaysSo) {
    TempDir dir;
    const fs::path caf = dir / "opname-\xff\xfe.caf";
    writeToneCapture(caf, 4'800);
    const auto devtool = tovik::test::devtoolPath();
    const auto result = runCommand(shellQuote(devtool.string()) + " convert " + shellQuote(caf.string()));
    EXPECT_EQ(result.status, 0) << result.output;
    // The bytes 0xff and 0xfe never occur in UTF-8, so each is printed as the replacement
    // character U+FFFD (EF BF BD). Only the message is altered: the file checked below carries the
    // raw bytes.
    EXPECT_NE(result.output.find("opname-\xEF\xBF\xBD\xEF\xBF\xBD.m4a"), std::string::npos) << result.output;
    EXPECT_TRUE(fs::exists(dir / "opname-\xff\xfe.m4a"));
}
