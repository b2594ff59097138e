#include "speech/runtime/sessions/FloatConvolution.h"
#include "speech/runtime/sessions/FloatLinear.h"
#include "speech/runtime/sessions/OperatorForms.h"
#include "speech/runtime/kernels/Int8Kernels.h"
#include "speech/runtime/sessions/TorchScriptSession.h"
#include "tests/support/TestSupport.h"

// ivalue.h before any other libtorch header, for clang (see the kernel's source).
#include <ATen/core/ivalue.h>
#include <ATen/core/dispatch/Dispatcher.h>
#include <torch/csrc/jit/api/module.h>
#include <torch/csrc/jit/serialization/import_source.h>
#include <torch/script.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>
#include <vector>

using namespace tovik;
using tovik::test::occurrences;

namespace {


// A module of the given TorchScript forward over weights w0, w1, ... and biases b0, b1, ...,
// frozen as a session freezes a graph. A module that has run keeps the plan it ran by, whatever
// becomes of its graph: the values before a rewrite come from a module of their own.
torch::jit::Module frozenModule(const std::string& forward, const std::vector<at::Tensor>& weights,
                                const std::vector<at::Tensor>& biases) {
    torch::jit::Module module("Convolutions");
    module.register_attribute("training", c10::BoolType::get(), false);
    for (size_t i = 0; i < weights.size(); ++i) module.register_parameter("w" + std::to_string(i), weights[i], false);
    for (size_t i = 0; i < biases.size(); ++i) module.register_parameter("b" + std::to_string(i), biases[i], false);
    module.define(forward);
    module.eval();
    return torch::jit::freeze(module);
}

at::Tensor run(torch::jit::Module& module, const at::Tensor& input) {
    return module.forward({input}).toTensor().contiguous();
}

}  // namespace

// Convolutions and pairs of them (the second over the first's output in bands of rows) against
// libtorch's: kernels of 1 x 1 to 5 x 3, strides, zeros around the input and gaps between the
// kernel's points that differ between rows and columns, one input channel and several, partial
// column panels, a batch, one unbatched image, without a bias or a ReLU, bands that end short of
// a whole one and rows wider than one product; a NaN in the input stays a NaN through the ReLU.
TEST(FloatConvolution, MatchesLibtorchsConvolutions) {
    if (!floatLinearSupported()) GTEST_SKIP() << "neither AVX-512 nor AVX2 here";
    prepareGraphRuntime();
    setGraphThreads(3);
    torch::manual_seed(11);
    struct Case {
        const char* what;
        std::vector<int64_t> input;
        std::vector<std::vector<int64_t>> weights;
        const char* forward;
    };
    const Case cases[] = {
        {"a batch, 3 x 3, a ReLU", {2, 3, 11, 9}, {{33, 3, 3, 3}},
         "def forward(self, x):\n"
         "    return torch.relu(torch.conv2d(x, self.w0, self.b0, [1, 1], [1, 1], [1, 1], 1))\n"},
        {"5 x 3, steps and zeros by dimension, no bias", {1, 20, 9, 14}, {{5, 20, 5, 3}},
         "def forward(self, x):\n    return torch.conv2d(x, self.w0, None, [2, 1], [2, 0], [1, 2], 1)\n"},
        {"one unbatched image, 1 x 1", {1, 40, 30}, {{7, 1, 1, 1}},
         "def forward(self, x):\n    return torch.conv2d(x, self.w0, self.b0, [3, 3], [0, 0], [1, 1], 1)\n"},
        {"a pair in bands that end short", {1, 1, 301, 40}, {{16, 1, 3, 3}, {24, 16, 3, 3}},
         "def forward(self, x):\n"
         "    y = torch.relu(torch.conv2d(x, self.w0, self.b0, [2, 2], [1, 1], [1, 1], 1))\n"
         "    return torch.relu_(torch.conv2d(y, self.w1, self.b1, [2, 2], [1, 1], [1, 1], 1))\n"},
        {"a pair wider than a product, a batch", {2, 2, 6, 500}, {{4, 2, 3, 3}, {40, 4, 3, 3}},
         "def forward(self, x):\n"
         "    y = torch.conv2d(x, self.w0, self.b0, [1, 1], [1, 1], [1, 1], 1)\n"
         "    return torch.conv2d(y, self.w1, None, [1, 1], [0, 0], [1, 1], 1)\n"},
    };
    for (const Case& c : cases) {
        std::vector<at::Tensor> weights, biases;
        for (const std::vector<int64_t>& shape : c.weights) {
            weights.push_back(torch::rand(shape) * 2 - 1);
            biases.push_back(torch::rand({shape[0]}) * 2 - 1);
        }
        at::Tensor input = torch::rand(c.input) * 2 - 1;
        input.view(-1)[0] = NAN;  // a point that every case reads
        torch::jit::Module reference = frozenModule(c.forward, weights, biases);
        const at::Tensor expected = run(reference, input);
        torch::jit::Module module = frozenModule(c.forward, weights, biases);
        EXPECT_EQ(packConvolutions(module), static_cast<int64_t>(c.weights.size())) << c.what;
        const std::string graph = module.get_method("forward").graph()->toString();
        EXPECT_EQ(occurrences(graph, "aten::conv2d("), 0u) << c.what << "\n" << graph;
        const at::Tensor got = run(module, input);
        ASSERT_EQ(got.sizes(), expected.sizes()) << c.what;
        EXPECT_GT(expected.isnan().sum().item<int64_t>(), 0) << c.what;
        EXPECT_TRUE(at::allclose(got, expected, 1e-5, 1e-5, true)) << c.what;
    }
}

