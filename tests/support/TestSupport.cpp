#include "tests/support/TestSupport.h"

#include <algorithm>
#include <array>
#include <cmath>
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

namespace {

// The private desktops a test starts (tools/rig/app-rig) end with the test program, however it
// ends: a program left recording on one after a crash or a timeout would fill the disk.
[[maybe_unused]] const bool desktopsEndWithTheTest =
    ::setenv("TOVIK_RIG_OWNER", std::to_string(::getpid()).c_str(), 1) == 0;

}  // namespace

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

PrivateBus::PrivateBus() {
    const CommandResult started = runCommand("dbus-daemon --session --fork --nopidfile --print-address=1 --print-pid=1");
    if (started.status != 0) return;
    std::istringstream lines(started.output);
    std::string pid;
    std::getline(lines, address_);
    std::getline(lines, pid);
    pid_ = std::atoi(pid.c_str());
}

PrivateBus::PrivateBus(const fs::path& socket) : address_("unix:path=" + socket.string()) {
    pid_ = std::atoi(runCommand("dbus-daemon --session --fork --print-pid --address=" + shellQuote(address_)).output.c_str());
}

PrivateBus::~PrivateBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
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

void installTestSpeechModels(const fs::path& models, bool withLabeller) {
    for (const char* file : {"encoder.mlmodelc/model.pt", "mel.mlmodelc/model.pt", "decoder.mlmodelc/model.pt",
                             "meta.json", "vocab.json", "embedding.f16"}) {
        fs::create_directories((models / "sayo" / file).parent_path());
        fs::copy_file(testModelsDir() / "recogniser" / file, models / "sayo" / file);
    }
    if (withLabeller) fs::copy(testModelsDir() / "labeller" / "good", models / "hulo", fs::copy_options::recursive);
}

fs::path devtoolPath() { return buildDir() / "tools" / "devtool" / "tovik-devtool"; }

std::string devtoolCommand(const std::vector<std::string>& environment) {
    std::string command;
    for (const auto& setting : environment) command += (command.empty() ? "env " : "") + shellQuote(setting) + " ";
    return command + shellQuote(devtoolPath().string());
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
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

double typicalToneFrequency(const std::vector<float>& interleaved, double rate, size_t channels, size_t channel,
                            size_t from, size_t to) {
    to = std::min(to, interleaved.size() / channels);
    std::vector<double> periods;
    size_t lastRise = 0;
    for (size_t frame = std::max<size_t>(from, 1); frame < to; ++frame) {
        if (interleaved[(frame - 1) * channels + channel] < 0 && interleaved[frame * channels + channel] >= 0) {
            if (lastRise) periods.push_back(static_cast<double>(frame - lastRise));
            lastRise = frame;
        }
    }
    if (periods.empty()) return 0;
    std::vector<double> sorted = periods;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    // The mean of the periods near the median keeps the precision of a whole-second count.
    double sum = 0;
    size_t near = 0;
    for (double period : periods) {
        if (std::abs(period - median) <= median / 10) {
            sum += period;
            ++near;
        }
    }
    return rate * static_cast<double>(near) / sum;
}

}  // namespace tovik::test
