// The float kernel alone on the full-size encoder's products, on the calling thread's share of
// libtorch's threads (one unless given), against one core's measured peak. Prints figures, asserts
// nothing; pin it with taskset.
//
//   build/bench/recogniser/tovik-bench-float-kernel [THREADS]
#include "bench/recogniser/MachinePeak.h"
#include "speech/runtime/sessions/FloatLinear.h"
#include "speech/runtime/sessions/IntraOpParallel.h"
#include "speech/runtime/sessions/TorchScriptSession.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

struct Product {
    const char* name;
    int64_t rows, depth, columns;
    tovik::LinearActivation activation;
};

}  // namespace

int main(int argc, char** argv) {
    using namespace tovik;
    const int64_t threads = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1;
    if (!floatLinearSupported()) {
        std::printf("no float kernel on this processor\n");
        return 0;
    }
    setGraphThreads(threads);
    // An encoder window's 188 frames through each kind of layer, and the subsampling's second
    // convolution as the kernel gets it (192 patches of 256 channels under 3 x 3).
    const Product products[] = {
        {"feed-forward up", 188, 1024, 4096, LinearActivation::silu},
        {"feed-forward down", 188, 4096, 1024, LinearActivation::none},
        {"attention in", 188, 1024, 3072, LinearActivation::none},
        {"attention out", 188, 1024, 1024, LinearActivation::none},
        {"convolution in", 188, 1024, 2048, LinearActivation::none},
        {"subsampling", 192, 2304, 256, LinearActivation::relu},
        {"decode step", 4, 640, 8192, LinearActivation::none},
    };
    std::mt19937 random(3);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::printf("%lld threads; each product's share of one core's float AVX2 peak, measured right after it (the "
                "clock moves with the machine's load)\n",
                static_cast<long long>(threads));
    for (const FloatKernel kernel : floatKernelsHere()) {
        for (const Product& p : products) {
            std::vector<float> input(static_cast<size_t>(p.rows * p.depth)), weight(static_cast<size_t>(p.columns * p.depth));
            for (float& x : input) x = value(random);
            for (float& x : weight) x = value(random) * 0.03f;
            std::vector<float> bias(static_cast<size_t>(p.columns), 0.1f);
            // As many copies of the weight as take 256 MB, used in turn: as in an encoder, each call
            // finds its weight in memory rather than in a cache.
            const int64_t size = packedLinearSize(p.columns, p.depth);
            const int64_t copies = std::max<int64_t>(2, (int64_t{64} << 20) / size);
            std::vector<float> packed(static_cast<size_t>(size * copies));
            for (int64_t c = 0; c < copies; ++c) packLinearWeight(weight.data(), p.columns, p.depth, packed.data() + c * size);
            std::vector<float> output(static_cast<size_t>(p.rows * p.columns));
            double best = 1e30;
            const auto started = std::chrono::steady_clock::now();
            int calls = 0;
            while (calls < 5 || std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() < 1.0) {
                const auto start = std::chrono::steady_clock::now();
                floatLinear(input.data(), p.rows, p.depth, packed.data() + (calls % copies) * size, p.columns, bias, output.data(), kernel,
                            p.activation, parallelRanges);
                best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
                ++calls;
            }
            const double perCore = bench::measureMachinePeak().avx2Float.value_or(0) / 1e9;
            const double rate = static_cast<double>(p.rows * p.depth * p.columns) / best / 1e9;
            std::printf("%-6s %-18s %4lld x %4lld x %4lld: %8.3f ms, %5.1f G multiply-adds per second, %3.0f %% of "
                        "the threads' peak (%.1f G a core)\n",
                        kernel == FloatKernel::avx512 ? "avx512" : "avx2", p.name, static_cast<long long>(p.rows),
                        static_cast<long long>(p.depth), static_cast<long long>(p.columns), best * 1e3, rate,
                        perCore > 0 ? 100 * rate / (perCore * static_cast<double>(threads)) : 0.0, perCore);
        }
    }
    return 0;
}
