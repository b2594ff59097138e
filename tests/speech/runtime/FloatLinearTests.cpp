#include "speech/runtime/FloatLinear.h"
#include "speech/runtime/TorchScriptSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace tovik;

// Shapes that leave partial row blocks and column panels, a depth past one pass over the panels,
// a layer without inputs (its bias alone), on several threads, with and without a bias; on each
// of the kernel's forms that this processor runs.
TEST(FloatLinear, MatchesTheProductOnEveryShape) {
    if (!floatLinearSupported()) GTEST_SKIP() << "neither AVX-512 nor AVX2 here";
    setGraphThreads(3);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-2.0f, 3.0f);
    struct Shape {
        int64_t rows, depth, columns;
        bool bias;
    };
    // The last two end a panel a few columns into its second half, and at its first half's end.
    const std::vector<Shape> shapes{Shape{1, 5, 32, true},      Shape{13, 70, 33, false},  Shape{25, 3, 1, true},
                                    Shape{12, 1100, 100, true}, Shape{188, 300, 64, false}, Shape{7, 0, 17, true},
                                    Shape{11, 40, 20, true},    Shape{9, 16, 16, false}};
    for (const FloatKernel kernel : floatKernelsHere()) for (const Shape& s : shapes) {
        std::vector<float> input(static_cast<size_t>(s.rows * s.depth)), weight(static_cast<size_t>(s.columns * s.depth));
        for (float& x : input) x = value(random);
        for (float& x : weight) x = value(random);
        std::vector<float> bias;
        if (s.bias) {
            bias.resize(static_cast<size_t>(s.columns));
            for (float& x : bias) x = value(random);
        }
        std::vector<float> packed(static_cast<size_t>(packedLinearSize(s.columns, s.depth)), NAN);
        packLinearWeight(weight.data(), s.columns, s.depth, packed.data());
        std::vector<float> output(static_cast<size_t>(s.rows * s.columns), NAN);
        floatLinear(input.data(), s.rows, s.depth, packed.data(), s.columns, bias, output.data(), kernel);

        for (int64_t m = 0; m < s.rows; ++m) {
            for (int64_t n = 0; n < s.columns; ++n) {
                double expected = s.bias ? bias[static_cast<size_t>(n)] : 0.0, size = std::abs(expected);
                for (int64_t k = 0; k < s.depth; ++k) {
                    const double term = static_cast<double>(input[static_cast<size_t>(m * s.depth + k)]) *
                                        weight[static_cast<size_t>(n * s.depth + k)];
                    expected += term;
                    size += std::abs(term);
                }
                ASSERT_NEAR(output[static_cast<size_t>(m * s.columns + n)], expected, 1e-6 * (1 + size))
                    << (kernel == FloatKernel::avx2 ? "AVX2" : "AVX-512") << ": rows " << s.rows << " depth "
                    << s.depth << " columns " << s.columns << " at " << m << "," << n;
            }
        }
    }
}
