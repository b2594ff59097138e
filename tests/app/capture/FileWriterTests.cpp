/*
 * Records known signals through a ring and a FileWriter, then compares the finished file with what
 * was fed, sample by sample where no resampling is involved. The ring is created before the
 * writer, which takes it by reference, and counts and contents are mostly checked after stop.
 * Other tests let the ring overflow, change the input rate midway, fill the disk or make file
 * creation fail. One test runs this same binary again under strace to check the order of system
 * calls.
 */
#include "app/capture/CaptureFile.h"
#include "app/capture/CaptureMixer.h"
#include "app/capture/FileWriter.h"
#include "app/capture/RecorderStats.h"
#include "app/files/RecorderError.h"
#include "tests/app/capture/CaptureTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <chrono>
#include <thread>

using namespace tovik;
using namespace tovik::test;
namespace fs = std::filesystem;

namespace {

// Runs a writer over `samples` fed by a producer thread, as a recording would.
int64_t recordThroughWriter(const fs::path& url, double rate, const std::vector<float>& samples, int32_t* error = nullptr) {
    auto ring = std::make_unique<RingBuffer>();
    FileWriter writer(url, 2, *ring, rate);
    writer.start();
    // The producer is joined before stop, so every sample is in the ring by then and stop has to
    // leave none behind.
    std::thread producer([&] { feedRing(*ring, samples, 480); });
    producer.join();
    writer.stop();
    if (error) *error = writer.lastWriteError();
    return writer.frames();
}

}  // namespace

