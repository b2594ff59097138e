/*
 * Picks a session by the path's ending, or throws InferenceError where nothing here can open the
 * model.
 */
#include "speech/runtime/sessions/SessionFactory.h"

#include "speech/runtime/sessions/TorchScriptSession.h"

namespace tovik {

std::shared_ptr<InferenceSession> makeInferenceSession(const std::string& path, ComputeUnits,
                                                       const std::optional<std::string>& functionName) {
    static const std::string coreAISuffix = ".aimodel";
    // The length test keeps the subtraction from wrapping on a path shorter than the suffix, such
    // as "a.pt". The comparison is case-sensitive.
    if (path.size() >= coreAISuffix.size() &&
        path.compare(path.size() - coreAISuffix.size(), coreAISuffix.size(), coreAISuffix) == 0) {
        // No runtime for these assets exists on Linux.
        throw InferenceError::sessionUnavailable("Core AI assets need iOS 27 / macOS 27");
    }
    return std::make_shared<TorchScriptSession>(path, functionName);
}

std::shared_ptr<InferenceSession> makeInferenceSession(const std::vector<uint8_t>&) {
    throw InferenceError::sessionUnavailable("in-memory models need LiteRT (Android/Linux)");
}

}  // namespace tovik
