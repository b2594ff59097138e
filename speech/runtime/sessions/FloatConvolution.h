#pragma once

#include <cstdint>

namespace torch::jit {
struct Module;
}

namespace tovik {

// Where the processor runs the float kernel (FloatLinear.h), rewrites every 2-D convolution of the
// frozen module's graphs whose weight is a constant float tensor and whose channels are not split
// in groups to run as that kernel's product: each output position's patch of input (all channels
// of every point of the kernel) against the weight packed once; a ReLU that alone takes the
// convolution's output goes into it. The output is laid out channels last (a 4-D tensor of the
// same sizes, with the channels' stride 1), which the next convolution reads without a copy.
// libtorch's (oneDNN's) convolution takes a tenth of a second a window for the first of an
// encoder's subsampling convolutions, whose one input channel leaves its vectors empty.
// Every depthwise 1-D convolution with a constant float weight and steps of 1 runs on our own loop
// too, over its input as it lies where the input's channels lie side by side (an encoder's
// convolution module passes its time-major rows transposed, which libtorch copies before its
// convolution and again after it), its output laid out so as well.
// With `int8` (a graph whose Linear layers are quantised, where our int8 kernel runs them), every
// such 2-D convolution whose input has channels enough runs on the int8 kernel (Int8Kernels.h)
// instead, its weight quantised per output channel as the Linear layers' are: the graphs on disk
// stay as they are.
// Runs before libtorch's passes that move convolutions to oneDNN. Returns how many it rewrote.
int64_t packConvolutions(torch::jit::Module& module, bool int8 = false);

}  // namespace tovik
