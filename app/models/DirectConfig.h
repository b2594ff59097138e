// Settings and texts of the direct-download edition: where its model lock ships, the two hosts
// it downloads model files from, and its own string table "Direct".
#pragma once

#include "app/strings/TextFormat.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tovik::DirectConfig {

// Where the application's resources live: $TOVIK_RESOURCES when set, else
// "<folder of the program>/../share/tovik".
std::filesystem::path resourcesFolder();

// The models folder the direct-download edition installs into: ".models" in the default
// recordings folder ("Tovik" in the user's music folder), whatever folder the user chose.
std::filesystem::path defaultModelsRoot();
// Where the transcriber loads the speech models from: "Models" in the resources when the
// application carries them there ("sayo/meta.json" present), else defaultModelsRoot().
std::filesystem::path transcriberModelsFolder();

// The public model hub's root (the engine's hub endpoint setting, $TOVIK_HUB_ENDPOINT).
std::string hubRoot();
// The product's web site that carries the model mirror: $TOVIK_MIRROR_ENDPOINT when set, else
// "https://" and the product's web site (the build setting TOVIK_WEB_ADDRESS). No trailing slash.
std::string mirrorRoot();

// The text for `key` in the "Direct" table in the application's language, else `value`;
// formatted with the arguments ("%@", "%1$@", "%%") unless there are none, in which case the
// text is given as found.
std::string localized(std::string_view key, std::string_view value, const TextArguments& arguments = {});

}  // namespace tovik::DirectConfig