// In a chain of three convolutions the first two go into a pair and the third runs alone, its
// output going three ways, its ReLU apart; one whose channels go in groups stays libtorch's. The
// stored weight that two of them share goes.
TEST(FloatConvolution, PairsOnlyConvolutionsWhoseOutputOnlyTheNextTakes) {
    if (!floatLinearSupported()) GTEST_SKIP() << "neither AVX-512 nor AVX2 here";
    prepareGraphRuntime();
    torch::manual_seed(12);
    const std::vector<at::Tensor> weights{torch::rand({6, 2, 3, 3}) - 0.5, torch::rand({6, 6, 3, 3}) - 0.5,
                                          torch::rand({6, 3, 3, 3}) - 0.5};
    const std::vector<at::Tensor> biases{torch::rand({6}) - 0.5};
    const std::string forward =
        "def forward(self, x):\n"
        "    a = torch.relu(torch.conv2d(x, self.w0, self.b0, [1, 1], [1, 1], [1, 1], 1))\n"
        "    b = torch.relu(torch.conv2d(a, self.w1, None, [2, 2], [1, 1], [1, 1], 1))\n"
        "    c = torch.conv2d(b, self.w1, self.b0, [1, 1], [1, 1], [1, 1], 1)\n"
        "    grouped = torch.conv2d(c, self.w2, None, [1, 1], [0, 0], [1, 1], 2)\n"
        "    return torch.relu(c) + c + grouped.sum()\n";
    const at::Tensor input = torch::rand({1, 2, 10, 8});
    torch::jit::Module reference = frozenModule(forward, weights, biases);
    const at::Tensor expected = run(reference, input);
    torch::jit::Module module = frozenModule(forward, weights, biases);
    EXPECT_EQ(packConvolutions(module), 3);
    const std::string graph = module.get_method("forward").graph()->toString();
    EXPECT_EQ(occurrences(graph, "tovik::packed_conv2d_pair("), 1u) << graph;
    EXPECT_EQ(occurrences(graph, "tovik::packed_conv2d("), 1u) << graph;
    EXPECT_EQ(occurrences(graph, "aten::conv2d("), 1u) << graph;
    EXPECT_EQ(occurrences(graph, "aten::relu("), 1u) << graph;
    EXPECT_EQ(occurrences(graph, "Float(6, 6, 3, 3"), 0u) << "the stored weight stays\n" << graph;
    const at::Tensor got = run(module, input);
    ASSERT_EQ(got.sizes(), expected.sizes());
    EXPECT_TRUE(at::allclose(got, expected, 1e-4, 1e-4));
}

