#pragma once

#include "speech/runtime/kernels/KernelForms.h"

#include <cstdint>
#include <span>

namespace tovik {

// The float matrix product of a Linear layer on AVX-512 or AVX2, over weights packed once at load.
// libtorch's own (OpenBLAS) repacks the weights on every call and reaches about three fifths of
// the processor's peak on an encoder's products; this kernel reads them packed as they lie. Both
// forms take the same packed weights; every call names its form, which must be one of
// floatKernelsHere().

// Writes the weight [columns][depth] (a Linear layer's, as stored) to `packed` in the kernel's
// order: panels of 32 columns, each depth's 32 values side by side, zeros past the last column.
// `packed` holds packedLinearSize(columns, depth) floats.
void packLinearWeight(const float* weight, int64_t columns, int64_t depth, float* packed);
int64_t packedLinearSize(int64_t columns, int64_t depth);

// What a layer's sums go through on their way out, here while they are still in registers:
// nothing, SiLU (x / (1 + e^-x)), which an encoder's feed-forward layers take, or ReLU (max(x, 0),
// a NaN staying one), which its convolutions take.
enum class LinearActivation { none, silu, relu };

// output[m][n] = sum_k input[m][k] * weight[n][k] + bias[n], with input [rows][depth], the weight
// packed by packLinearWeight and bias empty or of `columns`, through the activation. The work is
// shared out by `ranges`.
void floatLinear(const float* input, int64_t rows, int64_t depth, const float* packed, int64_t columns,
                 std::span<const float> bias, float* output, FloatKernel kernel,
                 LinearActivation activation = LinearActivation::none, RangeRunner ranges = onCallingThread);

}  // namespace tovik
