/*
 * Passes peaks, the level, block timing and loss counts between threads through relaxed atomics,
 * without locks. Floats are stored as their bit patterns and turned back on reading. Relaxed order
 * keeps each value whole but does not tie one field to another.
 */
#include "app/capture/RecorderStats.h"

#include <bit>
#include <ctime>

namespace tovik {
namespace {

float loadFloat(const std::atomic<uint32_t>& bits) {
    return std::bit_cast<float>(bits.load(std::memory_order_relaxed));
}

// Only one thread stores a peak, so a load, a comparison and a store suffice.
void raise(std::atomic<uint32_t>& bits, float value) {
    if (value > loadFloat(bits)) bits.store(std::bit_cast<uint32_t>(value), std::memory_order_relaxed);
}

}  // namespace

uint64_t currentHostTime() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
}

void RecorderStats::raiseSystemPeak(float peak) { raise(peakBits_, peak); }
void RecorderStats::raiseMicrophonePeak(float peak) { raise(micPeakBits_, peak); }

void RecorderStats::storeLevel(float level) {
    levelBits_.store(std::bit_cast<uint32_t>(level), std::memory_order_relaxed);
}

// These are two separate stores: a reader may briefly pair the new time with the old frame count.
void RecorderStats::storeLastBlock(uint64_t hostTime, int64_t frames) {
    lastHostTime_.store(hostTime, std::memory_order_relaxed);
    lastFrames_.store(frames, std::memory_order_relaxed);
}

void RecorderStats::addDroppedFrames(int64_t frames) {
    // A plain load and store can replace an atomic add only while a single thread writes this
    // counter.
    droppedFrames_.store(droppedFrames_.load(std::memory_order_relaxed) + frames, std::memory_order_relaxed);
}

// Zero means that no resume time is waiting. The load and the clearing are separate steps, so a
// time stored between them would be lost; storing only while no input block runs prevents that.
uint64_t RecorderStats::takeResumeHostTime() {
    const uint64_t value = resumeHostTime_.load(std::memory_order_relaxed);
    if (value != 0) resumeHostTime_.store(0, std::memory_order_relaxed);
    return value;
}

void RecorderStats::storeResumeHostTime(uint64_t hostTime) {
    resumeHostTime_.store(hostTime, std::memory_order_relaxed);
}

float RecorderStats::systemPeak() const { return loadFloat(peakBits_); }
float RecorderStats::microphonePeak() const { return loadFloat(micPeakBits_); }
float RecorderStats::level() const { return loadFloat(levelBits_); }

}  // namespace tovik
