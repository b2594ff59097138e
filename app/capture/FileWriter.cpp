#include "app/capture/FileWriter.h"

#include "app/capture/RecorderMessages.h"
#include "app/files/RecorderError.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <system_error>
#include <thread>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace tovik {
namespace {

constexpr auto idleSleep = std::chrono::milliseconds(20);
// Rates that libswresample cannot take are written unconverted, as when a converter fails.
constexpr double lowestRate = 1'000;
constexpr double highestRate = 1'000'000;

}  // namespace

struct FileWriter::Converter {
    SwrContext* context = nullptr;
    std::vector<float> output;
    int outputFrames = 0;

    ~Converter() { swr_free(&context); }
};

FileWriter::FileWriter(std::filesystem::path url, int channels, RingBuffer& ring, double inputSampleRate)
    : url_(std::move(url)),
      channels_(channels),
      ring_(ring),
      chunkSamples_(int64_t{channels} * framesPerPass),
      inputSampleRate_(inputSampleRate) {
    const std::filesystem::path folder = url_.parent_path();
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    try {
        file_.emplace(url_, channels_, fileSampleRate);
    } catch (const std::system_error& error) {
        throw RecorderError(fileCreateMessage(folder, error.code().value()));
    }
    chunk_.resize(static_cast<size_t>(chunkSamples_));
    configureConverter(inputSampleRate);
}

FileWriter::~FileWriter() { stop(); }

void FileWriter::start() {
    if (started_) return;
    started_ = true;
    writing_ = true;
    writer_.post([this](std::stop_token stop) { writerLoop(stop); });
}

void FileWriter::stop() {
    if (writing_) {
        writing_ = false;
        writer_.stop();
        // A stop that came before the loop began: what the loop would have written at its end
        // is written here.
        if (file_) drainRing();
    }
    finish();
}

void FileWriter::changeInputSampleRate(double rate) {
    // A rate read that failed is not a rate; the device then runs at the file's rate.
    if (!(rate > 0)) rate = fileSampleRate;
    if (writing_) {
        pendingRate_.store(std::bit_cast<uint64_t>(rate), std::memory_order_release);
        rateApplied_.acquire();
    } else {
        configureConverter(rate);
    }
    inputSampleRate_ = rate;
}

void FileWriter::writerLoop(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        drainRing();
        const uint64_t pending = pendingRate_.exchange(0, std::memory_order_acq_rel);
        if (pending != 0) {
            drainRing();
            configureConverter(std::bit_cast<double>(pending));
            rateApplied_.release();
        } else {
            std::this_thread::sleep_for(idleSleep);
        }
    }
    drainRing();
    finish();
}

void FileWriter::drainRing() {
    if (!file_) return;
    for (;;) {
        // Audio the ring had to refuse becomes silence of the same length, so that the file keeps
        // the clock's pace and marks placed by its position stay right.
        if (const int64_t gap = ring_.takeGap(); gap > 0) writeSilence(gap / channels_);
        // Only whole frames leave the ring, so channels never change places in the file.
        const int64_t available = ring_.written() - ring_.consumed();
        const int64_t wanted = std::min(chunkSamples_, available - available % channels_);
        if (wanted <= 0) return;
        const int64_t floats = ring_.read(chunk_.data(), wanted);
        const int64_t frameCount = floats / channels_;
        if (frameCount == 0) {
            // Stopped at a gap placed after this pass began.
            const int64_t gap = ring_.takeGap();
            if (gap == 0) return;
            writeSilence(gap / channels_);
            continue;
        }
        pass(chunk_.data(), frameCount);
    }
}

void FileWriter::pass(const float* samples, int64_t frameCount) {
    if (converter_) {
        convert(samples, frameCount);
    } else {
        writeToFile(samples, frameCount);
    }
}

void FileWriter::writeSilence(int64_t frameCount) {
    std::fill(chunk_.begin(), chunk_.end(), 0.0f);
    while (frameCount > 0) {
        const int64_t piece = std::min(frameCount, framesPerPass);
        pass(chunk_.data(), piece);
        frameCount -= piece;
    }
}

void FileWriter::writeToFile(const float* samples, int64_t frameCount) {
    if (!file_) return;
    int64_t stored = 0;
    const int status = file_->append(samples, frameCount, stored);
    // Only frames that reached the file count: marks are placed by this number.
    frames_.fetch_add(stored, std::memory_order_relaxed);
    if (status != 0) lastWriteError_.store(status, std::memory_order_relaxed);
}

void FileWriter::convert(const float* input, int64_t inputFrames) {
    if (!converter_) return;
    Converter& c = *converter_;
    const auto* in = reinterpret_cast<const uint8_t*>(input);
    auto* out = reinterpret_cast<uint8_t*>(c.output.data());
    // The output buffer holds far more than one pass yields; a second call with no new input
    // collects anything that still did not fit.
    int produced = swr_convert(c.context, &out, c.outputFrames, &in, static_cast<int>(inputFrames));
    for (;;) {
        if (produced < 0) {
            lastWriteError_.store(-1, std::memory_order_relaxed);
            return;
        }
        writeToFile(c.output.data(), produced);
        if (produced < c.outputFrames) return;
        produced = swr_convert(c.context, &out, c.outputFrames, &in, 0);
    }
}

void FileWriter::flushConverter() {
    if (!converter_) return;
    Converter& c = *converter_;
    auto* out = reinterpret_cast<uint8_t*>(c.output.data());
    for (;;) {
        const int produced = swr_convert(c.context, &out, c.outputFrames, nullptr, 0);
        if (produced < 0) {
            lastWriteError_.store(-1, std::memory_order_relaxed);
            return;
        }
        writeToFile(c.output.data(), produced);
        if (produced < c.outputFrames) return;
    }
}

void FileWriter::configureConverter(double rate) {
    if (converter_) {
        // What the converter still holds belongs to the old rate's stretch of the file.
        flushConverter();
        converter_.reset();
    }
    if (rate == fileSampleRate || !std::isfinite(rate) || rate < lowestRate || rate > highestRate) return;
    const int inputRate = static_cast<int>(std::lround(rate));
    if (inputRate == static_cast<int>(fileSampleRate)) return;

    auto c = std::make_unique<Converter>();
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels_);
    const int status = swr_alloc_set_opts2(&c->context, &layout, AV_SAMPLE_FMT_FLT, static_cast<int>(fileSampleRate),
                                           &layout, AV_SAMPLE_FMT_FLT, inputRate, 0, nullptr);
    av_channel_layout_uninit(&layout);
    if (status < 0 || !c->context || swr_init(c->context) < 0) return;
    c->outputFrames = static_cast<int>(static_cast<uint32_t>(framesPerPass * fileSampleRate / rate) + framesPerPass);
    c->output.resize(static_cast<size_t>(c->outputFrames) * static_cast<size_t>(channels_));
    converter_ = std::move(c);
}

void FileWriter::finish() {
    flushConverter();
    converter_.reset();
    if (file_) {
        if (const int status = file_->close(); status != 0) lastWriteError_.store(status, std::memory_order_relaxed);
        file_.reset();
    }
}

}  // namespace tovik
