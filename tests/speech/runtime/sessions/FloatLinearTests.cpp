#include "speech/runtime/sessions/FloatLinear.h"
#include "speech/runtime/sessions/TorchScriptSession.h"
#include "tests/support/TestSupport.h"

// ivalue.h before any other libtorch header, for clang (see the kernel's source).
#include <ATen/core/ivalue.h>
#include <torch/script.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

using namespace tovik;
using tovik::test::occurrences;

namespace {

double silu(double x) { return x / (1.0 + std::exp(-x)); }

}  // namespace

// Shapes that leave partial row blocks and column panels, a depth past one pass over the panels,
// a layer without inputs (its bias alone), on several threads, with and without a bias, with no
// activation, SiLU or ReLU (which must take the sums of every pass, and only once); on each of the
// kernel's forms that this processor runs.
TEST(FloatLinear, MatchesTheProductOnEveryShape) {
    if (!floatLinearSupported()) GTEST_SKIP() << "neither AVX-512 nor AVX2 here";
    setGraphThreads(3);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> value(-2.5f, 2.5f);
    struct Shape {
        int64_t rows, depth, columns;
        bool bias;
    };
    // The last two end a panel a few columns into its second half, and at its first half's end.
    const std::vector<Shape> shapes{Shape{1, 5, 32, true},      Shape{13, 70, 33, false},  Shape{25, 3, 1, true},
                                    Shape{12, 1100, 100, true}, Shape{188, 300, 64, false}, Shape{7, 0, 17, true},
                                    Shape{11, 40, 20, true},    Shape{9, 16, 16, false}};
    const LinearActivation activations[] = {LinearActivation::none, LinearActivation::silu, LinearActivation::relu};
    for (const FloatKernel kernel : floatKernelsHere())
        for (const LinearActivation activation : activations) for (const Shape& s : shapes) {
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
        floatLinear(input.data(), s.rows, s.depth, packed.data(), s.columns, bias, output.data(), kernel, activation);

        for (int64_t m = 0; m < s.rows; ++m) {
            for (int64_t n = 0; n < s.columns; ++n) {
                double expected = s.bias ? bias[static_cast<size_t>(n)] : 0.0, size = std::abs(expected);
                for (int64_t k = 0; k < s.depth; ++k) {
                    const double term = static_cast<double>(input[static_cast<size_t>(m * s.depth + k)]) *
                                        weight[static_cast<size_t>(n * s.depth + k)];
                    expected += term;
                    size += std::abs(term);
                }
                // SiLU's slope stays under 1.1, and it adds a rounding or two of its own.
                if (activation == LinearActivation::silu) expected = silu(expected);
                if (activation == LinearActivation::relu) expected = std::max(expected, 0.0);
                ASSERT_NEAR(output[static_cast<size_t>(m * s.columns + n)], expected,
                            1.1e-6 * (1 + size) + 1e-6 * std::abs(expected))
                    << (kernel == FloatKernel::avx2 ? "AVX2" : "AVX-512")
                    << " activation " << static_cast<int>(activation) << ": rows " << s.rows << " depth "
                    << s.depth << " columns " << s.columns << " at " << m << "," << n;
            }
        }
    }
}

// SiLU where its exponential leaves the floats' range or nearly does, around 0, and of a NaN, on a
// whole half panel and a partial one (sums of one input of weight 1 and no bias).
TEST(FloatLinear, SiluHoldsAtTheEdgesOfItsRange) {
    if (!floatLinearSupported()) GTEST_SKIP() << "neither AVX-512 nor AVX2 here";
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> inputs{-1000.0f, -100.0f, -88.5f, -87.0f, -86.5f, -30.0f, -1.0f, -1e-3f, -0.0f, 0.0f,
                                    1e-30f,   1e-3f,   1.0f,   15.5f,  86.5f,  87.0f,  88.5f, 100.0f, 3e38f, nan};
    const int64_t rows = static_cast<int64_t>(inputs.size()), columns = 17;
    const std::vector<float> weight(static_cast<size_t>(columns), 1.0f);
    std::vector<float> packed(static_cast<size_t>(packedLinearSize(columns, 1)));
    packLinearWeight(weight.data(), columns, 1, packed.data());
    for (const FloatKernel kernel : floatKernelsHere()) {
        std::vector<float> output(static_cast<size_t>(rows * columns));
        floatLinear(inputs.data(), rows, 1, packed.data(), columns, {}, output.data(), kernel, LinearActivation::silu);
        for (int64_t m = 0; m < rows; ++m) {
            const float x = inputs[static_cast<size_t>(m)];
            for (int64_t n = 0; n < columns; ++n) {
                const float got = output[static_cast<size_t>(m * columns + n)];
                if (std::isnan(x)) {
                    EXPECT_TRUE(std::isnan(got)) << x;
                } else {
                    EXPECT_NEAR(got, silu(x), 2e-36 + 4e-7 * std::abs(silu(x))) << "SiLU of " << x << " column " << n;
                }
            }
        }
    }
}

// In a frozen encoder's feed-forward block the SiLU goes into the packed layer before it; a SiLU of
// a layer whose output is used elsewhere too stays as it was; the values stay the graph's.
TEST(FloatLinear, ASiluThatAloneTakesALayersOutputGoesIntoIt) {
    if (!floatLinearSupported()) GTEST_SKIP() << "neither AVX-512 nor AVX2 here";
    prepareGraphRuntime();
    // A module that has run keeps the plan it ran by, whatever becomes of its graph: the values
    // before the rewrite come from a module of their own.
    auto frozen = [] {
        torch::jit::Module module =
            torch::jit::load((test::testModelsDir() / "generic" / "feed-forward.mlmodelc" / "model.pt").string());
        module.eval();
        return torch::jit::freeze(module);
    };
    std::vector<torch::jit::IValue> inputs{torch::sin(torch::arange(6 * 20, torch::kFloat).reshape({6, 20}) * 0.7f)};
    auto outputs = [&](torch::jit::Module& module) {
        const c10::Dict<c10::IValue, c10::IValue> all = module.forward(inputs).toGenericDict();
        std::vector<at::Tensor> values;
        for (const char* name : {"mixed", "gate", "gated"}) values.push_back(all.at(name).toTensor());
        return values;
    };
    torch::jit::Module reference = frozen();
    const std::vector<at::Tensor> before = outputs(reference);
    torch::jit::Module module = frozen();
    EXPECT_EQ(packLinearLayers(module), 3);
    const std::string graph = module.get_method("forward").graph()->toString();
    EXPECT_EQ(occurrences(graph, "tovik::packed_linear_silu("), 1u) << graph;
    EXPECT_EQ(occurrences(graph, "tovik::packed_linear("), 2u) << graph;
    EXPECT_EQ(occurrences(graph, "aten::silu("), 1u) << graph;
    const std::vector<at::Tensor> after = outputs(module);
    for (size_t i = 0; i < before.size(); ++i) {
        ASSERT_EQ(after[i].sizes(), before[i].sizes());
        EXPECT_TRUE(at::allclose(after[i], before[i], 1e-5, 1e-5)) << i << "\n" << after[i] << "\n" << before[i];
    }
}
