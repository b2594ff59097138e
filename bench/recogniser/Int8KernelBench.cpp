// The int8 kernel alone on the full-size encoder's quantised products, on one core unless given
// more threads, against one core's measured peak with the kernel's own instructions. Each product
// is timed in slices that alternate with slices of the peak's measure, so that a clock that moves
// with the machine's load moves both alike; each line gives the median share over the slices and
// their spread. The last line weighs the products as one encoder window runs them. Prints
// figures, asserts nothing; pin it with taskset.
//
//   build/bench/recogniser/tovik-bench-int8-kernel [THREADS] [SLICES]
#include "bench/recogniser/MachinePeak.h"
#include "speech/runtime/sessions/Int8Linear.h"
#include "speech/runtime/sessions/IntraOpParallel.h"
#include "speech/runtime/sessions/TorchScriptSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

struct Product {
    const char* name;
    int64_t rows, depth, columns;
    bool silu;
    bool positiveInput;  // the input as a SiLU leaves it, mostly above zero
    int64_t perWindow;   // how many of it one encoder window runs
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tovik;
    using Clock = std::chrono::steady_clock;
    const int64_t threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    const int slices = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
    if (!int8LinearSupported()) {
        std::printf("no int8 kernel on this processor\n");
        return 0;
    }
    setGraphThreads(threads);
    // An encoder window's 188 frames through each kind of quantised layer.
    const Product products[] = {
        {"feed-forward up", 188, 1024, 4096, true, false, 48},
        {"feed-forward down", 188, 4096, 1024, false, true, 48},
        {"attention in", 188, 1024, 3072, false, false, 24},
        {"attention out", 188, 1024, 1024, false, false, 24},
        {"convolution in", 188, 1024, 2048, false, false, 24},
        {"convolution out", 188, 1024, 1024, false, true, 24},
        {"project in", 188, 4096, 1024, false, true, 1},
        {"project out", 188, 1024, 640, false, false, 1},
    };
    std::mt19937 random(3);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::printf("%lld threads; each product's share of one core's int8 peak with the form's instructions, in %d "
                "slices alternating with the peak's measure (median, smallest to largest)\n",
                static_cast<long long>(threads), slices);
    for (const Int8Kernel kernel : int8KernelsHere()) {
        double windowWork = 0, windowSeconds = 0;
        std::vector<double> windowShares(static_cast<size_t>(slices), 0.0);
        for (const Product& p : products) {
            std::vector<float> input(static_cast<size_t>(p.rows * p.depth));
            for (float& x : input) {
                x = normal(random);
                if (p.positiveInput) x = x / (1.0f + std::exp(-x));
            }
            // Normally spread weights quantised with one scale per column, as a trained layer's are.
            std::vector<int8_t> weight(static_cast<size_t>(p.columns * p.depth));
            std::vector<float> scales(static_cast<size_t>(p.columns));
            std::vector<float> column(static_cast<size_t>(p.depth));
            for (int64_t n = 0; n < p.columns; ++n) {
                float largest = 0;
                for (float& w : column) {
                    w = normal(random) * 0.02f;
                    largest = std::max(largest, std::abs(w));
                }
                scales[static_cast<size_t>(n)] = largest / 127;
                for (int64_t k = 0; k < p.depth; ++k) {
                    weight[static_cast<size_t>(n * p.depth + k)] =
                        static_cast<int8_t>(std::nearbyint(column[static_cast<size_t>(k)] / scales[static_cast<size_t>(n)]));
                }
            }
            std::vector<float> bias(static_cast<size_t>(p.columns), 0.1f);
            // As many copies of the packed weight as take 64 MB, used in turn: as in an encoder,
            // each call finds its weight in memory rather than in a cache.
            const int64_t size = packedInt8Size(p.columns, p.depth, kernel);
            const int64_t copies = std::max<int64_t>(2, (int64_t{64} << 20) / (size * 4));
            std::vector<int32_t> packed(static_cast<size_t>(size * copies));
            for (int64_t c = 0; c < copies; ++c) {
                packInt8Weight(weight.data(), p.columns, p.depth, packed.data() + c * size, kernel);
            }
            std::vector<float> output(static_cast<size_t>(p.rows * p.columns));
            const double work = static_cast<double>(p.rows * p.depth * p.columns);
            std::vector<double> shares, times;
            int64_t calls = 0;
            for (int s = 0; s < slices; ++s) {
                const auto start = Clock::now();
                int64_t inSlice = 0;
                double seconds = 0;
                while (inSlice < 3 || seconds < 0.25) {
                    int8LinearPacked(input.data(), p.rows, p.depth, packed.data() + (calls % copies) * size, p.columns,
                                     scales, bias, output.data(), p.silu, kernel, parallelRanges);
                    ++calls;
                    ++inSlice;
                    seconds = std::chrono::duration<double>(Clock::now() - start).count();
                }
                const double perCall = seconds / static_cast<double>(inSlice);
                const bench::MachinePeak peak = bench::measureMachinePeak(0.1);
                const double perCore = kernel == Int8Kernel::avx2 ? peak.avx2Int8.value_or(0) : peak.vnniInt8.value_or(0);
                const double share = perCore > 0 ? work / perCall / (perCore * static_cast<double>(threads)) : 0;
                shares.push_back(share);
                times.push_back(perCall);
                // The window's time in this slice at the slice's peak: each product's time as its
                // share of the peak says, so that slices of different clocks add alike.
                windowShares[static_cast<size_t>(s)] += static_cast<double>(p.perWindow) * work / share;
            }
            windowWork += static_cast<double>(p.perWindow) * work;
            windowSeconds += static_cast<double>(p.perWindow) * median(times);
            std::printf("%-10s %-18s %4lld x %4lld x %4lld: %8.3f ms, %3.0f %% of the threads' peak (%.0f to %.0f %%)\n",
                        kernel == Int8Kernel::avx2 ? "avx2" : "avx512vnni", p.name, static_cast<long long>(p.rows),
                        static_cast<long long>(p.depth), static_cast<long long>(p.columns), median(times) * 1e3,
                        100 * median(shares), 100 * *std::min_element(shares.begin(), shares.end()),
                        100 * *std::max_element(shares.begin(), shares.end()));
        }
        std::vector<double> window;
        for (double weighted : windowShares) window.push_back(windowWork / weighted);
        std::printf("%-10s one window's products: %.1f G multiply-adds in %.3f s, %.1f %% of the threads' peak (%.1f to "
                    "%.1f %%)\n",
                    kernel == Int8Kernel::avx2 ? "avx2" : "avx512vnni", windowWork / 1e9, windowSeconds,
                    100 * median(window), 100 * *std::min_element(window.begin(), window.end()),
                    100 * *std::max_element(window.begin(), window.end()));
    }
    return 0;
}
