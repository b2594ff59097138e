// tovik-devtool: engine and application functions for acceptance checks from the shell.
// JSON on stdout; an error's message on stderr with exit status 1.
#include "tools/devtool/Command.h"

#include "speech/runtime/platform/FileOps.h"
#ifdef TOVIK_DEVTOOL_GRAPHS
#include "speech/runtime/sessions/TorchScriptSession.h"
#endif

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <iostream>
#include <optional>

namespace tovik::devtool {
namespace {

// Inputs are read whole; anything beyond this is no test input.
constexpr size_t inputFileLimit = size_t{4} << 30;

}  // namespace

std::map<std::string, Command>& commands() {
    static std::map<std::string, Command> table;
    return table;
}

std::optional<std::string> takeOption(Arguments& args, const std::string& name) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
            std::string value = args[i + 1];
            args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
            return value;
        }
    }
    return std::nullopt;
}

bool takeFlag(Arguments& args, const std::string& name) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == name) {
            args.erase(args.begin() + static_cast<long>(i));
            return true;
        }
    }
    return false;
}

const std::string& positional(const Arguments& args, size_t index, const char* what) {
    if (index >= args.size()) throw UsageError(std::string("missing ") + what);
    return args[index];
}

double parseNumber(const std::string& text, const char* what) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0') throw UsageError(std::string(what) + " is not a number: " + text);
    return value;
}

std::vector<uint8_t> readFileBytes(const std::string& path) {
    const std::string bytes = readRegularFile(path, inputFileLimit);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

namespace {

// The program beside this one that holds the commands opening graphs (none in that program).
std::optional<std::string> delegate() {
#ifdef TOVIK_DEVTOOL_DELEGATE
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return (self.parent_path() / TOVIK_DEVTOOL_DELEGATE).string();
#else
    return std::nullopt;
#endif
}

void listCommands(std::ostream& out) {
    for (const auto& [name, command] : commands()) out << "  " << name << " " << command.usage << "\n";
}

// Lists the delegate's commands after this program's own, waiting for it to finish.
void listDelegateCommands(const std::string& path, std::ostream& out) {
    out.flush();
    const pid_t child = fork();
    if (child == 0) {
        if (out.rdbuf() == std::cerr.rdbuf()) dup2(STDERR_FILENO, STDOUT_FILENO);
        execl(path.c_str(), path.c_str(), "--commands", static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child > 0) {
        int status = 0;
        waitpid(child, &status, 0);
    }
}

}  // namespace
}  // namespace tovik::devtool

int main(int argc, char** argv) {
    using namespace tovik::devtool;
    if (argc == 2 && std::string(argv[1]) == "--commands") {
        listCommands(std::cout);
        return 0;
    }
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "help") {
        std::ostream& out = argc < 2 ? std::cerr : std::cout;
        out << "usage: tovik-devtool COMMAND [ARGS...]\n";
        listCommands(out);
        if (const auto other = delegate()) listDelegateCommands(*other, out);
        return argc < 2 ? 1 : 0;
    }
    const std::string name = argv[1];
    auto found = commands().find(name);
    if (found == commands().end()) {
        if (const auto other = delegate()) {
            argv[0] = const_cast<char*>(other->c_str());
            execv(other->c_str(), argv);
        }
        std::cerr << "unknown command: " << name << "\n";
        return 1;
    }
    Arguments args(argv + 2, argv + argc);
    try {
#ifdef TOVIK_DEVTOOL_GRAPHS
        // Inside the try: a speech runtime that does not load is told as any failed command is.
        tovik::keepFreedMemoryForGraphs();
        if (const std::string note = tovik::prepareGraphRuntime(); !note.empty()) std::cerr << note << "\n";
#endif
        // Paths and texts from the system need not be UTF-8: such bytes are shown as U+FFFD
        // rather than failing a command whose work is done.
        std::cout << found->second.handler(args).dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                  << std::endl;
        return 0;
    } catch (const UsageError& error) {
        std::cerr << error.what() << "\nusage: tovik-devtool " << name << " " << found->second.usage << "\n";
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
    }
    return 1;
}