TEST(FileWriter, InputAt48kHzReachesTheFileUnchangedAsFloatStereo) {
    TempDir dir;
    const auto input = toneFrames(0, 480'000, 48'000);
    const fs::path url = dir / "tones.caf";
    // A start value the writer has to replace, so the check for 0 cannot pass on an untouched
    // variable.
    int32_t error = -99;
    EXPECT_EQ(recordThroughWriter(url, 48'000, input, &error), 480'000);
    EXPECT_EQ(error, 0);
    // A frame takes two 4-byte floats, so the file is 68 + 3,840,000 bytes long.
    EXPECT_EQ(fs::file_size(url), captureHeaderBytes + 480'000 * 8);

    const auto stream = probeStream(url);
    EXPECT_EQ(stream.at("codec_name"), "pcm_f32le");
    EXPECT_EQ(stream.at("sample_fmt"), "flt");
    EXPECT_EQ(stream.at("sample_rate"), "48000");
    EXPECT_EQ(stream.at("channels"), "2");
    EXPECT_TRUE(decodeWithFFmpeg(url) == input) << "FFmpeg reads other samples than the ring carried";
    EXPECT_TRUE(readCapture(url) == input);
}

TEST(FileWriter, InputAt44100HzIsResampledTo48kHzKeepingLengthAndPitch) {
    TempDir dir;
    const fs::path url = dir / "resampled.caf";
    // 441,000 frames at 44.1 kHz last 10 s, which is 480,000 frames at 48 kHz; the tolerance of 50
    // is about 1 ms. Stored without resampling, the 440 Hz tone would read as about 479 Hz.
    const int64_t frames = recordThroughWriter(url, 44'100, toneFrames(0, 441'000, 44'100));
    EXPECT_NEAR(frames, 480'000, 50);
    const auto output = readCapture(url);
    EXPECT_EQ(static_cast<int64_t>(output.size()) / 2, frames);
    EXPECT_NEAR(toneFrequency(output, 0, 48'000), 440, 0.5);
    EXPECT_NEAR(toneFrequency(output, 1, 48'000), 1000, 0.5);
}

TEST(FileWriter, RateSwitchesMidRecordingLeaveNoJumpAndNoLostTime) {
    TempDir dir;
    const fs::path url = dir / "switch.caf";
    auto ring = std::make_unique<RingBuffer>();
    FileWriter writer(url, 2, *ring, 48'000);
    writer.start();
    // 2 s at 48 kHz, 2 s at 44.1 kHz, 2 s at 48 kHz, one unbroken pair of tones. As in a device
    // rebuild, nothing enters the ring while the rate changes.
    feedRing(*ring, toneFrames(0, 96'000, 48'000), 480);
    // feedRing returns once the samples are in the ring, not once they are in the file, so frames
    // at the old rate may still be waiting here. They must still be converted at the old rate, or
    // the length and phase checks below fail.
    writer.changeInputSampleRate(44'100);
    EXPECT_EQ(writer.inputSampleRate(), 44'100);
    // 441 frames are 10 ms at this rate, as 480 are at 48 kHz, and the start at 2 s continues the
    // tones' phase.
    feedRing(*ring, toneFrames(2, 88'200, 44'100), 441);
    writer.changeInputSampleRate(48'000);
    feedRing(*ring, toneFrames(4, 96'000, 48'000), 480);
    writer.stop();
    EXPECT_EQ(writer.lastWriteError(), 0);

    const auto output = readCapture(url);
    // Each 2 s part becomes 96,000 frames at 48 kHz, whatever its input rate, so three make
    // 288,000.
    ASSERT_NEAR(static_cast<double>(output.size()) / 2, 288'000, 2);
    // A sine of amplitude 0.5 moves at most 2π·f/48000·0.5 per sample: 0.0288 at 440 Hz and 0.0654 at 1 kHz.
    const double bound[2] = {0.035, 0.075};
    // Each channel is compared with its own previous frame, since the two tones have different
    // largest steps. The frame of the largest step is kept to show which switch caused a failure.
    for (int channel = 0; channel < 2; ++channel) {
        double largest = 0;
        size_t at = 0;
        for (size_t i = 1; i < output.size() / 2; ++i) {
            const double step = std::fabs(output[2 * i + channel] - output[2 * (i - 1) + channel]);
            if (step > largest) largest = step, at = i;
        }
        EXPECT_LT(largest, bound[channel]) << "channel " << channel + 1 << " jumps at frame " << at;
    }
    // Time lost or doubled at a switch would shift the phase of everything after it.
    const auto ideal = toneFrames(0, 288'000, 48'000);
    // Only the last 8,000 frames or so are compared, well after both switches. One frame of shift
    // would change the 1 kHz channel by up to 0.065, so the limit of 0.01 catches a shift of about
    // a sixth of a frame. The shorter length bounds the loop because the output may differ by two
    // frames.
    double worst = 0;
    for (size_t i = 2 * 280'000; i < std::min(output.size(), ideal.size()); ++i) {
        worst = std::max(worst, static_cast<double>(std::fabs(output[i] - ideal[i])));
    }
    EXPECT_LT(worst, 0.01);
}

TEST(FileWriter, StopWithAFullRingWritesEveryFrameInIt) {
    TempDir dir;
    auto ring = std::make_unique<RingBuffer>();
    const auto input = toneFrames(0, RingBuffer::capacity / 2, 48'000);
    // The capacity counts samples, so it is halved for frames. The ring is filled in one write
    // before the writer exists, and stop follows start at once, so the test passes only if stop
    // waits for the whole backlog.
    ASSERT_TRUE(ring->write(input.data(), RingBuffer::capacity));
    FileWriter writer(dir / "full.caf", 2, *ring, 48'000);
    writer.start();
    writer.stop();
    EXPECT_EQ(writer.frames(), RingBuffer::capacity / 2);
    EXPECT_TRUE(readCapture(dir / "full.caf") == input);
}

TEST(FileWriter, CreatesMissingFoldersAndNeverOverwritesAnExistingFile) {
    TempDir dir;
    const fs::path nested = dir / "a/b/c/new.caf";
    const auto input = toneFrames(0, 4'800, 48'000);
    EXPECT_EQ(recordThroughWriter(nested, 48'000, input), 4'800);
    EXPECT_EQ(fs::file_size(nested), captureHeaderBytes + 4'800 * 8);
    EXPECT_TRUE(readCapture(nested) == input);

    // An earlier recording's audio at the same path stays as it was.
    const fs::path existing = dir / "old.caf";
    // Known contents across the whole file make truncation, a new header or appended audio all
    // show in the final comparison.
    writeFile(existing, std::string(1'000'000, 'x'));
    auto ring = std::make_unique<RingBuffer>();
    try {
        // The file is created in the constructor, so a conflict shows before start is called.
        FileWriter writer(existing, 2, *ring, 48'000);
        FAIL() << "a writer was created over an existing file";
    } catch (const RecorderError& error) {
        EXPECT_EQ(error.message(), "Kan het opnamebestand niet maken in " + dir.path().string() + " (fout 17: File exists).");
    }
    EXPECT_EQ(readFile(existing), std::string(1'000'000, 'x'));
}

// The input block's side of a recording, feeding a writer that is not yet draining.
struct StalledCapture {
    // The member order matters: the mixer and writer take references to the ring and the file lies
    // in dir, so those are built first and destroyed last. The writer is created but not started,
    // which lets the ring fill up.
    TempDir dir;
    fs::path url = dir / "stall.caf";
    std::unique_ptr<RingBuffer> ring = std::make_unique<RingBuffer>();
    RecorderStats stats;
    CaptureMixer mixer{*ring, stats, 48'000};
    FileWriter writer{url, 2, *ring, 48'000};
};

TEST(FileWriter, StallLongerThanTheRingKeepsTheClocksLengthAndMarksInPlace) {
    StalledCapture capture;
    // Plain references, not a structured binding: clang before 16 cannot capture one in a lambda.
    const fs::path& url = capture.url;
    auto& ring = capture.ring;
    RecorderStats& stats = capture.stats;
    CaptureMixer& mixer = capture.mixer;
    FileWriter& writer = capture.writer;
    // Each frame carries its own number on channel 2, so every frame's place in the file shows.
    int64_t fed = 0;
    // Floats hold whole numbers exactly up to 16,777,216, far above the roughly 816,000 frames fed
    // here, so frame numbers survive unchanged. Blocks are always 480 frames, so the seconds given
    // must be a multiple of 0.01. The time passed along advances by 20,833 per frame, a 48 kHz
    // frame's length in nanoseconds, rounded down.
    auto feed = [&](double seconds) {
        std::vector<float> block(2 * 480);
        for (const int64_t end = fed + static_cast<int64_t>(seconds * 48'000); fed < end; fed += 480) {
            for (int64_t i = 0; i < 480; ++i) block[static_cast<size_t>(2 * i)] = block[static_cast<size_t>(2 * i + 1)] = static_cast<float>(fed + i);
            mixer.systemAudio(block.data(), block.size() * sizeof(float), 2, 1'000'000'000 + static_cast<uint64_t>(fed) * 20'833);
        }
    };
    // The writer stands still (a disk stalled in a sync) for 15 s of audio; the ring holds 10.
    feed(15);
    const int64_t held = RingBuffer::capacity / 2;
    // 720,000 frames were offered and 480,000 fit, so 240,000 are lost.
    EXPECT_EQ(stats.droppedFrames(), 15 * 48'000 - held);
    writer.start();
    // Running out of time is not a failure in itself; the checks that follow report it.
    auto waitFor = [](const std::function<bool()>& done) {
        for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
             !done() && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    // The backlog must have left the ring before more audio comes, or the next block could be
    // dropped too.
    waitFor([&] { return ring->consumed() == ring->written(); });
    // The next 10 ms of audio arrive; a mark made once they are in the file lands right after
    // second 15, the moment it was made.
    feed(0.01);
    // The count reaches fed only if the lost frames are counted as well, as silence in the file.
    waitFor([&] { return writer.frames() >= fed; });
    const int64_t mark = writer.frames();
    EXPECT_EQ(mark, 15 * 48'000 + 480);
    feed(2);
    // The timeline is closed while the writer still runs, so anything this adds can still reach
    // the file.
    mixer.closeTimeline(0);
    writer.stop();
    EXPECT_EQ(writer.lastWriteError(), 0);

    const std::vector<float> file = readCapture(url);
    ASSERT_EQ(static_cast<int64_t>(file.size()), 2 * fed);
    for (int64_t i = 0; i < fed; ++i) {
        // Frames 480,000 to 719,999 are the lost ones and must be zero; from 720,000 on each frame
        // carries its own number again, so the gap has moved nothing.
        const float expected = i >= held && i < 15 * 48'000 ? 0.0f : static_cast<float>(i);
        ASSERT_EQ(file[static_cast<size_t>(2 * i + 1)], expected) << "frame " << i;
    }
    EXPECT_EQ(file[static_cast<size_t>(2 * (mark - 480) + 1)], static_cast<float>(15 * 48'000));
}

TEST(FileWriter, LossesAtTheEndOfARecordingStillCountAsSilence) {
    StalledCapture capture;
    auto& [dir, url, ring, stats, mixer, writer] = capture;
    std::vector<float> block(2 * 4'800, 0.25f);
    // 120 blocks of 4,800 frames make 576,000, of which the ring takes 480,000. No audio follows
    // the loss of 96,000 frames, so closeTimeline is the last chance to account for it before the
    // writer runs.
    for (int i = 0; i < 120; ++i) mixer.systemAudio(block.data(), block.size() * sizeof(float), 2, 0);  // 12 s
    mixer.closeTimeline(0);
    writer.start();
    writer.stop();
    EXPECT_EQ(stats.droppedFrames(), 2 * 48'000);
    EXPECT_EQ(writer.frames(), 12 * 48'000);
}

// Run by the next test under strace: creates one capture file where it is told.
TEST(CaptureFileChild, CreatesTheFileItIsGiven) {
    const char* path = std::getenv("TOVIK_CAPTURE_CHILD_PATH");
    // In an ordinary run the variable is unset and this test skips itself.
    if (!path) GTEST_SKIP() << "only run by CaptureFile.FolderIsSyncedOnceAfterTheHeaderIsWritten";
    CaptureFileWriter writer(path, 2, 48'000);
}

TEST(CaptureFile, FolderIsSyncedOnceAfterTheHeaderIsWritten) {
    TempDir dir;
    // The folder exists beforehand, so the writer has none to create, and the trace log lies
    // outside it.
    fs::create_directories(dir / "rec");
    const fs::path caf = dir / "rec" / "take.caf";
    const fs::path log = dir / "strace.log";
    // LeakSanitizer cannot run under a tracer; a sanitizer build's child leaves leak checks to the
    // other tests.
    const std::string command = "ASAN_OPTIONS=detect_leaks=0 TOVIK_CAPTURE_CHILD_PATH=" + shellQuote(caf.string()) +
                                " strace -f -qq -e trace=openat,pwrite64,fsync,fdatasync,close -o " +
                                shellQuote(log.string()) + " " + shellQuote(fs::read_symlink("/proc/self/exe").string()) +
                                " --gtest_filter=CaptureFileChild.CreatesTheFileItIsGiven";
    const CommandResult result = runCommand(command);
    ASSERT_EQ(result.status, 0) << result.output;
    ASSERT_TRUE(fs::exists(caf));

    // The order of the calls: the file is created exclusively, its header written, then its
    // folder opened and synced, once.
    std::string fileFd, folderFd;
    bool headerWritten = false;
    int folderSyncs = 0;
    std::istringstream lines(readFile(log));
    for (std::string line; std::getline(lines, line);) {
        // strace prints the returned value after the last "= ", so a line ending in "= 5" gives
        // "5". Descriptors stay text because they are only searched for in later lines.
        const auto result = [&] { return line.substr(line.rfind("= ") + 2); };
        // The closing quote is part of the search, so the folder's path does not match the longer
        // path of the file inside it.
        if (line.find("openat(") != std::string::npos && line.find("\"" + caf.string() + "\"") != std::string::npos) {
            // O_EXCL makes the open fail if the file exists, and O_TRUNC would empty an existing
            // one.
            EXPECT_NE(line.find("O_EXCL"), std::string::npos) << line;
            EXPECT_EQ(line.find("O_TRUNC"), std::string::npos) << line;
            fileFd = result();
        } else if (!fileFd.empty() && line.find("pwrite64(" + fileFd + ",") != std::string::npos) {
            headerWritten = true;
        } else if (line.find("openat(") != std::string::npos &&
                   line.find("\"" + (dir / "rec").string() + "\"") != std::string::npos) {
            EXPECT_TRUE(headerWritten) << "the folder was synced before the header was written";
            folderFd = result();
        } else if (!folderFd.empty() && line.find("fsync(" + folderFd + ")") != std::string::npos) {
            ++folderSyncs;
            // Descriptor numbers are reused after a close, so the number is forgotten here and
            // another sync counts only after the folder is opened again.
            folderFd.clear();
        }
    }
    EXPECT_FALSE(fileFd.empty()) << readFile(log);
    EXPECT_EQ(folderSyncs, 1) << readFile(log);
}

TEST(FileWriter, FileThatCannotBeCreatedThrowsTheMessageNamingItsFolder) {
    TempDir dir;
    // A regular file stands where a folder is needed, which gives error 20 (ENOTDIR).
    writeFile(dir / "plain", "not a folder");
    auto ring = std::make_unique<RingBuffer>();
    try {
        FileWriter writer(dir / "plain/rec.caf", 2, *ring, 48'000);
        FAIL() << "a writer was created under a regular file";
    } catch (const RecorderError& error) {
        EXPECT_EQ(error.message(), "Kan het opnamebestand niet maken in " + (dir / "plain").string() + " (fout 20: Not a directory).");
    }
}

TEST(FileWriter, RelativePathThatCannotBeCreatedNamesTheWorkingFolder) {
    TempDir dir;
    // A folder already has the file's name, so exclusive creation fails with error 17 (EEXIST).
    fs::create_directory(dir / "rec.caf");
    const fs::path before = fs::current_path();
    // The working folder belongs to the whole process. The message is therefore kept in a variable
    // and the old folder restored before the check, and before dir is removed.
    fs::current_path(dir.path());
    auto ring = std::make_unique<RingBuffer>();
    std::string message;
    try {
        FileWriter writer("rec.caf", 2, *ring, 48'000);
    } catch (const RecorderError& error) {
        message = error.message();
    }
    fs::current_path(before);
    // The working folder is reported with symbolic links resolved, so the expected path is made
    // canonical too. If nothing was thrown, the message is empty and this fails.
    EXPECT_EQ(message, "Kan het opnamebestand niet maken in " + fs::canonical(dir.path()).string() +
                           " (fout 17: File exists).");
}

TEST(FileWriter, FullFileSystemReportsStatus28AndKeepsTheFramesItCounted) {
    TempDir dir;
    // Declared after dir, so it is unmounted before the temporary folder is removed.
    SmallFileSystem small(dir / "small", "1m");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
    const fs::path url = small.path() / "full.caf";
    const auto input = toneFrames(0, 240'000, 48'000);  // 1.9 MB: twice the room there is
    int32_t error = 0;
    // The input is half of what the ring holds, so the producer finishes even if the writer stops
    // draining after the error. Of 1,048,576 bytes, at most 131,063 frames fit after the header.
    const int64_t frames = recordThroughWriter(url, 48'000, input, &error);
    EXPECT_EQ(error, 28);
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, 240'000);
    const auto readable = readCapture(url);
    ASSERT_EQ(static_cast<int64_t>(readable.size()) / 2, frames);
    // The stored frames must be the start of the input, with nothing missing or damaged before the
    // point where room ran out.
    EXPECT_TRUE(std::equal(readable.begin(), readable.end(), input.begin()));
    EXPECT_EQ(static_cast<int64_t>(decodeWithFFmpeg(url).size()) / 2, frames);
}
