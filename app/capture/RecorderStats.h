// Numbers the real-time input block hands back to the rest of the recorder: running peaks,
// the current input level and the timing of the last block. Every field has a single writer.
#pragma once

#include <atomic>
#include <cstdint>

namespace tovik {

// Host times are CLOCK_MONOTONIC nanoseconds.
inline constexpr double hostTimeSecondsPerTick = 1e-9;
uint64_t currentHostTime();

class RecorderStats {
public:
    RecorderStats() = default;
    RecorderStats(const RecorderStats&) = delete;
    RecorderStats& operator=(const RecorderStats&) = delete;

    // Input block only.
    void raiseSystemPeak(float peak);
    void raiseMicrophonePeak(float peak);
    void storeLevel(float level);
    void storeLastBlock(uint64_t hostTime, int64_t frames);
    // Frames the ring refused because the writer had fallen too far behind.
    void addDroppedFrames(int64_t frames);
    // Reads and clears the time at which audio should have resumed after a rebuild.
    uint64_t takeResumeHostTime();

    // Rebuild only, while no input block runs.
    void storeResumeHostTime(uint64_t hostTime);

    // Any thread; values may be one block old.
    float systemPeak() const;
    float microphonePeak() const;
    float level() const;
    uint64_t lastHostTime() const { return lastHostTime_.load(std::memory_order_relaxed); }
    int64_t lastFrames() const { return lastFrames_.load(std::memory_order_relaxed); }
    uint64_t resumeHostTime() const { return resumeHostTime_.load(std::memory_order_relaxed); }
    // The capture file holds silence in their place.
    int64_t droppedFrames() const { return droppedFrames_.load(std::memory_order_relaxed); }

private:
    // Floats travel as their bit patterns so that every field is a lock-free atomic.
    std::atomic<uint32_t> peakBits_{0};
    std::atomic<uint32_t> micPeakBits_{0};
    std::atomic<uint64_t> lastHostTime_{0};
    std::atomic<int64_t> lastFrames_{0};
    std::atomic<uint64_t> resumeHostTime_{0};
    std::atomic<uint32_t> levelBits_{0};
    std::atomic<int64_t> droppedFrames_{0};
};

}  // namespace tovik
