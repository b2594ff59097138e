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
