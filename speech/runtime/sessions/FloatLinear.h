#pragma once

#include "speech/runtime/kernels/FloatKernels.h"

#include <cstdint>

namespace torch::jit {
struct Module;
}

namespace tovik {

// The binding of our float kernel (speech/runtime/kernels/FloatKernels.h) to libtorch's Linear
// layers and LSTM cells, in the form operatorForms() names.

// Whether our operators have a float form to run.
bool floatLinearSupported();

// Where the processor has the instructions, rewrites every Linear layer of the frozen module's
// graphs whose weight is a constant float matrix to run on the kernel, its weight packed, and lets
// the stored weight go (a SiLU that alone takes the layer's output goes into the kernel too); and
// so every LSTM cell with constant float weights, its input and recurrent products as one over both
// weights packed together (at a few rows, libtorch's products spend most of their time repacking
// the weights). Returns how many layers and cells it rewrote.
int64_t packLinearLayers(torch::jit::Module& module);

}  // namespace tovik
