#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace torch::jit {
struct Module;
}

namespace tovik {

// The int8 matrix product of a dynamically quantised Linear layer: on the processor's dot-product
// instructions for 8-bit integers (AVX-512 VNNI), with 8-bit activations, or on AVX2's products of
// 8-bit pairs into 16-bit sums, with 7-bit activations that those sums always hold, each quantised
// over the range of its own 64 depths of its row.

// The kernel's two forms.
enum class Int8Kernel { avx2, avx512vnni };

// The forms this processor runs, the fastest last.
const std::vector<Int8Kernel>& int8KernelsHere();

// Whether this processor has the instructions of one form at least.
bool int8LinearSupported();

// Makes the AVX2 forms the only ones here, of this kernel and of the float one, as a processor
// without AVX-512 has them: for measuring them beside the fastest forms on the same processor.
// Before any graph is loaded; once set, for the rest of the process.
void useAvx2KernelsOnly();
bool avx2KernelsOnly();

// Whether this processor's 8-bit products add into 32 bits without a 16-bit step (AVX-512 VNNI),
// so that activations may take all 8 bits without saturating, on our kernel and on oneDNN's.
bool int8ProductsAddInFullWidth();

// Makes the kernel the one libtorch runs for every dynamically quantised Linear layer in this
// process. Returns false, changing nothing, where the processor lacks the instructions. Once.
bool installInt8LinearKernel();
// Whether it has been made so.
bool int8LinearKernelInstalled();

// The activation's quantisation: unsigned values up to `largest` with a scale and a zero point chosen
// from its range, the way libtorch chooses them for its dynamic quantisation. The VNNI form takes
// one for the whole input; the AVX2 form one for each block of 64 depths of each row.
struct ActivationQuantisation {
    float scale;
    int32_t zeroPoint;
};
ActivationQuantisation chooseActivationQuantisation(float minimum, float maximum, int32_t largest = 255);
// The same choice for `count` ranges at once, with each scale's inverse as the quantiser takes it
// (1 / scale in floats). Needs AVX2.
void chooseActivationQuantisations(const float* minimums, const float* maximums, int64_t count, int32_t largest,
                                   ActivationQuantisation* quantisations, float* inverses);

// The largest quantised activation a form takes: 255 with VNNI, 127 on AVX2.
int32_t largestActivation(Int8Kernel kernel);
// How many consecutive depths of a row share one quantisation: on AVX2, 64 (the row's last block
// of depths may be shorter); 0 with VNNI, where the whole input shares one.
int64_t activationRangeDepth(Int8Kernel kernel);

// output[m][n] = sum_k (q(input[m][k]) - zeroPoint) * weight[n][k] * inputScale * weightScales[n]
// + bias[n] (zeroPoint and inputScale the whole input's, on the AVX2 form those of row m's block of
// depths that holds k), with input [rows][depth] float, weight [columns][depth] int8 (rows of the
// layer's weight as stored), weightScales of 1 or `columns` entries and bias empty or of `columns`.
// Runs on the calling thread's share of libtorch's intra-op threads, on the fastest form here or on
// the one given (which must be here). Needs int8LinearSupported().
void int8Linear(const float* input, int64_t rows, int64_t depth, const int8_t* weight, int64_t columns,
                std::span<const float> weightScales, std::span<const float> bias, float* output);
void int8Linear(const float* input, int64_t rows, int64_t depth, const int8_t* weight, int64_t columns,
                std::span<const float> weightScales, std::span<const float> bias, float* output, Int8Kernel kernel);

// The weight packed once for a form (the fastest here unless given). The AVX2 form's: panels of 16
// columns, each group of 4 depths one 32-bit word per column, then the panel's column sums over
// each block of 64 depths and, for each block, whether its weights let two groups' products add in
// 16 bits. The VNNI form's: panels of 32 columns in the same words, then their sums. packedInt8Size
// gives its size in words.
int64_t packedInt8Size(int64_t columns, int64_t depth, Int8Kernel kernel = int8KernelsHere().back());
void packInt8Weight(const int8_t* weight, int64_t columns, int64_t depth, int32_t* packed,
                    Int8Kernel kernel = int8KernelsHere().back());
// int8Linear over a weight packed by packInt8Weight for the same form, the outputs through SiLU
// (x / (1 + e^-x)) with `silu`.
void int8LinearPacked(const float* input, int64_t rows, int64_t depth, const int32_t* packed, int64_t columns,
                      std::span<const float> weightScales, std::span<const float> bias, float* output,
                      bool silu = false, Int8Kernel kernel = int8KernelsHere().back());

// Where our kernel runs the quantised layers, rewrites every dynamically quantised Linear layer of
// the frozen module's graphs that the kernel takes to run on its weight packed once for the fastest
// form here, and lets libtorch's parameters go: the panels are not made again on every call. A
// SiLU that alone takes a rewritten layer's output goes into the layer. Returns how many layers it
// rewrote.
int64_t packInt8LinearLayers(torch::jit::Module& module);

}  // namespace tovik
