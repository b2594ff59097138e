// The benchmarks' own account of where a graph's time goes: each of our operators times itself
// from its entry to its return, on the thread that called it, while a benchmark has switched the
// timers on; the sums are kept for each thread. Off, which is how the programs run, a timer costs
// one relaxed load. An operator that another one calls (an LSTM cell's product) counts its calls
// and forms but adds no time of its own: the outermost holds it.
#pragma once

#include "speech/runtime/kernels/KernelForms.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace tovik {

enum class TimedOperator { int8Linear, floatLinear, convolution, depthwiseConvolution, attention };
inline constexpr size_t timedOperators = 5;

// One thread's time in our operators since its last reset, their calls, and the calls by the form
// of the kernel they named (indexed by Int8Kernel and FloatKernel).
struct OperatorTimes {
    std::array<double, timedOperators> seconds{};
    std::array<int64_t, timedOperators> calls{};
    std::array<int64_t, 2> int8Forms{}, floatForms{};

    double totalSeconds() const;
    OperatorTimes& operator+=(const OperatorTimes& other);
};

// Switches every thread's timers on or off; off from the start.
void timeOperators(bool on);
// The calling thread's sums since its last reset, and the reset.
OperatorTimes threadOperatorTimes();
void resetThreadOperatorTimes();

namespace detail {
extern std::atomic<bool> operatorTimersOn;
}

// Times the scope it lives in as one call of `op`, which runs its kernel in `form` where it names
// one.
class OperatorTimer {
public:
    explicit OperatorTimer(TimedOperator op) noexcept : OperatorTimer(op, -1, -1) {}
    OperatorTimer(TimedOperator op, Int8Kernel form) noexcept : OperatorTimer(op, static_cast<int>(form), -1) {}
    OperatorTimer(TimedOperator op, FloatKernel form) noexcept : OperatorTimer(op, -1, static_cast<int>(form)) {}
    ~OperatorTimer() {
        if (on_) stop();
    }
    OperatorTimer(const OperatorTimer&) = delete;
    OperatorTimer& operator=(const OperatorTimer&) = delete;

private:
    OperatorTimer(TimedOperator op, int int8Form, int floatForm) noexcept
        : op_(op), on_(detail::operatorTimersOn.load(std::memory_order_relaxed)) {
        if (on_) start(int8Form, floatForm);
    }
    void start(int int8Form, int floatForm) noexcept;
    void stop() noexcept;

    TimedOperator op_;
    bool on_;
    bool outermost_ = false;
    std::chrono::steady_clock::time_point started_;
};

}  // namespace tovik
