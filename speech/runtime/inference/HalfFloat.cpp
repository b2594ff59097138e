#include "speech/runtime/inference/HalfFloat.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace tovik {

uint16_t floatToHalf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
    const uint32_t exponent = (bits >> 23) & 0xFFu;
    uint32_t mantissa = bits & 0x7FFFFFu;

    if (exponent == 0xFF) {  // infinity keeps its sign; every NaN stays a quiet NaN
        return static_cast<uint16_t>(sign | 0x7C00u | (mantissa != 0 ? 0x200u | (mantissa >> 13) : 0u));
    }
    const int32_t halfExponent = static_cast<int32_t>(exponent) - 127 + 15;
    if (halfExponent >= 0x1F) return static_cast<uint16_t>(sign | 0x7C00u);  // too large: infinity
    if (halfExponent <= 0) {
        // Subnormal half (or zero): shift the full significand into place, rounding to even.
        if (halfExponent < -10) return sign;
        mantissa |= 0x800000u;
        const uint32_t shift = static_cast<uint32_t>(14 - halfExponent);
        uint32_t half = mantissa >> shift;
        const uint32_t rest = mantissa & ((1u << shift) - 1);
        const uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1u))) ++half;
        return static_cast<uint16_t>(sign | half);
    }
    uint32_t half = (static_cast<uint32_t>(halfExponent) << 10) | (mantissa >> 13);
    const uint32_t rest = mantissa & 0x1FFFu;
    // A carry out of the significand moves to the next exponent, up to infinity: that is the
    // correctly rounded result.
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
    return static_cast<uint16_t>(sign | half);
}

float halfToFloat(uint16_t half) {
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    const uint32_t exponent = (half >> 10) & 0x1Fu;
    uint32_t mantissa = half & 0x3FFu;
    uint32_t bits;
    if (exponent == 0x1F) {
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent - 15 + 127) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        int32_t e = -14;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --e;
        }
        bits = sign | (static_cast<uint32_t>(e + 127) << 23) | ((mantissa & 0x3FFu) << 13);
    }
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

namespace {

void roundEachToHalf(std::span<float> values) {
    for (float& value : values) {
        const uint32_t bits = std::bit_cast<uint32_t>(value);
        const uint32_t magnitude = bits & 0x7FFFFFFFu;
        // From the smallest normal half (2^-14) up to where rounding would reach infinity, the
        // half is the float with its lowest 13 significand bits rounded away (ties to even).
        if (magnitude >= 0x38800000u && magnitude < 0x477FF000u) {
            const uint32_t rounded = (bits + 0xFFFu + ((bits >> 13) & 1u)) & ~0x1FFFu;
            value = std::bit_cast<float>(rounded);
        } else {
            value = roundedToHalf(value);
        }
    }
}

#if defined(__x86_64__)
// F16C's conversions round to the nearest half, ties to even, and widen it exactly, as floatToHalf
// and halfToFloat do, eight values at a time: a decode step's scores are a quarter of a million.
__attribute__((target("avx,f16c"))) void roundToHalfF16c(std::span<float> values) {
    float* at = values.data();
    float* const whole = at + values.size() / 8 * 8;
    for (; at != whole; at += 8) {
        const __m128i halves = _mm256_cvtps_ph(_mm256_loadu_ps(at), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
        _mm256_storeu_ps(at, _mm256_cvtph_ps(halves));
    }
    roundEachToHalf(std::span<float>(whole, values.size() % 8));
}

// From the processor's own word: clang's __builtin_cpu_supports names no F16C.
bool f16cHere() {
    static const bool here = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __builtin_cpu_supports("avx") && __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
    }();
    return here;
}
#endif

}  // namespace

void roundToHalf(std::span<float> values) {
#if defined(__x86_64__)
    if (f16cHere()) {
        roundToHalfF16c(values);
        return;
    }
#endif
    roundEachToHalf(values);
}

void widenHalves(std::span<const uint16_t> from, std::span<float> to) {
    for (size_t i = 0; i < from.size(); ++i) to[i] = halfToFloat(from[i]);
}

}  // namespace tovik
