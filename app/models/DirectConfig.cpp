#include "app/models/DirectConfig.h"

#include "app/recording/RecordingsFolder.h"
#include "speech/models/CurlTransport.h"
#include "speech/runtime/PlatformSupport.h"

#include <system_error>

namespace tovik::DirectConfig {

std::filesystem::path resourcesFolder() {
    if (auto configured = environmentValue("TOVIK_RESOURCES"); configured && !configured->empty()) return *configured;
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    return program.parent_path().parent_path() / "share/tovik";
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
    if (!configured || configured->empty()) return std::string("https://") + TOVIK_WEB_ADDRESS;
    while (configured->ends_with('/')) configured->pop_back();
    return *configured;
}

std::string localized(const std::string&, const std::string& value, const std::vector<std::string>& arguments) {
    // The "Direct" table's translations join the application's string tables; until then every
    // key gives its Dutch default.
    if (arguments.empty()) return value;
    std::string text;
    size_t next = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%' || i + 1 == value.size()) {
            text += value[i];
            continue;
        }
        if (value[i + 1] == '%') {
            text += '%';
            ++i;
        } else if (value[i + 1] == '@') {
            text += next < arguments.size() ? arguments[next] : "";
            ++next;
            ++i;
        } else if (size_t dollar = value.find("$@", i + 1);
                   dollar != std::string::npos && dollar > i + 1 && value.find_first_not_of("0123456789", i + 1) == dollar) {
            const size_t position = std::stoul(value.substr(i + 1, dollar - i - 1));
            text += position >= 1 && position <= arguments.size() ? arguments[position - 1] : "";
            i = dollar + 1;
        } else {
            text += '%';
        }
    }
    return text;
}

}  // namespace tovik::DirectConfig
