#pragma once

#include "speech/runtime/kernels/Int8Kernels.h"

#include <cstdint>

namespace torch::jit {
struct Module;
}

namespace tovik {

// The binding of our int8 kernel (speech/runtime/kernels/Int8Kernels.h) to libtorch's dynamically
// quantised Linear layers, in the form operatorForms() names.

// Whether our operators have an int8 form to run.
bool int8LinearSupported();

// Whether our operators' 8-bit products add into 32 bits without a 16-bit step (AVX-512 VNNI),
// so that activations may take all 8 bits without saturating, on our kernel and on oneDNN's.
bool int8ProductsAddInFullWidth();

// Makes the kernel the one libtorch runs for every dynamically quantised Linear layer in this
// process. Returns false, changing nothing, where the processor lacks the instructions. Once.
bool installInt8LinearKernel();
// Whether it has been made so.
bool int8LinearKernelInstalled();

// Where our kernel runs the quantised layers, rewrites every dynamically quantised Linear layer of
// the frozen module's graphs that the kernel takes to run on its weight packed once for the
// operators' form, and lets libtorch's parameters go: the panels are not made again on every call. A
// SiLU that alone takes a rewritten layer's output goes into the layer. Returns how many layers it
// rewrote.
int64_t packInt8LinearLayers(torch::jit::Module& module);

}  // namespace tovik
