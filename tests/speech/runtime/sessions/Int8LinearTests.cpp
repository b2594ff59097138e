#include "speech/runtime/sessions/Int8Linear.h"
#include "speech/runtime/sessions/TorchScriptSession.h"
#include "tests/support/TestSupport.h"

// ivalue.h before any other libtorch header, for clang (see the kernel's source).
#include <ATen/core/ivalue.h>
#include <torch/script.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

using namespace tovik;
using tovik::test::occurrences;

// A frozen graph's quantised layers (one scaled per channel, two per tensor, all with biases,
// which libtorch keeps asking for gradients) run on weights packed once where our kernel runs
// them, with the values the layers gave before, and none of libtorch's quantised operators is
// left; a SiLU that alone takes a layer's output goes into it, within a rounding or two of
// libtorch's; elsewhere the graph stays as it is.
TEST(Int8Linear, FrozenQuantisedLayersRunOnWeightsPackedOnce) {
    prepareGraphRuntime();
    const bool packs = int8LinearKernelInstalled();
    // A module that has run keeps the plan it ran by, whatever becomes of its graph: the values
    // before the rewrite come from a module of their own.
    auto frozen = [] {
        torch::jit::Module module =
            torch::jit::load((test::testModelsDir() / "generic" / "quantised-layers.mlmodelc" / "model.pt").string());
        module.eval();
        return torch::jit::freeze(module);
    };
    std::vector<torch::jit::IValue> inputs{torch::sin(torch::arange(7 * 70, torch::kFloat).reshape({7, 70}) * 0.3f)};
    auto output = [&](torch::jit::Module& module, const char* name) {
        return module.forward(inputs).toGenericDict().at(name).toTensor();
    };
    torch::jit::Module reference = frozen();
    torch::jit::Module module = frozen();
    EXPECT_EQ(packInt8LinearLayers(module), packs ? 3 : 0);
    const std::string graph = module.get_method("forward").graph()->toString();
    EXPECT_EQ(graph.find("quantized::linear_dynamic") == std::string::npos, packs) << graph;
    EXPECT_EQ(occurrences(graph, "tovik::packed_int8_linear_silu("), packs ? 1u : 0u) << graph;
    EXPECT_EQ(occurrences(graph, "aten::silu("), packs ? 0u : 1u) << graph;
    const at::Tensor mixed = output(module, "mixed"), mixedBefore = output(reference, "mixed");
    ASSERT_EQ(mixed.sizes(), mixedBefore.sizes());
    EXPECT_TRUE(at::equal(mixed, mixedBefore));
    const at::Tensor gated = output(module, "gated"), gatedBefore = output(reference, "gated");
    ASSERT_EQ(gated.sizes(), gatedBefore.sizes());
    EXPECT_TRUE(at::allclose(gated, gatedBefore, 1e-6, 1e-6)) << gated << "\n" << gatedBefore;
    EXPECT_LT(gatedBefore.min().item<float>(), -0.1f);
    EXPECT_GT(gatedBefore.max().item<float>(), 0.1f);
}
