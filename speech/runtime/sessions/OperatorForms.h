#pragma once

#include "speech/runtime/kernels/KernelForms.h"

namespace tovik {

// The forms our operators run their kernels in: the fastest here unless the graphs' library was
// prepared for others (a benchmark's AVX2 figures on a processor with AVX-512). Chosen before any
// graph loads, with no graph running; packing and running read the same choice.
KernelForms operatorForms();
void chooseOperatorForms(const KernelForms& forms);

}  // namespace tovik