// A graph may name the operator itself: a shape that is none, a packed weight of another size and
// an image smaller than the kernel are refused rather than run.
TEST(FloatConvolution, RefusesWhatIsNoConvolution) {
    if (!floatLinearSupported()) GTEST_SKIP() << "neither AVX-512 nor AVX2 here";
    prepareGraphRuntime();
    torch::jit::Module empty("Empty");
    packConvolutions(empty);  // registers the operators
    const auto convolution =
        c10::Dispatcher::singleton()
            .findSchemaOrThrow("tovik::packed_conv2d", "")
            .typed<at::Tensor(const at::Tensor&, const at::Tensor&, const c10::optional<at::Tensor>&,
                              const c10::optional<at::Tensor>&, int64_t, at::IntArrayRef, bool)>();
    // One input channel to 4 under 3 x 3: a panel of 32 columns over 9 depths.
    const int64_t packedSize = packedLinearSize(4, 9);
    struct Case {
        std::vector<int64_t> shape;
        int64_t packed;
        std::vector<int64_t> input;
    };
    const Case cases[] = {
        {{3, 3, 0, 1, 0, 0, 1, 1}, packedSize, {1, 1, 8, 8}},      // no step
        {{3, 3, 1, 1, -1, 0, 1, 1}, packedSize, {1, 1, 8, 8}},     // fewer than no zeros
        {{3, 3, 1, 1, 0, 0, 0, 1}, packedSize, {1, 1, 8, 8}},      // no gap
        {{3, 3, 1, 1}, packedSize, {1, 1, 8, 8}},                  // half a shape
        {{3, 3, 1, 1, 0, 0, 1, 1}, packedSize - 1, {1, 1, 8, 8}},  // a weight too short
        {{3, 3, 1, 1, 0, 0, 1, 1}, packedSize, {1, 2, 8, 8}},      // two channels for one
        {{3, 3, 1, 1, 0, 0, 1, 1}, packedSize, {1, 1, 2, 8}},      // two rows under three
        {{3, 3, 1, 1, 0, 0, 1, 1}, packedSize, {8, 8}},            // no channels at all
    };
    for (const Case& c : cases) {
        EXPECT_THROW(convolution.call(torch::rand(c.input), torch::rand({c.packed}), c10::nullopt, c10::nullopt, 4,
                                      c.shape, false),
                     c10::Error)
            << c.shape << " " << c.packed << " " << c.input;
    }
    // With scales, the weight is the int8 kernel's: a float one, one of the float kernel's size and
    // scales that are not one for each output channel are refused.
    if (operatorForms().int8) {
        const std::vector<int64_t> shape{3, 3, 1, 1, 0, 0, 1, 1};
        const int64_t int8Size = packedInt8ConvolutionSize(4, 9, 8, *operatorForms().int8);
        const std::vector<std::tuple<at::Tensor, at::Tensor>> refused{
            {torch::rand({int8Size}), torch::rand({4})},
            {torch::zeros({packedLinearSize(4, 72)}, at::kInt), torch::rand({4})},
            {torch::zeros({int8Size}, at::kInt), torch::rand({3})}};
        for (const auto& [packed, scales] : refused) {
            EXPECT_THROW(convolution.call(torch::rand({1, 8, 8, 8}), packed, scales, c10::nullopt, 4, shape, false),
                         c10::Error)
                << packed.scalar_type() << " " << packed.numel() << " " << scales.numel();
        }
        EXPECT_EQ(convolution.call(torch::rand({1, 8, 8, 8}), torch::zeros({int8Size}, at::kInt), torch::rand({4}),
                                   c10::nullopt, 4, shape, false)
                      .sizes(),
                  at::IntArrayRef({1, 4, 6, 6}));
    }
    // The same call on a shape that is one runs.
    EXPECT_EQ(convolution.call(torch::rand({1, 1, 8, 8}), torch::rand({packedSize}), c10::nullopt, c10::nullopt, 4,
                               std::vector<int64_t>{3, 3, 1, 1, 0, 0, 1, 1}, false)
                  .sizes(),
              at::IntArrayRef({1, 4, 6, 6}));
}

// In a graph whose Linear layers are quantised, an encoder's subsampling (a convolution over one
// channel, then two over 64, each through a ReLU) runs its two products over channels on the int8
// kernel, within the int8 encoder's accuracy of libtorch's float convolutions: in a pair with the
// first (in bands of rows, each quantised over its own range) and alone. The first stays on the
// float kernel. A graph that is not quantised keeps all three in floats.
TEST(FloatConvolution, QuantisedGraphsRunProductsOverChannelsInInt8) {
    if (!floatLinearSupported() || !operatorForms().int8) GTEST_SKIP() << "no int8 kernel form here";
    prepareGraphRuntime();
    setGraphThreads(3);
    torch::manual_seed(14);
    const std::vector<at::Tensor> weights{torch::rand({64, 1, 3, 3}) * 2 - 1, (torch::rand({64, 64, 3, 3}) * 2 - 1) / 24,
                                          (torch::rand({64, 64, 3, 3}) * 2 - 1) / 24};
    const std::vector<at::Tensor> biases{torch::rand({64}) - 0.5, torch::rand({64}) - 0.5, torch::rand({64}) - 0.5};
    const std::string forward =
        "def forward(self, x):\n"
        "    a = torch.relu(torch.conv2d(x, self.w0, self.b0, [2, 2], [1, 1], [1, 1], 1))\n"
        "    b = torch.relu(torch.conv2d(a, self.w1, self.b1, [2, 2], [1, 1], [1, 1], 1))\n"
        "    return torch.relu(torch.conv2d(b, self.w2, self.b2, [2, 2], [1, 1], [1, 1], 1))\n";
    // Rows of the pair's output wide enough that each is a band of its own, in three bands.
    const at::Tensor input = torch::rand({1, 1, 9, 800}) * 2 - 1;
    torch::jit::Module reference = frozenModule(forward, weights, biases);
    const at::Tensor expected = run(reference, input);
    for (const bool int8 : {true, false}) {
        torch::jit::Module module = frozenModule(forward, weights, biases);
        EXPECT_EQ(packConvolutions(module, int8), 3);
        const std::string graph = module.get_method("forward").graph()->toString();
        EXPECT_EQ(occurrences(graph, "tovik::packed_conv2d_pair("), 1u) << graph;
        EXPECT_EQ(occurrences(graph, " : Int("), int8 ? 2u : 0u) << "int8 weights\n" << graph;
        const at::Tensor got = run(module, input);
        ASSERT_EQ(got.sizes(), expected.sizes());
        const double error = ((got - expected).norm() / expected.norm()).item<double>();
        if (int8) {
            EXPECT_GT(error, 1e-5) << "the products ran in floats";
            EXPECT_LT(error, 0.03);
        } else {
            EXPECT_LT(error, 1e-5);
        }
    }
}

