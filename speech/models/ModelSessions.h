// Sessions over the graphs of a stored model, by file name relative to its root. Inline, so that
// the model library needs no sessions: programs that include this link tovik_speech_sessions.
#pragma once

#include "speech/models/StoredModel.h"
#include "speech/runtime/sessions/SessionFactory.h"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovik {

inline std::shared_ptr<InferenceSession> makeInferenceSession(const StoredModel& model, const std::string& file,
                                                              ComputeUnits computeUnits,
                                                              const std::optional<std::string>& functionName = std::nullopt) {
    return makeInferenceSession(model.path(file), computeUnits, functionName);
}

// One session per function name (a repeated name replaces the earlier one); the first failure
// drops every session made so far. An empty list gives an empty map without looking at the path.
inline std::map<std::string, std::shared_ptr<InferenceSession>> makeInferenceSessions(
    const StoredModel& model, const std::string& file, const std::vector<std::string>& functionNames,
    ComputeUnits computeUnits) {
    std::map<std::string, std::shared_ptr<InferenceSession>> sessions;
    if (functionNames.empty()) return sessions;
    const std::string path = model.path(file);
    for (const auto& name : functionNames) sessions.insert_or_assign(name, makeInferenceSession(path, computeUnits, name));
    return sessions;
}

}  // namespace tovik
