#include "speech/runtime/sessions/OperatorForms.h"

#include <atomic>

namespace tovik {

namespace {

// Each form as its enumerator's value, -1 for none, -2 until chosen; atomic because graphs on
// other threads read what the preparing thread chose.
std::atomic<int> chosenInt8{-2}, chosenFloat{-2};

template <typename Form>
int code(const std::optional<Form>& form) {
    return form ? static_cast<int>(*form) : -1;
}

template <typename Form>
std::optional<Form> formOf(int value) {
    if (value < 0) return std::nullopt;
    return static_cast<Form>(value);
}

}  // namespace

KernelForms operatorForms() {
    const int int8 = chosenInt8.load(std::memory_order_acquire), floating = chosenFloat.load(std::memory_order_acquire);
    if (int8 == -2 || floating == -2) return fastestKernelForms();
    return {formOf<Int8Kernel>(int8), formOf<FloatKernel>(floating)};
}

void chooseOperatorForms(const KernelForms& forms) {
    chosenFloat.store(code(forms.floating), std::memory_order_release);
    chosenInt8.store(code(forms.int8), std::memory_order_release);
}

}  // namespace tovik
