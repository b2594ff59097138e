// What the program was built as: its version and its build number, none when the build did not
// name one.
#pragma once

#include <optional>
#include <string>

namespace tovik {

std::optional<std::string> applicationVersion();
std::optional<std::string> applicationBuildNumber();

}  // namespace tovik
