/*
 * Keeps the sums behind OperatorTimer in a thread_local record, so start and stop need no lock;
 * only the on switch is shared between threads.
 */
#include "speech/runtime/sessions/OperatorTimers.h"

namespace tovik {

namespace detail {
std::atomic<bool> operatorTimersOn{false};
}

namespace {

struct ThreadTimes {
    OperatorTimes times;
    int open = 0;  // timers running on the thread, the outermost first
};

thread_local ThreadTimes threadTimes;

}  // namespace

double OperatorTimes::totalSeconds() const {
    double total = 0;
    for (double s : seconds) total += s;
    return total;
}

OperatorTimes& OperatorTimes::operator+=(const OperatorTimes& other) {
    for (size_t i = 0; i < timedOperators; ++i) {
        seconds[i] += other.seconds[i];
        calls[i] += other.calls[i];
    }
    for (size_t i = 0; i < int8Forms.size(); ++i) int8Forms[i] += other.int8Forms[i];
    for (size_t i = 0; i < floatForms.size(); ++i) floatForms[i] += other.floatForms[i];
    return *this;
}

// A timer reads the switch once, when constructed, so a change during a call cannot separate its
// start from its stop.
void timeOperators(bool on) { detail::operatorTimersOn.store(on, std::memory_order_relaxed); }

OperatorTimes threadOperatorTimes() { return threadTimes.times; }

// Leaves `open` alone, so a reset inside a running timer keeps the nesting count right.
void resetThreadOperatorTimes() { threadTimes.times = OperatorTimes(); }

void OperatorTimer::start(int int8Form, int floatForm) noexcept {
    ThreadTimes& thread = threadTimes;
    OperatorTimes& times = thread.times;
    ++times.calls[static_cast<size_t>(op_)];
    if (int8Form >= 0) ++times.int8Forms[static_cast<size_t>(int8Form)];
    if (floatForm >= 0) ++times.floatForms[static_cast<size_t>(floatForm)];
    // With one timer inside another, `open` goes 0, 1, 2: both count a call, but only the one that
    // found 0 adds seconds.
    outermost_ = thread.open++ == 0;
    if (outermost_) started_ = std::chrono::steady_clock::now();
}

void OperatorTimer::stop() noexcept {
    ThreadTimes& thread = threadTimes;
    --thread.open;
    if (!outermost_) return;
    thread.times.seconds[static_cast<size_t>(op_)] +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

}  // namespace tovik
