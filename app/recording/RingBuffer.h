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

    // Consumer only. Copies up to `maxCount` floats into `destination` and returns how many.
    int64_t read(float* destination, int64_t maxCount);

    // Either side: floats ever written and ever consumed.
    int64_t written() const { return head_.load(std::memory_order_acquire); }
    int64_t consumed() const { return tail_.load(std::memory_order_acquire); }

private:
    std::unique_ptr<float[]> storage_;
    // Each counter has one writer; keeping them on separate cache lines stops the two threads
    // from invalidating each other's line on every store.
    alignas(64) std::atomic<int64_t> head_{0};
    alignas(64) std::atomic<int64_t> tail_{0};
};

}  // namespace tovik
