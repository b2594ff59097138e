// Capture commands: a recording of two test tones through the real ring and writer, and the
// conversion of a capture file to .m4a.
#include "tools/devtool/Command.h"

#include "app/capture/FileWriter.h"
#include "app/capture/M4AConversion.h"
#include "app/capture/RingBuffer.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>

namespace tovik::devtool {
namespace {

// 440 Hz on channel 1 and 1 kHz on channel 2, fed in 10 ms blocks like an input device. With
// `realtime` the blocks come at the pace of the clock and a block that does not fit is lost, as
// on the real-time thread; without it the producer waits for room and nothing is lost.
nlohmann::ordered_json cafWrite(Arguments args) {
    const bool realtime = takeFlag(args, "--realtime");
    const double rate = parseNumber(takeOption(args, "--rate").value_or("48000"), "rate");
    const double seconds = parseNumber(positional(args, 0, "SECONDS"), "SECONDS");
    const std::string out = positional(args, 1, "OUT.caf");
    if (!(rate >= 1000 && rate <= 384'000)) throw UsageError("rate out of range");
    if (!(seconds >= 0 && seconds <= 86'400)) throw UsageError("SECONDS out of range");

    auto ring = std::make_unique<RingBuffer>();
    FileWriter writer(out, 2, *ring, rate);
    writer.start();

    const auto totalFrames = static_cast<int64_t>(std::llround(seconds * rate));
    const auto blockFrames = static_cast<int64_t>(rate / 100);
    std::vector<float> block(static_cast<size_t>(blockFrames) * 2);
    int64_t dropped = 0;
    auto due = std::chrono::steady_clock::now();
    for (int64_t at = 0; at < totalFrames;) {
        const int64_t frames = std::min(blockFrames, totalFrames - at);
        for (int64_t i = 0; i < frames; ++i) {
            const double t = static_cast<double>(at + i) / rate;
            block[static_cast<size_t>(2 * i)] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t));
            block[static_cast<size_t>(2 * i + 1)] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000 * t));
        }
        if (realtime) {
            due += std::chrono::microseconds(frames * 1'000'000 / static_cast<int64_t>(rate));
            std::this_thread::sleep_until(due);
            if (!ring->write(block.data(), frames * 2)) dropped += frames;
        } else {
            while (!ring->write(block.data(), frames * 2)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        at += frames;
    }
    writer.stop();
    return {{"file", out},
            {"inputRate", rate},
            {"frames", writer.frames()},
            {"droppedInputFrames", dropped},
            {"lastWriteError", writer.lastWriteError()}};
}

nlohmann::ordered_json convert(const Arguments& args) {
    return {{"m4a", convertToM4A(positional(args, 0, "IN.caf")).string()}};
}

Registration cafWriteCommand{"caf-write", "SECONDS OUT.caf [--rate HZ] [--realtime]", cafWrite};
Registration convertCommand{"convert", "IN.caf", convert};

}  // namespace
}  // namespace tovik::devtool
