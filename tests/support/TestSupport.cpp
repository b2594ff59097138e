#include "tests/support/TestSupport.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <pthread.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tovik::test {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tovik-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

FeedingPipe::FeedingPipe(fs::path path, std::string text) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0644) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot make the pipe " + path_.string());
    writer_ = std::thread([path = path_, text = std::move(text)] {
        // A reader that only looked at the pipe and closed it must not end the test program.
        sigset_t brokenPipe;
        sigemptyset(&brokenPipe);
        sigaddset(&brokenPipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) return;
        [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
        ::close(fd);
    });
}

FeedingPipe::~FeedingPipe() {
    // The writer waits in its open until a reader comes; this one lets it go.
    const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer_.join();
    if (reader >= 0) ::close(reader);
}

CommandResult runCommand(const std::string& commandLine) {
    CommandResult result;
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
    int status = ::pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string shellQuote(const std::string& word) {
    std::string out = "'";
    for (char c : word) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

fs::path buildDir() { return TOVIK_BUILD_DIR; }
fs::path sourceDir() { return TOVIK_SOURCE_DIR; }
fs::path testModelsDir() { return TOVIK_TESTMODELS_DIR; }

fs::path devtoolPath() { return buildDir() / "tools" / "devtool" / "tovik-devtool"; }

std::string devtoolCommand(const std::vector<std::string>& environment) {
    std::string command;
    for (const auto& setting : environment) command += (command.empty() ? "env " : "") + shellQuote(setting) + " ";
    return command + shellQuote(devtoolPath().string());
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void writeFileInNewFolders(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    writeFile(path, bytes);
}

}  // namespace tovik::test
