/*
 * Checks which paths, function names and byte buffers makeInferenceSession opens and which it
 * refuses with an InferenceError. Refusals are compared by their full message; opened sessions are
 * then run or asked for an input dimension.
 */
#include "speech/runtime/sessions/SessionFactory.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tovik;
namespace fs = std::filesystem;

TEST(SessionFactory, AimodelAssetsAreRefusedByTheirExactSuffixOnly) {
    try {
        // No asset is set up at this path, so the refusal has to come from the suffix; the message
        // compared below tells it from a failed open.
        makeInferenceSession("/models/x.aimodel", ComputeUnits::all);
        FAIL() << "an .aimodel asset opened";
    } catch (const InferenceError& error) {
        EXPECT_EQ(error.kind(), InferenceError::Kind::sessionUnavailable);
        EXPECT_EQ(error.message(), "Inference session unavailable: Core AI assets need iOS 27 / macOS 27");
    }
    // Another case of the suffix is an ordinary graph.
    tovik::test::TempDir dir;
    fs::copy_file(tovik::test::testModelsDir() / "generic" / "plain.pt", dir / "x.AIMODEL");
    auto session = makeInferenceSession((dir / "x.AIMODEL").string(), ComputeUnits::all);
    EXPECT_TRUE(session->runsConcurrently());
    EXPECT_EQ(session->lastInputDimension("features"), 4);
}

TEST(SessionFactory, OpensNamedFunctionsAndRefusesGraphsInMemory) {
    auto session = makeInferenceSession((tovik::test::testModelsDir() / "generic" / "generic.mlmodelc").string(),
                                        ComputeUnits::cpuOnly, "tripled");
    const auto out = session->run({{"features", Tensor::float32({1, 2, 3, 4}, {1, 4})},
                                   {"tokens", Tensor::int32({0, 0, 0}, {1, 3})}},
                                  {"scaled"});
    // Three times the input, where the same graph's forward would give 2, 4, 6, 8: this shows that
    // the function name took effect.
    EXPECT_EQ(out[0].floats(), (std::vector<float>{3, 6, 9, 12}));
    try {
        makeInferenceSession(std::vector<uint8_t>{1, 2, 3});
        FAIL() << "a graph opened from memory";
    } catch (const InferenceError& error) {
        EXPECT_EQ(error.message(), "Inference session unavailable: in-memory models need LiteRT (Android/Linux)");
    }
}
