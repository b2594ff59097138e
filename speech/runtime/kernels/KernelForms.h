#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tovik {

// The instruction forms of our matrix-product kernels. A caller names the form on every call: the
// kernels keep no setting of their own, so that one process may run (and measure) two forms side
// by side.

// The int8 kernel's: AVX2's products of 8-bit pairs into 16-bit sums, with 7-bit activations, or
// AVX-512 VNNI's dot products into 32 bits, with 8-bit ones.
enum class Int8Kernel { avx2, avx512vnni };
// The float kernel's, over the same packed weights: 16 columns a step on AVX2 with FMA, 32 on
// AVX-512.
enum class FloatKernel { avx2, avx512 };

// The forms this processor runs, the fastest last (empty where it lacks AVX2), read from the
// processor once.
const std::vector<Int8Kernel>& int8KernelsHere();
const std::vector<FloatKernel>& floatKernelsHere();

// One form of each kernel, or none where the processor runs neither form of it.
struct KernelForms {
    std::optional<Int8Kernel> int8;
    std::optional<FloatKernel> floating;
};
// The fastest forms here.
KernelForms fastestKernelForms();
// The AVX2 forms, as a processor without AVX-512 runs them, where this one has AVX2.
KernelForms avx2KernelForms();

// How a kernel shares its work out: runs `chunk` over [begin, end) in ranges of at least `grain`
// and returns once every range has run. The library that runs graphs passes its threads' (its
// intra-op team's) here.
using RangeRunner = void (*)(int64_t begin, int64_t end, int64_t grain, const std::function<void(int64_t, int64_t)>& chunk);
// The whole range on the calling thread.
void onCallingThread(int64_t begin, int64_t end, int64_t grain, const std::function<void(int64_t, int64_t)>& chunk);

}  // namespace tovik
