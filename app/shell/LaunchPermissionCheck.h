// The alert after launch that names what a recording would miss: the microphone, the computer's
// own sound. None when nothing is missing.
#pragma once

#include "app/shell/Alert.h"

#include <optional>

namespace tovik {

std::optional<Alert> launchPermissionAlert(bool microphoneMissing, bool systemAudioMissing);

}  // namespace tovik
