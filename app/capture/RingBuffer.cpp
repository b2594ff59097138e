/*
 * Moves floats from one producer to one consumer and marks where lost audio belongs. Head and tail
 * only grow; their remainder by the capacity gives the slot, and their difference the fill. Each
 * side publishes its counter with release after copying, and the other reads it with acquire.
 */
#include "app/capture/RingBuffer.h"

#include <algorithm>
#include <cstring>

namespace tovik {

RingBuffer::RingBuffer() : storage_(new float[capacity]()) {}

bool RingBuffer::write(const float* samples, int64_t count) {
    if (count < 0) return false;
    const int64_t head = head_.load(std::memory_order_relaxed);
    const int64_t tail = tail_.load(std::memory_order_acquire);
    const int64_t free = capacity - (head - tail);
    // Checked before any gap is placed, so a refused block changes nothing.
    if (free < count) return false;
    if (count == 0) return true;
    // The consumer has not reached the previous gap yet, so a second one cannot be placed: a
    // producer that keeps its losses must count this block as lost too.
    if (owed_ > 0 && !announceGap(head)) return false;
    const int64_t start = head % capacity;
    // Splits a copy at the end of storage: from slot 959,000, a block of 2,000 puts 1,000 there
    // and 1,000 at slot 0.
    const int64_t first = std::min(capacity - start, count);
    std::memcpy(storage_.get() + start, samples, static_cast<size_t>(first) * sizeof(float));
    if (count > first) {
        std::memcpy(storage_.get(), samples + first, static_cast<size_t>(count - first) * sizeof(float));
    }
    head_.store(head + count, std::memory_order_release);
    return true;
}

void RingBuffer::markLost(int64_t count) {
    owed_ += count;
    lost_.store(lost_.load(std::memory_order_relaxed) + count, std::memory_order_relaxed);
}

// On failure the owed count stays, so losses of 960 and 480 can still become one gap of 1,440. The
// position and length are written before the flag that publishes them.
bool RingBuffer::announceGap(int64_t head) {
    if (gapPending_.load(std::memory_order_acquire)) return false;
    gapAt_.store(head, std::memory_order_relaxed);
    gapCount_.store(owed_, std::memory_order_relaxed);
    gapPending_.store(true, std::memory_order_release);
    owed_ = 0;
    return true;
}

bool RingBuffer::announceLost() {
    return owed_ == 0 || announceGap(head_.load(std::memory_order_relaxed));
}

int64_t RingBuffer::read(float* destination, int64_t maxCount) {
    const int64_t tail = tail_.load(std::memory_order_relaxed);
    // Head must be loaded before the gap flag: a head that includes samples after a gap then
    // guarantees that the flag is seen too.
    int64_t head = head_.load(std::memory_order_acquire);
    // Samples written after a gap wait until the consumer has taken the gap.
    if (gapPending_.load(std::memory_order_acquire)) head = std::min(head, gapAt_.load(std::memory_order_relaxed));
    const int64_t n = std::min(maxCount, head - tail);
    if (n <= 0) return 0;
    const int64_t start = tail % capacity;
    const int64_t first = std::min(capacity - start, n);
    std::memcpy(destination, storage_.get() + start, static_cast<size_t>(first) * sizeof(float));
    if (n > first) {
        std::memcpy(destination + first, storage_.get(), static_cast<size_t>(n - first) * sizeof(float));
    }
    tail_.store(tail + n, std::memory_order_release);
    return n;
}

int64_t RingBuffer::takeGap() {
    if (!gapPending_.load(std::memory_order_acquire)) return 0;
    if (tail_.load(std::memory_order_relaxed) != gapAt_.load(std::memory_order_relaxed)) return 0;
    // Read before the flag is cleared, because the producer may then overwrite it.
    const int64_t count = gapCount_.load(std::memory_order_relaxed);
    gapPending_.store(false, std::memory_order_release);
    return count;
}

}  // namespace tovik
