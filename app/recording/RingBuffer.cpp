#include "app/recording/RingBuffer.h"

#include <algorithm>
#include <cstring>

namespace tovik {

RingBuffer::RingBuffer() : storage_(new float[capacity]()) {}

bool RingBuffer::write(const float* samples, int64_t count) {
    const int64_t head = head_.load(std::memory_order_relaxed);
    const int64_t tail = tail_.load(std::memory_order_acquire);
    const int64_t free = capacity - (head - tail);
    if (count < 0 || free < count) return false;
    if (count == 0) return true;
    const int64_t start = head % capacity;
    const int64_t first = std::min(capacity - start, count);
    std::memcpy(storage_.get() + start, samples, static_cast<size_t>(first) * sizeof(float));
    if (count > first) {
        std::memcpy(storage_.get(), samples + first, static_cast<size_t>(count - first) * sizeof(float));
    }
    head_.store(head + count, std::memory_order_release);
    return true;
}

int64_t RingBuffer::read(float* destination, int64_t maxCount) {
    const int64_t tail = tail_.load(std::memory_order_relaxed);
    const int64_t head = head_.load(std::memory_order_acquire);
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

}  // namespace tovik
