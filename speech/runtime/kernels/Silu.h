// SiLU over the vectors of our kernels' sums, for the kernels to apply while the sums are in
// registers.
#pragma once

#include <immintrin.h>

namespace tovik::siluConstants {

// SiLU of 8 or 16 sums: x / (1 + e^-x), e^-x as 2^n e^r with |r| <= ln 2 / 2 and e^r by its series
// to the 6th power, the division exact: within 3 units in the last place of float. The
// exponent stays within the normal floats: above 87 the quotient is x, below -87 it is taken as -0
// (it is less than 2e-36 away), and a NaN stays one.
inline constexpr float expLowest = -87.0f, expHighest = 87.0f;
inline constexpr float log2e = 1.44269504088896341f;
// ln 2 in two parts, the first exact in few bits, so that x - n ln 2 loses nothing.
inline constexpr float ln2High = 0.693359375f, ln2Low = -2.12194440e-4f;
inline constexpr float expSeries[6] = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f,
                                       4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};

}  // namespace tovik::siluConstants

namespace tovik {

// e^t for t in [-87, 87] (the caller clamps it), as 2^n e^r with |r| <= ln 2 / 2 and e^r by its
// series: SiLU's and the softmax's exponential. Inlined: the series is one long chain of dependent
// steps, and only the rows' vectors side by side keep the processor busy (called one by one, a
// vector took four times as long).
__attribute__((target("avx2,fma"), always_inline)) inline __m256 exponential(__m256 t) {
    using namespace siluConstants;
    const __m256 n =
        _mm256_round_ps(_mm256_mul_ps(t, _mm256_set1_ps(log2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m256 r = _mm256_fnmadd_ps(n, _mm256_set1_ps(ln2High), t);
    r = _mm256_fnmadd_ps(n, _mm256_set1_ps(ln2Low), r);
    __m256 e = _mm256_set1_ps(expSeries[0]);
    for (int i = 1; i < 6; ++i) e = _mm256_fmadd_ps(e, r, _mm256_set1_ps(expSeries[i]));
    e = _mm256_fmadd_ps(e, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    const __m256i power = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(n), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(e, _mm256_castsi256_ps(power));
}

__attribute__((target("avx512f"), always_inline)) inline __m512 exponential(__m512 t) {
    using namespace siluConstants;
    const __m512 n =
        _mm512_roundscale_ps(_mm512_mul_ps(t, _mm512_set1_ps(log2e)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(n, _mm512_set1_ps(ln2High), t);
    r = _mm512_fnmadd_ps(n, _mm512_set1_ps(ln2Low), r);
    __m512 e = _mm512_set1_ps(expSeries[0]);
    for (int i = 1; i < 6; ++i) e = _mm512_fmadd_ps(e, r, _mm512_set1_ps(expSeries[i]));
    e = _mm512_fmadd_ps(e, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
    const __m512i power = _mm512_slli_epi32(_mm512_add_epi32(_mm512_cvtps_epi32(n), _mm512_set1_epi32(127)), 23);
    return _mm512_mul_ps(e, _mm512_castsi512_ps(power));
}

__attribute__((target("avx2,fma"), always_inline)) inline __m256 silu(__m256 x) {
    using namespace siluConstants;
    const __m256 t = _mm256_min_ps(_mm256_max_ps(_mm256_sub_ps(_mm256_setzero_ps(), x), _mm256_set1_ps(expLowest)),
                                   _mm256_set1_ps(expHighest));
    const __m256 quotient = _mm256_div_ps(x, _mm256_add_ps(exponential(t), _mm256_set1_ps(1.0f)));
    return _mm256_blendv_ps(quotient, _mm256_set1_ps(-0.0f), _mm256_cmp_ps(x, _mm256_set1_ps(-expHighest), _CMP_LT_OQ));
}

__attribute__((target("avx512f"), always_inline)) inline __m512 silu(__m512 x) {
    using namespace siluConstants;
    const __m512 t = _mm512_min_ps(_mm512_max_ps(_mm512_sub_ps(_mm512_setzero_ps(), x), _mm512_set1_ps(expLowest)),
                                   _mm512_set1_ps(expHighest));
    const __m512 quotient = _mm512_div_ps(x, _mm512_add_ps(exponential(t), _mm512_set1_ps(1.0f)));
    return _mm512_mask_mov_ps(quotient, _mm512_cmp_ps_mask(x, _mm512_set1_ps(-expHighest), _CMP_LT_OQ),
                              _mm512_set1_ps(-0.0f));
}

}  // namespace tovik
