/*
 * Checks who gets the extra compile options: first which device names qualify, then which compute
 * units let the options through.
 */
#include "speech/runtime/NeuralEngineCompile.h"

#include <gtest/gtest.h>

using namespace tovik;

TEST(NeuralEngineCompile, DeviceNamesOfTheTwoChipFamiliesQualify) {
    // The first family qualifies with or without a suffix, the second only as a Pro.
    for (const char* name : {"Apple M6", "Apple M6 Pro", "Apple M6 Max", "Apple A20 Pro", "Apple A20 Pro Max"}) {
        EXPECT_TRUE(NeuralEngineCompile::deviceNameQualifies(name)) << name;
    }
    // Near misses: a longer number, a missing space, neighbouring generations, the plain A20 and
    // lower case. A bare prefix test would let "Apple M60" in.
    for (const char* name : {"Apple M60", "Apple M6Pro", "Apple M5 Pro", "Apple M7", "Apple A20", "Apple A20 Bionic",
                             "apple m6", "", "llvmpipe (LLVM 15.0.6, 256 bits)"}) {
        EXPECT_FALSE(NeuralEngineCompile::deviceNameQualifies(name)) << name;
    }
}

TEST(NeuralEngineCompile, OptionsGoOnlyToConfigurationsThatMayUseTheNeuralEngine) {
    EXPECT_EQ(NeuralEngineCompile::optionString.size(), 119u);
    const std::pair<ModelComputeUnits, bool> cases[] = {{ModelComputeUnits::all, true},
                                                        {ModelComputeUnits::cpuAndNeuralEngine, true},
                                                        {ModelComputeUnits::cpuOnly, false},
                                                        {ModelComputeUnits::cpuAndGPU, false}};
    for (const auto& [units, applies] : cases) {
        ModelConfiguration eligible{units, std::nullopt, std::nullopt};
        // Passing true stands in for the device check, so the rule for compute units can be tested
        // on a machine without such a chip.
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
