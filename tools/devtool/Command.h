// tovik-devtool's command table. Each area adds a source file that registers its
// subcommands with a static Registration; a command prints JSON on stdout and throws on failure.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tovik::devtool {

using Arguments = std::vector<std::string>;
using Handler = std::function<nlohmann::ordered_json(const Arguments&)>;

struct Command {
    std::string usage;
    Handler handler;
};

std::map<std::string, Command>& commands();

struct Registration {
    Registration(const std::string& name, std::string usage, Handler handler) {
        commands()[name] = Command{std::move(usage), std::move(handler)};
    }
};

// A usage mistake: reported with the command's usage line.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reads "--name value" from the arguments (and removes it); empty when absent.
std::optional<std::string> takeOption(Arguments& args, const std::string& name);
// Reads a bare "--flag" (and removes it).
bool takeFlag(Arguments& args, const std::string& name);
// The argument at `index`, or a UsageError naming what is missing.
const std::string& positional(const Arguments& args, size_t index, const char* what);
double parseNumber(const std::string& text, const char* what);
// The whole content of a regular file (a named pipe or device is refused, never waited on).
std::vector<uint8_t> readFileBytes(const std::string& path);

}  // namespace tovik::devtool
