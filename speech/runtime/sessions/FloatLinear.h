#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace torch::jit {
struct Module;
}

namespace tovik {

// The float matrix product of a Linear layer on AVX-512 or AVX2, over weights packed once at load.
// libtorch's own (OpenBLAS) repacks the weights on every call and reaches about three fifths of
// the processor's peak on an encoder's products; this kernel reads them packed as they lie.

// The kernel's two forms, over the same packed weights: 32 columns a step on AVX-512, 16 on AVX2
// with FMA.
enum class FloatKernel { avx2, avx512 };

// The forms this processor runs, the fastest last.
const std::vector<FloatKernel>& floatKernelsHere();

// Whether this processor has the instructions of one form at least.
bool floatLinearSupported();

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
// packed by packLinearWeight and bias empty or of `columns`, through the activation. Runs on the
// calling thread's share of libtorch's intra-op threads, on the fastest form here or on the one
// given (which must be here). Needs floatLinearSupported().
void floatLinear(const float* input, int64_t rows, int64_t depth, const float* packed, int64_t columns,
                 std::span<const float> bias, float* output, LinearActivation activation = LinearActivation::none);
void floatLinear(const float* input, int64_t rows, int64_t depth, const float* packed, int64_t columns,
                 std::span<const float> bias, float* output, FloatKernel kernel,
                 LinearActivation activation = LinearActivation::none);

// Where the processor has the instructions, rewrites every Linear layer of the frozen module's
// graphs whose weight is a constant float matrix to run on the kernel, its weight packed, and lets
// the stored weight go (a SiLU that alone takes the layer's output goes into the kernel too); and
// so every LSTM cell with constant float weights, its input and recurrent products as one over both
// weights packed together (at a few rows, libtorch's products spend most of their time repacking
// the weights). Returns how many layers and cells it rewrote.
int64_t packLinearLayers(torch::jit::Module& module);

}  // namespace tovik
