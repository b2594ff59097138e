// Opens a session for a graph path, choosing the runtime by the file name: ".aimodel" assets are refused on this system, every other path is opened as a compiled graph.
#pragma once

#include "speech/runtime/inference/Inference.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovik {

std::shared_ptr<InferenceSession> makeInferenceSession(const std::string& path, ComputeUnits computeUnits,
                                                       const std::optional<std::string>& functionName = std::nullopt);

// Graphs held in memory cannot be opened on this platform; always fails.
std::shared_ptr<InferenceSession> makeInferenceSession(const std::vector<uint8_t>& modelBytes);

}  // namespace tovik
