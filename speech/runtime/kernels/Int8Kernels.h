#pragma once

#include "speech/runtime/kernels/KernelForms.h"

#include <array>
#include <cstdint>
#include <span>
#include <utility>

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

// A 2-D convolution as the int8 kernel runs it: each output position's patch of input (every
// channel of each of the kernel's points, the points in rows then columns) against the weight
// [columns][points][channels], quantised once to int8 with one scale per column as a Linear
// layer's weight is, and packed with each point's channels padded to the form's step (a whole
// word of 4 with VNNI, a whole range of 64 depths on AVX2) so that a patch is gathered from the
// quantised image a word at a time and, on AVX2, each range of its depths is one point's channels.

// The convolution's geometry: the kernel's points, the steps between output positions, the zeros
// around the input and the gaps between the kernel's points, in rows then columns.
struct ConvolutionGeometry {
    std::array<int64_t, 2> kernel, stride, padding, dilation;

    // Output positions along dimension `d` (0 rows, 1 columns) of an input of `size`; 0 where the
    // kernel does not fit.
    int64_t outputs(int d, int64_t size) const;
    // The input rows that output rows [first, last) read, within [0, height).
    std::pair<int64_t, int64_t> inputRows(int64_t first, int64_t last, int64_t height) const;
};

// Rows of an image of `height` rows from `firstRow` on, laid out [rows][width][channels].
struct ImageRows {
    const float* values;
    int64_t firstRow, height, width, channels;
};

// The channels of each point as the form's packed weight holds them.
int64_t int8ConvolutionChannels(int64_t channels, Int8Kernel kernel);
// The packed weight's size in words, and the packing: `weight` [columns][points][channels] floats,
// `scales` the `columns` scales it was quantised with.
int64_t packedInt8ConvolutionSize(int64_t columns, int64_t points, int64_t channels, Int8Kernel kernel);
void packInt8Convolution(const float* weight, int64_t columns, int64_t points, int64_t channels, int32_t* packed,
                         float* scales, Int8Kernel kernel);

// Output positions [first, first + count) (row-major over an output `outputWidth` wide) of the
// convolution over the image's rows, which hold every row they read, to `output` ([count][columns]),
// through ReLU with `relu`. The activations are quantised as a Linear layer's input is: with VNNI
// over the range of every row the positions read, on AVX2 over each 64 channels of each point.
// The work is shared out by `ranges`.
void int8Convolution(const ImageRows& image, const ConvolutionGeometry& geometry, int64_t outputWidth, int64_t first,
                     int64_t count, const int32_t* packed, int64_t columns, std::span<const float> scales,
                     std::span<const float> bias, float* output, bool relu, Int8Kernel kernel,
                     RangeRunner ranges = onCallingThread);

}  // namespace tovik