// Depthwise 1-D convolutions with steps of 1 against libtorch's: over time-major rows passed
// transposed, as an encoder's convolution module passes them (read as they lie: the output, turned
// back, is time-major without a copy), over a batch laid out channels first, unbatched without a
// bias, sequences shorter than the kernel, channels past the last whole vector. Steps of 2, gaps
// and convolutions whose channels are not each their own group stay libtorch's.
TEST(FloatConvolution, DepthwiseConvolutionsReadTheirInputAsItLies) {
    if (!floatLinearSupported()) GTEST_SKIP() << "neither AVX-512 nor AVX2 here";
    prepareGraphRuntime();
    setGraphThreads(3);
    torch::manual_seed(13);
    struct Case {
        const char* what;
        std::vector<int64_t> input;
        int64_t rewritten;
        const char* forward;
    };
    const Case cases[] = {
        {"time-major rows, kernel 9", {37, 20}, 1,
         "def forward(self, x):\n"
         "    return torch.conv1d(x.t().unsqueeze(0), self.w0, self.b0, [1], [4], [1], 20).squeeze(0).t()\n"},
        {"shorter than the kernel", {3, 20}, 1,
         "def forward(self, x):\n"
         "    return torch.conv1d(x.t().unsqueeze(0), self.w0, self.b0, [1], [4], [1], 20).squeeze(0).t()\n"},
        {"a batch, channels first", {2, 20, 30}, 1,
         "def forward(self, x):\n    return torch.conv1d(x, self.w0, self.b0, [1], [2], [1], 20)\n"},
        {"unbatched, no bias, no zeros", {20, 12}, 1,
         "def forward(self, x):\n    return torch.conv1d(x, self.w0, None, [1], [0], [1], 20)\n"},
        {"steps of 2, gaps, one group: libtorch's", {1, 20, 30}, 0,
         "def forward(self, x):\n"
         "    a = torch.conv1d(x, self.w0, None, [2], [4], [1], 20)\n"
         "    b = torch.conv1d(x, self.w0, None, [1], [8], [2], 20)\n"
         "    return a.sum() + b.sum() + torch.conv1d(x, self.w1, None, [1], [4], [1], 1)\n"},
    };
    const std::vector<at::Tensor> weights{torch::rand({20, 1, 9}) * 2 - 1, torch::rand({3, 20, 9}) * 2 - 1};
    const std::vector<at::Tensor> biases{torch::rand({20}) * 2 - 1};
    for (const Case& c : cases) {
        const at::Tensor input = torch::rand(c.input) * 2 - 1;
        torch::jit::Module reference = frozenModule(c.forward, weights, biases);
        const at::Tensor expected = run(reference, input);
        torch::jit::Module module = frozenModule(c.forward, weights, biases);
        EXPECT_EQ(packConvolutions(module), c.rewritten) << c.what;
        const std::string graph = module.get_method("forward").graph()->toString();
        EXPECT_EQ(occurrences(graph, "tovik::depthwise_conv1d("), static_cast<size_t>(c.rewritten)) << c.what;
        const at::Tensor got = module.forward({input}).toTensor();
        ASSERT_EQ(got.sizes(), expected.sizes()) << c.what;
        EXPECT_TRUE(at::allclose(got, expected, 1e-5, 1e-5)) << c.what;
        if (c.input.size() == 2 && c.input[1] == 20) {
            EXPECT_TRUE(got.is_contiguous()) << c.what;
        }
    }
}
