#pragma once

#include "speech/runtime/kernels/KernelForms.h"

#include <cstdint>

namespace tovik {

// Self-attention over the rows of a layer's qkv product, on AVX-512 or AVX2: every head's scores,
// their softmax and their product with the values, a block of query rows at a time so that the
// block's scores stay in the core's cache. In place of one product per head through a BLAS with
// element-wise passes and a permuted copy around them, it reads q, k and v where the qkv product
// left them and writes the context where the output projection reads it.

// `qkv` is [frames][3][heads][width] (a frame's q, then its k, then its v, each head's `width`
// values side by side), `qkvBias` null or [3][heads][width], added to them first. A head's scores
// are (q . k) * scale + keyBias[key frame] (keyBias null: none), softmax over the key frames, and
// its context the softmax's product with v, written to `context` [frames][heads][width]. The work
// (the heads' query blocks) is shared out by `ranges`; the kernel's form must be one of
// floatKernelsHere().
void selfAttention(const float* qkv, int64_t frames, int64_t heads, int64_t width, const float* qkvBias, float scale,
                   const float* keyBias, float* context, FloatKernel kernel, RangeRunner ranges = onCallingThread);

}  // namespace tovik
