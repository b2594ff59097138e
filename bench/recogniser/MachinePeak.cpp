#include "bench/recogniser/MachinePeak.h"

#include <immintrin.h>

#include <chrono>
#include <cstdint>

namespace tovik::bench {
namespace {

// Each step is an asm statement of its own, volatile so that the compiler neither drops the
// loop's products (their inputs never change) nor hoists them out of it.
#define TOVIK_STEP(instruction, acc, a, b) __asm__ volatile(instruction " %2, %1, %0" : "+v"(acc) : "v"(a), "v"(b))

// Runs `loop(iterations)` for about `seconds` and returns the iterations per second. Each loop keeps
// its sums in registers of its own from start to end: sums kept in memory between steps would time
// the memory's round trips instead.
template <typename Loop>
double iterationsPerSecond(double seconds, Loop loop) {
    using Clock = std::chrono::steady_clock;
    constexpr int64_t batch = 100000;
    loop(batch);  // the vector unit's own warm-up
    const auto start = Clock::now();
    int64_t iterations = 0;
    double elapsed = 0;
    while (elapsed < seconds) {
        loop(batch);
        iterations += batch;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    return static_cast<double>(iterations) / elapsed;
}

// The sums leave each loop through an empty asm statement that reads them.
#define TOVIK_KEEP(acc) __asm__ volatile("" : : "v"(acc))

__attribute__((target("avx512f,avx512bw,avx512vnni"))) void vnniLoop(int64_t iterations) {
    __m512i s0 = _mm512_setzero_si512(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0, s8 = s0,
            s9 = s0, s10 = s0, s11 = s0;
    const __m512i a = _mm512_set1_epi8(3), b = _mm512_set1_epi8(-5);
    for (int64_t i = 0; i < iterations; ++i) {
        TOVIK_STEP("vpdpbusd", s0, a, b); TOVIK_STEP("vpdpbusd", s1, a, b); TOVIK_STEP("vpdpbusd", s2, a, b);
        TOVIK_STEP("vpdpbusd", s3, a, b); TOVIK_STEP("vpdpbusd", s4, a, b); TOVIK_STEP("vpdpbusd", s5, a, b);
        TOVIK_STEP("vpdpbusd", s6, a, b); TOVIK_STEP("vpdpbusd", s7, a, b); TOVIK_STEP("vpdpbusd", s8, a, b);
        TOVIK_STEP("vpdpbusd", s9, a, b); TOVIK_STEP("vpdpbusd", s10, a, b); TOVIK_STEP("vpdpbusd", s11, a, b);
    }
    TOVIK_KEEP(s0); TOVIK_KEEP(s1); TOVIK_KEEP(s2); TOVIK_KEEP(s3); TOVIK_KEEP(s4); TOVIK_KEEP(s5);
    TOVIK_KEEP(s6); TOVIK_KEEP(s7); TOVIK_KEEP(s8); TOVIK_KEEP(s9); TOVIK_KEEP(s10); TOVIK_KEEP(s11);
}

__attribute__((target("avx512f"))) void avx512FloatLoop(int64_t iterations) {
    __m512 s0 = _mm512_setzero_ps(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0, s8 = s0,
           s9 = s0, s10 = s0, s11 = s0;
    const __m512 a = _mm512_set1_ps(1.0f), b = _mm512_set1_ps(1e-9f);
    for (int64_t i = 0; i < iterations; ++i) {
        TOVIK_STEP("vfmadd231ps", s0, a, b); TOVIK_STEP("vfmadd231ps", s1, a, b); TOVIK_STEP("vfmadd231ps", s2, a, b);
        TOVIK_STEP("vfmadd231ps", s3, a, b); TOVIK_STEP("vfmadd231ps", s4, a, b); TOVIK_STEP("vfmadd231ps", s5, a, b);
        TOVIK_STEP("vfmadd231ps", s6, a, b); TOVIK_STEP("vfmadd231ps", s7, a, b); TOVIK_STEP("vfmadd231ps", s8, a, b);
        TOVIK_STEP("vfmadd231ps", s9, a, b); TOVIK_STEP("vfmadd231ps", s10, a, b); TOVIK_STEP("vfmadd231ps", s11, a, b);
    }
    TOVIK_KEEP(s0); TOVIK_KEEP(s1); TOVIK_KEEP(s2); TOVIK_KEEP(s3); TOVIK_KEEP(s4); TOVIK_KEEP(s5);
    TOVIK_KEEP(s6); TOVIK_KEEP(s7); TOVIK_KEEP(s8); TOVIK_KEEP(s9); TOVIK_KEEP(s10); TOVIK_KEEP(s11);
}

__attribute__((target("avx2,fma"))) void avx2FloatLoop(int64_t iterations) {
    __m256 s0 = _mm256_setzero_ps(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, s5 = s0, s6 = s0, s7 = s0, s8 = s0,
           s9 = s0, s10 = s0, s11 = s0;
    const __m256 a = _mm256_set1_ps(1.0f), b = _mm256_set1_ps(1e-9f);
    for (int64_t i = 0; i < iterations; ++i) {
        TOVIK_STEP("vfmadd231ps", s0, a, b); TOVIK_STEP("vfmadd231ps", s1, a, b); TOVIK_STEP("vfmadd231ps", s2, a, b);
        TOVIK_STEP("vfmadd231ps", s3, a, b); TOVIK_STEP("vfmadd231ps", s4, a, b); TOVIK_STEP("vfmadd231ps", s5, a, b);
        TOVIK_STEP("vfmadd231ps", s6, a, b); TOVIK_STEP("vfmadd231ps", s7, a, b); TOVIK_STEP("vfmadd231ps", s8, a, b);
        TOVIK_STEP("vfmadd231ps", s9, a, b); TOVIK_STEP("vfmadd231ps", s10, a, b); TOVIK_STEP("vfmadd231ps", s11, a, b);
    }
    TOVIK_KEEP(s0); TOVIK_KEEP(s1); TOVIK_KEEP(s2); TOVIK_KEEP(s3); TOVIK_KEEP(s4); TOVIK_KEEP(s5);
    TOVIK_KEEP(s6); TOVIK_KEEP(s7); TOVIK_KEEP(s8); TOVIK_KEEP(s9); TOVIK_KEEP(s10); TOVIK_KEEP(s11);
}

// The AVX2 kernel's inner step for one row and 8 columns over two groups of 4 depths: two 8-bit
// products into 16-bit pairs, their 16-bit sum, its widening into 32 bits and the 32-bit add.
#define TOVIK_AVX2_INT8_STEP(acc)                                                        \
    {                                                                                    \
        __m256i low, high;                                                               \
        __asm__ volatile("vpmaddubsw %2, %1, %0" : "=v"(low) : "v"(a), "v"(w0));         \
        __asm__ volatile("vpmaddubsw %2, %1, %0" : "=v"(high) : "v"(a), "v"(w1));        \
        __asm__ volatile("vpaddw %1, %0, %0" : "+v"(low) : "v"(high));                   \
        __asm__ volatile("vpmaddwd %2, %1, %0" : "=v"(high) : "v"(low), "v"(ones));      \
        __asm__ volatile("vpaddd %1, %0, %0" : "+v"(acc) : "v"(high));                   \
    }

__attribute__((target("avx2,fma"))) void avx2Int8Loop(int64_t iterations) {
    __m256i s0 = _mm256_setzero_si256(), s1 = s0, s2 = s0, s3 = s0;
    const __m256i a = _mm256_set1_epi8(3), w0 = _mm256_set1_epi8(-5), w1 = _mm256_set1_epi8(7);
    const __m256i ones = _mm256_set1_epi16(1);
    for (int64_t i = 0; i < iterations; ++i) {
        TOVIK_AVX2_INT8_STEP(s0) TOVIK_AVX2_INT8_STEP(s1) TOVIK_AVX2_INT8_STEP(s2) TOVIK_AVX2_INT8_STEP(s3)
    }
    TOVIK_KEEP(s0); TOVIK_KEEP(s1); TOVIK_KEEP(s2); TOVIK_KEEP(s3);
}

}  // namespace

MachinePeak measureMachinePeak(double seconds) {
    __builtin_cpu_init();
    MachinePeak peak;
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512vnni")) {
        peak.vnniInt8 = iterationsPerSecond(seconds, vnniLoop) * 12 * 64;
    }
    if (__builtin_cpu_supports("avx512f")) peak.avx512Float = iterationsPerSecond(seconds, avx512FloatLoop) * 12 * 16;
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
        // Four steps of two products of 32 byte pairs each.
        peak.avx2Int8 = iterationsPerSecond(seconds, avx2Int8Loop) * 4 * 64;
        peak.avx2Float = iterationsPerSecond(seconds, avx2FloatLoop) * 12 * 8;
    }
    return peak;
}

}  // namespace tovik::bench
