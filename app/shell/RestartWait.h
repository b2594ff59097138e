// The new instance of a restart waits for the old one to end before it claims the session's
// name and grabs the hot keys, which the old one still holds.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tovik {

// The process id after "--restart-after" among the program's arguments; none without one (or a
// malformed one).
std::optional<int64_t> restartAfterArgument(const std::vector<std::string>& arguments);

// Waits until the process has ended, at most `limit`; false when it still runs.
bool waitForProcessExit(int64_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace tovik
