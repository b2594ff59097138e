// The configuration a graph is opened with, and the Neural Engine compiler options that chips of
// two families get. No Metal device exists on Linux, so no machine is eligible here; the
// device-name rule is kept for the day a graphics device name is known.
#pragma once

#include "speech/runtime/Inference.h"

#include <optional>
#include <string>
#include <string_view>

namespace tovik {

// The processors a graph runtime is asked to use (one more choice than ComputeUnits offers).
enum class ModelComputeUnits { cpuOnly, cpuAndGPU, all, cpuAndNeuralEngine };

struct ModelConfiguration {
    ModelComputeUnits computeUnits = ModelComputeUnits::all;
    std::optional<std::string> functionName;
    // The Neural Engine compiler options, when they were applied.
    std::optional<std::string> compileOptions;
};

namespace NeuralEngineCompile {

inline constexpr std::string_view optionString =
    "EnableLowEffortCPAllocation=true,CompilerMultithreading=false,EnableNonbondedNetworks=false,"
    "UseExtendedMachoFormat=true";

// "Apple M6", "Apple M6 <variant>" or any name beginning "Apple A20 Pro".
bool deviceNameQualifies(std::string_view name);

// Writes the options into a configuration that may use the Neural Engine, when the machine is eligible.
void apply(ModelConfiguration& configuration, bool eligible);

// The same with this machine's eligibility, decided once per process. Never fails.
void apply(ModelConfiguration& configuration);

}  // namespace NeuralEngineCompile
}  // namespace tovik
