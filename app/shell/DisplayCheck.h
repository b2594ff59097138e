// Whether the graphical platform the application is about to use can be reached, checked before
// the toolkit would abort on a missing display.
#pragma once

#include <optional>
#include <string>

namespace tovik {

// None when a display can be reached (or a platform without a display was chosen); otherwise a
// message for the user.
std::optional<std::string> missingDisplayMessage();

}  // namespace tovik
