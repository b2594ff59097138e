// Where the speech models are looked for, as the launch needs to know it: whether they ship with
// the application (then nothing is downloaded) and whether the recogniser's files are all there.
#pragma once

#include <filesystem>
#include <optional>

namespace tovik {

// The models folder is the application's own, not the default recordings folder's ".models".
bool speechModelsShipWithApplication();
// The recogniser's six files are present in the "sayo" folder of `modelsFolder` (none: the
// application's models folder).
bool speechRecogniserFilesPresent(const std::optional<std::filesystem::path>& modelsFolder);

}  // namespace tovik
