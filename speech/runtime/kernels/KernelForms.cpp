/*
 * Works out which kernel forms the processor can run and picks from them. Each list is built on
 * its first call and then shared by reference, and the pickers rely on its order: AVX2 is pushed
 * before AVX-512, so back() is the fastest and front() the AVX2 form.
 */
#include "speech/runtime/kernels/KernelForms.h"

namespace tovik {

const std::vector<Int8Kernel>& int8KernelsHere() {
    static const std::vector<Int8Kernel> kernels = [] {
        __builtin_cpu_init();
        std::vector<Int8Kernel> here;
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) here.push_back(Int8Kernel::avx2);
        // All four features are required, so a processor with AVX-512F but no VNNI gets avx512 for
        // floats yet at best avx2 for int8.
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni")) {
            here.push_back(Int8Kernel::avx512vnni);
        }
        return here;
    }();
    return kernels;
}

const std::vector<FloatKernel>& floatKernelsHere() {
    static const std::vector<FloatKernel> kernels = [] {
        __builtin_cpu_init();
        std::vector<FloatKernel> here;
        if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) here.push_back(FloatKernel::avx2);
        if (__builtin_cpu_supports("avx512f")) here.push_back(FloatKernel::avx512);
        return here;
    }();
    return kernels;
}

KernelForms fastestKernelForms() {
    KernelForms forms;
    if (!int8KernelsHere().empty()) forms.int8 = int8KernelsHere().back();
    if (!floatKernelsHere().empty()) forms.floating = floatKernelsHere().back();
    return forms;
}

KernelForms avx2KernelForms() {
    KernelForms forms;
    // The front must be compared as well, since a list without AVX2 could start with the AVX-512
    // form.
    if (!int8KernelsHere().empty() && int8KernelsHere().front() == Int8Kernel::avx2) forms.int8 = Int8Kernel::avx2;
    if (!floatKernelsHere().empty() && floatKernelsHere().front() == FloatKernel::avx2) {
        forms.floating = FloatKernel::avx2;
    }
    return forms;
}

void onCallingThread(int64_t begin, int64_t end, int64_t /*grain*/,
                     const std::function<void(int64_t, int64_t)>& chunk) {
    // An empty or reversed range never reaches the chunk.
    if (begin < end) chunk(begin, end);
}

}  // namespace tovik
