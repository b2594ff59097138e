/*
 * Picks the session from the path's ending alone: ".aimodel" throws, every other path becomes a
 * TorchScript session, and a model given as bytes always throws.
 */
#include "speech/runtime/SessionFactory.h"

#include "speech/runtime/TorchScriptSession.h"
#include "speech/runtime/PlatformVersion.h"

namespace tovik {

std::shared_ptr<InferenceSession> makeInferenceSession(const std::string& path, ComputeUnits computeUnits,
                                                       const std::optional<std::string>& functionName) {
    // Case-sensitive. The size check keeps the subtraction from wrapping on shorter paths: "a.pt"
    // has 4 characters against 8.
    static const std::string coreAISuffix = ".aimodel";
    if (path.size() >= coreAISuffix.size() &&
        path.compare(path.size() - coreAISuffix.size(), coreAISuffix.size(), coreAISuffix) == 0) {
        // The Core AI runtime would need macOS 27; this system never has it.
        static_assert(!systemIsAtLeastMacOS(27));
        // Raising equivalentMacOSMajor to 27 breaks the build at the assertion above.
        throw InferenceError::sessionUnavailable("Core AI assets need iOS 27 / macOS 27");
    }
    return std::make_shared<TorchScriptSession>(path, computeUnits, functionName);
}

std::shared_ptr<InferenceSession> makeInferenceSession(const std::vector<uint8_t>&) {
    throw InferenceError::sessionUnavailable("in-memory models need LiteRT (Android/Linux)");
}

}  // namespace tovik
