#include "app/updates/BuildInfo.h"

#ifndef TOVIK_VERSION
#define TOVIK_VERSION ""
#endif
#ifndef TOVIK_BUILD_NUMBER
#define TOVIK_BUILD_NUMBER ""
#endif

namespace tovik {
namespace {

std::optional<std::string> named(const char* value) {
    if (!*value) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::optional<std::string> applicationVersion() { return named(TOVIK_VERSION); }
std::optional<std::string> applicationBuildNumber() { return named(TOVIK_BUILD_NUMBER); }

}  // namespace tovik
