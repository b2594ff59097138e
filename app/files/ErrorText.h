// The text of a caught error as the user may see it, for an alert, a sheet or a log line.
#pragma once

#include <exception>
#include <string>

namespace tovik {

// The error's ready message when it carries one, else what it says of itself.
std::string describeError(const std::exception& error);
// The same for an error caught as an exception_ptr (what the hand-off gives for failed work).
std::string describeError(const std::exception_ptr& error);

}  // namespace tovik
