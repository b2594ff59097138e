/*
 * Checks how a session is chosen and opened: by the path's suffix, by a named function inside a
 * model, or not at all for a graph in memory. Refusals arrive as InferenceError, and their exact
 * texts are compared. The tests at the end cover the choice of Neural Engine compile options, by
 * device name and by compute units.
 */
#include "speech/runtime/NeuralEngineCompile.h"
#include "speech/runtime/SessionFactory.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tovik;
namespace fs = std::filesystem;

TEST(SessionFactory, CoreAIAssetsAreRefusedByTheirExactSuffixOnly) {
    try {
        // The test creates no file at this path; the suffix alone is enough for the refusal.
        makeInferenceSession("/models/x.aimodel", ComputeUnits::all);
        FAIL() << "a Core AI asset opened";
    } catch (const InferenceError& error) {
        EXPECT_EQ(error.kind(), InferenceError::Kind::sessionUnavailable);
        EXPECT_EQ(error.message(), "Inference session unavailable: Core AI assets need iOS 27 / macOS 27");
    }
    // Another case of the suffix is an ordinary graph.
    tovik::test::TempDir dir;
    // The copy is a working graph under an upper-case suffix. If the comparison ignored case, it
    // would be refused like the asset above.
    fs::copy_file(tovik::test::testModelsDir() / "generic" / "plain.pt", dir / "x.AIMODEL");
    auto session = makeInferenceSession((dir / "x.AIMODEL").string(), ComputeUnits::all);
    EXPECT_TRUE(session->runsConcurrently());
    EXPECT_EQ(session->lastInputDimension("features"), 4);
}

TEST(SessionFactory, OpensNamedFunctionsAndRefusesGraphsInMemory) {
    // The last argument picks one function of the model. "tripled" turns 1, 2, 3, 4 into 3, 6, 9,
    // 12, which shows that this function ran.
    auto session = makeInferenceSession((tovik::test::testModelsDir() / "generic" / "generic.mlmodelc").string(),
                                        ComputeUnits::cpuOnly, "tripled");
    // Both inputs are passed, but only the output named in the last list is asked for, so it is
    // out[0].
    const auto out = session->run({{"features", Tensor::float32({1, 2, 3, 4}, {1, 4})},
                                   {"tokens", Tensor::int32({0, 0, 0}, {1, 3})}},
                                  {"scaled"});
    EXPECT_EQ(out[0].floats(), (std::vector<float>{3, 6, 9, 12}));
    try {
        // Three bytes are no graph, yet the message speaks of in-memory models and not of bad
        // content.
        makeInferenceSession(std::vector<uint8_t>{1, 2, 3});
        FAIL() << "a graph opened from memory";
    } catch (const InferenceError& error) {
        EXPECT_EQ(error.message(), "Inference session unavailable: in-memory models need LiteRT (Android/Linux)");
    }
}

TEST(NeuralEngineCompile, DeviceNamesOfTheTwoChipFamiliesQualify) {
    for (const char* name : {"Apple M6", "Apple M6 Pro", "Apple M6 Max", "Apple A20 Pro", "Apple A20 Pro Max"}) {
        EXPECT_TRUE(NeuralEngineCompile::deviceNameQualifies(name)) << name;
    }
    // The match is exact in case and spacing, and an empty name or a software renderer's name does
    // not qualify either.
    for (const char* name : {"Apple M60", "Apple M6Pro", "Apple M5 Pro", "Apple M7", "Apple A20", "Apple A20 Bionic",
                             "apple m6", "", "llvmpipe (LLVM 15.0.6, 256 bits)"}) {
        EXPECT_FALSE(NeuralEngineCompile::deviceNameQualifies(name)) << name;
    }
}

TEST(NeuralEngineCompile, OptionsGoOnlyToConfigurationsThatMayUseTheNeuralEngine) {
    // The length is pinned so that an accidental edit to the string is noticed.
    EXPECT_EQ(NeuralEngineCompile::optionString.size(), 119u);
    const std::pair<ModelComputeUnits, bool> cases[] = {{ModelComputeUnits::all, true},
                                                        {ModelComputeUnits::cpuAndNeuralEngine, true},
                                                        {ModelComputeUnits::cpuOnly, false},
                                                        {ModelComputeUnits::cpuAndGPU, false}};
    for (const auto& [units, applies] : cases) {
        ModelConfiguration eligible{units, std::nullopt, std::nullopt};
        // With eligibility forced, only the compute units decide. The two settings that include
        // the Neural Engine get the options, and the others keep compileOptions unset.
        NeuralEngineCompile::apply(eligible, true);
        EXPECT_EQ(eligible.compileOptions.has_value(), applies);
        if (applies) {
            EXPECT_EQ(*eligible.compileOptions, NeuralEngineCompile::optionString);
        }

        // This machine has no Metal device: never eligible.
        ModelConfiguration here{units, std::nullopt, std::nullopt};
        NeuralEngineCompile::apply(here);
        EXPECT_FALSE(here.compileOptions);
    }
}
