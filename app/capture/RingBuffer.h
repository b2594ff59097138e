// The lock-free float ring between the real-time input block (its only producer) and the
// capture file writer thread (its only consumer).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace tovik {

class RingBuffer {
public:
    // Float slots: 10 s of two-channel audio at 48 kHz.
    static constexpr int64_t capacity = 960'000;

    RingBuffer();
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;

    // Producer only. Stores all `count` floats, or none when they do not fit; never waits,
    // locks or allocates.
    bool write(const float* samples, int64_t count);
    // Producer only: `count` refused floats are lost for good. The next stored block is preceded
    // by a gap of that many floats, which the consumer fills with silence (see takeGap), so
    // that the timeline after a loss keeps its place. While an earlier gap has not been taken,
    // write() refuses every block, which the producer then marks lost as well.
    void markLost(int64_t count);
    // Producer only, at the end: places the gap for floats lost since the last stored block.
    // False when it cannot be placed because the consumer has not taken the previous gap.
    bool announceLost();

    // Consumer only. Copies up to `maxCount` floats into `destination` and returns how many;
    // never reads past a gap that has not been taken.
    int64_t read(float* destination, int64_t maxCount);
    // Consumer only. The floats of silence due at the current read position (0 when none),
    // handed out once.
    int64_t takeGap();

    // Either side: floats ever marked lost.
    int64_t lost() const { return lost_.load(std::memory_order_relaxed); }

    // Either side: floats ever written and ever consumed.
    int64_t written() const { return head_.load(std::memory_order_acquire); }
    int64_t consumed() const { return tail_.load(std::memory_order_acquire); }

private:
    bool announceGap(int64_t head);

    std::unique_ptr<float[]> storage_;
    // Each counter has one writer; keeping them on separate cache lines stops the two threads
    // from invalidating each other's line on every store.
    alignas(64) std::atomic<int64_t> head_{0};
    alignas(64) std::atomic<int64_t> tail_{0};
    // One gap at a time: the position where silence is due and its length in floats. The
    // producer publishes it with `gapPending_` (release); the consumer clears the flag when it
    // has taken the gap.
    alignas(64) std::atomic<bool> gapPending_{false};
    std::atomic<int64_t> gapAt_{0};
    std::atomic<int64_t> gapCount_{0};
    std::atomic<int64_t> lost_{0};
    int64_t owed_ = 0;  // producer only: lost floats not yet placed as a gap
};

}  // namespace tovik
