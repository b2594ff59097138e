// Moves the recorder's samples from the ring into the 48 kHz capture file on a thread of its
// own, resampling when the input runs at another rate; the real-time side never waits for disk.
#pragma once

#include "app/capture/CaptureFile.h"
#include "app/capture/RingBuffer.h"
#include "app/threads/WorkerThread.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <semaphore>
#include <stop_token>
#include <vector>

namespace tovik {

class FileWriter {
public:
    static constexpr double fileSampleRate = 48'000;
    static constexpr int64_t framesPerPass = 4096;

    // Creates the capture file (and its folder); a file already at `url` is left alone and the
    // creation fails. Throws RecorderError.
    // The ring must outlive the writer.
    FileWriter(std::filesystem::path url, int channels, RingBuffer& ring, double inputSampleRate);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Starts the thread "Tovik writer". At most once.
    void start();

    // Main thread. Drains every whole frame left in the ring, flushes the resampler and closes the
    // file, on the thread when it runs and here otherwise. Later calls do nothing.
    void stop();

    // Main thread, while no samples enter the ring. Everything already in the ring is written at
    // the old rate before the new one applies; returns once it does.
    void changeInputSampleRate(double rate);

    // Frames that reached the file so far, at 48 kHz.
    int64_t frames() const { return frames_.load(std::memory_order_relaxed); }
    // 0, or the latest failed write's errno (-1 for a resampler failure); never cleared.
    int32_t lastWriteError() const { return lastWriteError_.load(std::memory_order_relaxed); }

    const std::filesystem::path& url() const { return url_; }
    int channels() const { return channels_; }
    double inputSampleRate() const { return inputSampleRate_; }

private:
    struct Converter;

    void writerLoop(const std::stop_token& stop);
    void drainRing();
    void pass(const float* samples, int64_t frameCount);
    void writeSilence(int64_t frameCount);
    void convert(const float* input, int64_t inputFrames);
    void flushConverter();
    void configureConverter(double rate);
    void writeToFile(const float* samples, int64_t frameCount);
    void finish();

    std::filesystem::path url_;
    int channels_;
    RingBuffer& ring_;
    std::optional<CaptureFileWriter> file_;
    int64_t chunkSamples_;
    std::vector<float> chunk_;
    std::atomic<int64_t> frames_{0};
    bool started_ = false;
    bool writing_ = false;  // the thread runs the loop
    std::atomic<int32_t> lastWriteError_{0};
    std::atomic<uint64_t> pendingRate_{0};
    std::binary_semaphore rateApplied_{0};
    double inputSampleRate_;
    std::unique_ptr<Converter> converter_;
    // Last: the loop ends before what it uses goes.
    WorkerThread writer_{"Tovik writer"};
};

}  // namespace tovik
