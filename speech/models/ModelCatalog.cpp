/*
 * Defines the shared version floors and the message for a macOS version below its floor.
 */
#include "speech/models/ModelCatalog.h"

namespace tovik {

// The values follow the field order: iOS, macOS, tvOS, visionOS, watchOS.
const OSFloor OSFloor::generation16{16, 13, 16, 1, 9};
const OSFloor OSFloor::generation17{17, 14, 17, 1, 11};
const OSFloor OSFloor::multifunctionModels{18, 15, 18, 2, 11};

std::optional<std::string> OSFloor::message(const std::string&) const { return std::nullopt; }

// Only the macOS number decides: multifunctionModels answers none for 15 and the full list for 14.
std::optional<std::string> OSFloor::message(const std::string& modelName, int macOSMajor) const {
    if (isSatisfied(macOSMajor)) return std::nullopt;
    return modelName + " needs iOS " + std::to_string(iOS) + " / macOS " + std::to_string(macOS) + " / tvOS " +
           std::to_string(tvOS) + " / visionOS " + std::to_string(visionOS) + " / watchOS " +
           std::to_string(watchOS) + "; this system is older";
}

}  // namespace tovik
