#include "speech/runtime/NeuralEngineCompile.h"

namespace tovik::NeuralEngineCompile {

bool deviceNameQualifies(std::string_view name) {
    return name == "Apple M6" || name.starts_with("Apple M6 ") || name.starts_with("Apple A20 Pro");
}

void apply(ModelConfiguration& configuration, bool eligible) {
    if (!eligible) return;
    if (configuration.computeUnits == ModelComputeUnits::all ||
        configuration.computeUnits == ModelComputeUnits::cpuAndNeuralEngine) {
        configuration.compileOptions = std::string(optionString);
    }
}

void apply(ModelConfiguration& configuration) {
    // Eligibility needs a Metal device by that name and a configuration with the private options
    // key; neither exists on this platform.
    static const bool eligible = false;
    apply(configuration, eligible);
}

}  // namespace tovik::NeuralEngineCompile
