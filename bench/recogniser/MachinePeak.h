#pragma once

#include <optional>

namespace tovik::bench {

// What one core of this machine does per second at most with the instructions our kernels use,
// each measured as a one-second loop of independent chains of them on the calling thread (which
// the caller pins to one core). A figure is empty where the processor lacks the instructions.
struct MachinePeak {
    // 8-bit multiply-adds per second: AVX-512 VNNI's dot products (vpdpbusd, 64 a step), and the
    // AVX2 form's own mix (vpmaddubsw into 16-bit pairs, two of them added in 16 bits, widened by
    // vpmaddwd and added in 32 bits: 64 multiply-adds in two products, one widening and two adds).
    std::optional<double> vnniInt8;
    std::optional<double> avx2Int8;
    // Float multiply-adds per second: AVX-512 FMAs (16 a step) and AVX2 FMAs (8 a step).
    std::optional<double> avx512Float;
    std::optional<double> avx2Float;
};

// Each figure from a loop of about `seconds` (a second unless given).
MachinePeak measureMachinePeak(double seconds = 1.0);

}  // namespace tovik::bench
