// Helpers the tests share: private temporary folders, running shell tools, build paths.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tovik::test {

// A fresh folder removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or, with null, removes) an environment variable and restores it when the test ends.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ScopedEnvironment(const char* name, const std::string& value) : ScopedEnvironment(name, value.c_str()) {}
    ~ScopedEnvironment() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// A D-Bus daemon of the test's own, stopped when this goes: at an address of the daemon's choosing,
// or on the socket file given.
class PrivateBus {
public:
    PrivateBus();
    explicit PrivateBus(const std::filesystem::path& socket);
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool started() const { return pid_ > 0; }
    const std::string& address() const { return address_; }

private:
    std::string address_;
    int pid_ = 0;
};

struct CommandResult {
    int status = -1;
    std::string output;  // stdout only
};

// Runs a shell command line; stderr goes to the test's own stderr.
CommandResult runCommand(const std::string& commandLine);

// Single-quotes a path or word for a shell command line.
std::string shellQuote(const std::string& word);

std::filesystem::path buildDir();
std::filesystem::path sourceDir();
// The shell tool tovik-devtool of this build.
std::filesystem::path devtoolPath();
// The command line that runs it, with `environment` ("NAME=value" each) set for it alone.
std::string devtoolCommand(const std::vector<std::string>& environment = {});
// Where the build generated the test models (tools/testmodels).
std::filesystem::path testModelsDir();
// Copies the test recogniser into `models` as its download leaves it ("sayo"), and with
// `withLabeller` the test speaker model too ("hulo").
void installTestSpeechModels(const std::filesystem::path& models, bool withLabeller);

std::string readFile(const std::filesystem::path& path);
// How many times `part` stands in `text`, none overlapping another.
size_t occurrences(const std::string& text, const std::string& part);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
// writeFile after creating the folders the file lies in.
void writeFileInNewFolders(const std::filesystem::path& path, const std::string& bytes = "x");

// The frequency of a steady tone in one channel of interleaved samples (frames `from` to `to`), from
// its typical period between rising zero crossings: a gap or a splice that a busy sound server
// leaves makes a few odd periods, which do not move it.
double typicalToneFrequency(const std::vector<float>& interleaved, double rate, size_t channels = 1,
                            size_t channel = 0, size_t from = 0, size_t to = SIZE_MAX);

// A named pipe that hands `text` to the first reader that opens it, then closes. For code that must
// refuse a pipe rather than wait on one: code that reads it anyway gets `text` and the test fails
// instead of hanging. Going, it releases its writer when nothing opened the pipe.
class FeedingPipe {
public:
    FeedingPipe(std::filesystem::path path, std::string text);
    ~FeedingPipe();
    FeedingPipe(const FeedingPipe&) = delete;
    FeedingPipe& operator=(const FeedingPipe&) = delete;

private:
    std::filesystem::path path_;
    std::thread writer_;
};

// A moment given in UTC.
constexpr std::chrono::sys_seconds utc(int y, unsigned m, unsigned d, int h, int min, int s = 0) {
    using namespace std::chrono;
    return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s);
}

}  // namespace tovik::test
