#pragma once

#include "speech/runtime/kernels/KernelForms.h"

#include <cstdint>
#include <span>

namespace tovik {

// The int8 matrix product of a dynamically quantised Linear layer: on the processor's dot-product
// instructions for 8-bit integers (AVX-512 VNNI), with 8-bit activations, or on AVX2's products of
// 8-bit pairs into 16-bit sums, with 7-bit activations that those sums always hold, each quantised
// over the range of its own 64 depths of its row. Every call names its form, which must be one of
// int8KernelsHere().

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
// The work is shared out by `ranges`.
void int8Linear(const float* input, int64_t rows, int64_t depth, const int8_t* weight, int64_t columns,
                std::span<const float> weightScales, std::span<const float> bias, float* output, Int8Kernel kernel,
                RangeRunner ranges = onCallingThread);

// The weight packed once for a form. The AVX2 form's: panels of 16 columns, each group of 4 depths
// one 32-bit word per column, then the panel's column sums over each block of 64 depths and, for
// each block, whether its weights let two groups' products add in 16 bits. The VNNI form's: panels
// of 32 columns in the same words, then their sums. packedInt8Size gives its size in words.
int64_t packedInt8Size(int64_t columns, int64_t depth, Int8Kernel kernel);
void packInt8Weight(const int8_t* weight, int64_t columns, int64_t depth, int32_t* packed, Int8Kernel kernel);
// int8Linear over a weight packed by packInt8Weight for the same form, the outputs through SiLU
// (x / (1 + e^-x)) with `silu`.
void int8LinearPacked(const float* input, int64_t rows, int64_t depth, const int32_t* packed, int64_t columns,
                      std::span<const float> weightScales, std::span<const float> bias, float* output, bool silu,
                      Int8Kernel kernel, RangeRunner ranges = onCallingThread);

}  // namespace tovik
