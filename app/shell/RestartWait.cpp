#include "app/shell/RestartWait.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <fstream>
#include <thread>

#include <sys/types.h>

namespace tovik {

std::optional<int64_t> restartAfterArgument(const std::vector<std::string>& arguments) {
    for (size_t index = 0; index + 1 < arguments.size(); ++index) {
        if (arguments[index] != "--restart-after") {
            continue;
        }
        const std::string& text = arguments[index + 1];
        int64_t pid = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
        if (error != std::errc() || end != text.data() + text.size() || pid <= 1) {
            return std::nullopt;
        }
        return pid;
    }
    return std::nullopt;
}

namespace {

// A process that has ended but was not yet reaped by its parent holds nothing any more.
bool isRunning(int64_t pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) {
        return false;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    const auto close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

}  // namespace

bool waitForProcessExit(int64_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (isRunning(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace tovik
