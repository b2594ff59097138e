#pragma once

// ivalue.h comes before any other libtorch header (see Int8Linear.cpp).
#include <ATen/core/ivalue.h>
#include <ATen/core/Tensor.h>

#include <cstdint>
#include <optional>

namespace torch::jit {
struct Module;
}

namespace tovik {

// libtorch's fused Transformer encoder layer (the one an encoder layer of the standard kind runs
// in inference) forms every head's scores over all frames at once: for a labeller's window of 7,500
// frames and 4 heads, 900 MB for each layer. In its place this form takes the scores a block of
// query rows at a time, each row's softmax and product with the values as the fused layer has them,
// so that a block's scores take no more than `scoreBytes`: the layer's output is the same, its
// memory bounded by the frames instead of their square.

// The scores' bound for each block when nothing else is given.
constexpr int64_t attentionScoreBytes = 16 << 20;

// Query rows for each block of one head's scores over `frames` key frames within `scoreBytes`.
int64_t attentionRowsPerBlock(int64_t frames, int64_t scoreBytes = attentionScoreBytes);

// The encoder layer on `src` [batch][frames][embedDim] (floats), with libtorch's fused layer's
// arguments, its attention on our kernel where a float form runs and otherwise in blocks of
// `rowsPerBlock` query rows.
at::Tensor boundedEncoderLayer(const at::Tensor& src, int64_t embedDim, int64_t heads, const at::Tensor& qkvWeight,
                               const at::Tensor& qkvBias, const at::Tensor& projectionWeight,
                               const at::Tensor& projectionBias, bool gelu, bool normFirst, double eps,
                               const at::Tensor& normWeight1, const at::Tensor& normBias1,
                               const at::Tensor& normWeight2, const at::Tensor& normBias2,
                               const at::Tensor& feedForwardWeight1, const at::Tensor& feedForwardBias1,
                               const at::Tensor& feedForwardWeight2, const at::Tensor& feedForwardBias2,
                               int64_t rowsPerBlock);

// Makes this form the one libtorch runs for its fused encoder layer in this process wherever the
// layer has no mask and either our attention kernel runs (operatorForms().floating) or the scores
// of one head would take more than attentionScoreBytes (masked or nested inputs, and without the
// kernel smaller windows, keep libtorch's own). Once.
void installBoundedEncoderLayer();

// Where our float kernels run, rewrites every attention of the frozen module's graphs that takes
// q, k and v apart from one qkv product's rows ([frames][3][heads][width]), divides the scores by a
// constant, adds a bias per key frame (or none) and takes the softmax's product with v, to run on
// our attention kernel (speech/runtime/kernels/AttentionKernels.h), the steps between the qkv
// product and the context gone. Returns how many it rewrote.
int64_t packAttention(torch::jit::Module& module);

}  // namespace tovik
