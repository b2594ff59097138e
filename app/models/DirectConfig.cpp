/*
 * Resolves the folders and web addresses the application works with; a non-empty environment
 * variable is taken before the built-in resources folder and mirror address. Models carried in the
 * resources are preferred over the default download folder, and callers can compare the two
 * resulting paths to see which case holds.
 */
#include "app/models/DirectConfig.h"

#include "app/files/RecordingsFolder.h"
#include "app/strings/StringTable.h"
#include "speech/models/CurlTransport.h"
#include "speech/runtime/platform/PlatformSupport.h"

#include <system_error>

namespace tovik::DirectConfig {

std::filesystem::path resourcesFolder() {
    if (auto configured = environmentValue("TOVIK_RESOURCES"); configured && !configured->empty()) return *configured;
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    // Installed, the program is in bin/ beside share/; in the build tree the tools lie a folder
    // deeper (tools/devtool) than the application (app/): the nearest share/tovik above it.
    const auto installed = program.parent_path().parent_path() / "share/tovik";
    // For /b/tools/devtool/x this tries /b/tools/share/tovik, then /b/share/tovik. The walk ends
    // at the root, which has no relative path, and never begins when the link could not be read
    // and the path is empty.
    for (auto folder = program.parent_path().parent_path(); folder.has_relative_path(); folder = folder.parent_path()) {
        if (std::filesystem::is_directory(folder / "share/tovik", error)) return folder / "share/tovik";
    }
    return installed;
}

std::filesystem::path defaultModelsRoot() { return defaultOutputFolder() / ".models"; }

std::filesystem::path transcriberModelsFolder() {
    const auto carried = resourcesFolder() / "Models";
    std::error_code error;
    if (std::filesystem::exists(carried / "sayo/meta.json", error)) return carried;
    return defaultModelsRoot();
}

std::string hubRoot() { return defaultHubEndpoint(); }

std::string mirrorRoot() {
    auto configured = environmentValue("TOVIK_MIRROR_ENDPOINT");
    // A variable that is set but empty counts as unset.
    if (!configured || configured->empty()) return std::string("https://") + TOVIK_WEB_ADDRESS;
    while (configured->ends_with('/')) configured->pop_back();
    return *configured;
}

std::string localized(std::string_view key, std::string_view value, const TextArguments& arguments) {
    return directLocalizedText(key, value, arguments);
}

}  // namespace tovik::DirectConfig
