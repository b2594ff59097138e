// The real program (its test build) on the private desktop of tools/rig/app-rig: the time from
// starting the process to the first paint of the main window's list with its rows, over a
// generated library of 10,000 recordings beside one of 100, measured in the same run, their trials
// taking turns. Each trial is a launch without the search cache (as after an update that drops
// it, or the first launch on a library) and the next launch, which finds the cache the first one
// wrote. One launch before
// the trials lets the program settle the library (the covers of its recordings, the search
// cache): the trials see a library as a person's is on any day. Between launches the files stay
// in the page cache. The program's own state file (TOVIK_TEST_STATE) tells when its list painted,
// by the steady clock that this benchmark reads before it starts the process. After the launch
// with the cache has settled, and ten seconds after its start at the least, its resident memory
// is read.
// The recordings are those of GeneratedLibrary.h; TALK_SCALE shortens (or lengthens) every
// transcript by that factor, which makes the covers and the search cache of the settling launch
// quicker to come by.
// Usage: tovik_bench_first_paint [RECORDINGS=10000] [TRIALS=5] [TALK_SCALE=1] [FOLDER=$TMPDIR]
// With TOVIK_BENCH_PERF=FOLDER each trial's launch is recorded by perf (see Desktop::start);
// TOVIK_BENCH_PROGRAM=FILE starts that build of the program in place of this tree's.
#include "bench/BenchSupport.h"
#include "bench/library/GeneratedLibrary.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tovik::bench::writeFile;

namespace {

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// One private desktop, with a home of its own, for the launches over one library.
class Desktop {
public:
    explicit Desktop(fs::path dir) : dir_(std::move(dir)) {
        const std::string command = "TOVIK_RIG_OWNER=" + std::to_string(::getpid()) + " " + quoted(TOVIK_APP_RIG) +
                                    " start " + quoted(dir_.string()) + " >/dev/null";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("the private desktop did not start");
        std::istringstream lines(read(dir_ / "env"));
        for (std::string line; std::getline(lines, line);) {
            const size_t equals = line.find('=');
            if (equals != std::string::npos) settings_[line.substr(0, equals)] = line.substr(equals + 1);
        }
        home_ = settings_.at("HOME");
        // An earlier run's bookkeeping: no welcome.
        fs::create_directories(home_ / ".config" / "Tovik");
        writeFile(home_ / ".config" / "Tovik" / "com.harloven.tovik.json", R"({"onboardingVersion": 1})");
        fs::create_directories(dir_ / "resources");
    }
    ~Desktop() {
        stop();
        std::system((quoted(TOVIK_APP_RIG) + " stop " + quoted(dir_.string())).c_str());
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    fs::path recordings() const { return home_ / "Music" / "Tovik"; }
    // The search cache and its write-ahead log, as a launch that finds none sees it.
    void removeSearchCache() const {
        const fs::path cache = home_ / ".cache" / "Tovik" / "library-search.sqlite";
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(cache.string() + suffix);
    }

    // Starts the program and answers the steady clock's time just before; `measured` tells a
    // trial's launch from the settling one.
    Clock::time_point start(bool measured = true) {
        fs::remove(state());
        std::map<std::string, std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            const size_t equals = text.find('=');
            if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
        }
        for (const auto& [key, value] : settings_) environment[key] = value;
        environment["TOVIK_TEST_STATE"] = state().string();
        environment["TOVIK_RESOURCES"] = (dir_ / "resources").string();
        std::vector<std::string> texts;
        for (const auto& [key, value] : environment) texts.push_back(key + "=" + value);
        std::vector<char*> pointers;
        for (std::string& text : texts) pointers.push_back(text.data());
        pointers.push_back(nullptr);
        // TOVIK_BENCH_PERF=FOLDER: each trial's launch runs under perf record, its samples stamped
        // with the steady clock, into FOLDER/reference-launch-N.data or FOLDER/library-launch-N.data (for a look at what ran before the paint).
        // TOVIK_BENCH_PROGRAM names another build of the program to start (another branch's, for
        // figures beside this one's).
        const char* other = std::getenv("TOVIK_BENCH_PROGRAM");
        std::vector<std::string> command{other && *other ? other : TOVIK_TEST_PROGRAM};
        const char* perf = std::getenv("TOVIK_BENCH_PERF");
        if (perf && measured)
            command.insert(command.begin(), {"perf", "record", "-q", "-k", "CLOCK_MONOTONIC", "-F", "1999", "-o",
                                             (fs::path(perf) / (dir_.filename().string() + "-launch-" + std::to_string(++launches_) + ".data")).string(),
                                             "--"});
        std::vector<char*> arguments;
        for (std::string& part : command) arguments.push_back(part.data());
        arguments.push_back(nullptr);
        const std::string program = command.front() == "perf" ? "/usr/bin/perf" : command.front();
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, (dir_ / "app.log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        const Clock::time_point started = Clock::now();
        const int failed = posix_spawn(&pid_, program.c_str(), &files, nullptr, arguments.data(), pointers.data());
        posix_spawn_file_actions_destroy(&files);
        if (failed) throw std::runtime_error("the program did not start: " + program);
        return started;
    }

    // Reads the program's state until it passes the check; fails after `patience`, or when the
    // program ended.
    nlohmann::json waitFor(const std::function<bool(const nlohmann::json&)>& ready,
                           std::chrono::minutes patience = std::chrono::minutes(2)) {
        const auto deadline = Clock::now() + patience;
        while (Clock::now() < deadline) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("the program ended; see " + (dir_ / "app.log").string());
            }
            try {
                const nlohmann::json state = nlohmann::json::parse(read(this->state()));
                if (ready(state)) return state;
            } catch (const nlohmann::json::exception&) {
            }
            // The program stamps the paint itself: a slower look only makes the run longer, and
            // takes less from the launch being measured.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        throw std::runtime_error("the program's state never got ready; see " + (dir_ / "app.log").string());
    }

    // The program's resident memory now, in MB.
    double residentMegabytes() const {
        std::istringstream lines(read("/proc/" + std::to_string(pid_) + "/status"));
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024;
        return 0;
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    fs::path state() const { return dir_ / "state.json"; }

    fs::path dir_;
    fs::path home_;
    std::map<std::string, std::string> settings_;
    pid_t pid_ = -1;
    int launches_ = 0;
};

bool listPainted(const nlohmann::json& state) { return state["listFirstPainted"].is_number(); }

// Every transcript's texts are in, and the covers checked: the search cache is complete.
bool settled(const nlohmann::json& state, int count) {
    const auto& library = state["library"];
    return library["loaded"] == true && library["texts"] == count && library["coverPassRunning"] == false;
}

double millisecondsToPaint(const nlohmann::json& state, Clock::time_point started) {
    const auto painted = Clock::time_point(std::chrono::microseconds(state["listFirstPainted"].get<long long>()));
    return std::chrono::duration<double, std::milli>(painted - started).count();
}

struct Figures {
    std::vector<double> first, next;  // without the search cache, then with it
    std::vector<double> resident;     // MB, ten seconds after the launch with it
    double settling = 0;              // the launch before the trials, to a settled library
};

// One library on its own desktop, and what its launches measured.
struct Measured {
    Measured(const fs::path& dir, int recordings) : desktop(dir), count(recordings) {}
    Desktop desktop;
    int count;
    Figures figures;
};

void settle(Measured& library) {
    const int count = library.count;
    const auto settling = Clock::now();
    library.desktop.start(false);
    // The covers of ten thousand recordings take minutes.
    library.desktop.waitFor([count](const nlohmann::json& state) { return listPainted(state) && settled(state, count); },
                            std::chrono::minutes(30));
    library.figures.settling = std::chrono::duration<double>(Clock::now() - settling).count();
    library.desktop.stop();
}

void trial(Measured& library) {
    const int count = library.count;
    Desktop& desktop = library.desktop;
    desktop.removeSearchCache();
    Clock::time_point started = desktop.start();
    library.figures.first.push_back(millisecondsToPaint(desktop.waitFor(listPainted), started));
    // The next launch finds the cache this one fills.
    desktop.waitFor([count](const nlohmann::json& state) { return settled(state, count); }, std::chrono::minutes(10));
    desktop.stop();
    started = desktop.start();
    library.figures.next.push_back(millisecondsToPaint(desktop.waitFor(listPainted), started));
    // Its memory once the launch's own work is done, and ten seconds on at the least.
    desktop.waitFor([count](const nlohmann::json& state) { return settled(state, count); }, std::chrono::minutes(10));
    std::this_thread::sleep_until(started + std::chrono::seconds(10));
    library.figures.resident.push_back(desktop.residentMegabytes());
    desktop.stop();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// "median 812.3 ms (790.1-845.0)": the median and the range of the trials.
std::string summary(const std::vector<double>& values) {
    const auto [least, most] = std::minmax_element(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof text, "median %7.1f ms (%.1f-%.1f)", median(values), *least, *most);
    return text;
}

void print(const char* what, int count, const Figures& f) {
    const auto [least, most] = std::minmax_element(f.resident.begin(), f.resident.end());
    std::printf("%-10s %6d recordings: start to painted list without the search cache %s; with it %s; "
                "settling launch %.1f s; resident ten seconds after the launch with it %.0f MB (%.0f-%.0f)\n",
                what, count, summary(f.first).c_str(), summary(f.next).c_str(), f.settling, median(f.resident),
                *least, *most);
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 10'000;
    const int trials = argc > 2 ? std::atoi(argv[2]) : 5;
    const double scale = argc > 3 ? std::atof(argv[3]) : 1.0;
    const fs::path parent = argc > 4 ? fs::path(argv[4]) : fs::temp_directory_path();
    if (count <= 0 || count > 100'000 || trials <= 0 || trials > 100 || !(scale > 0 && scale <= 10)) {
        std::fprintf(stderr, "RECORDINGS must lie in [1, 100000], TRIALS in [1, 100], TALK_SCALE in (0, 10]\n");
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string pattern = (parent / "tovik-bench-paint-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    try {
        const fs::path audio = dir / "stub.m4a";
        tovik::bench::makeAudioStub(audio);
        const tovik::bench::TranscriptVariants transcripts = tovik::bench::makeTranscripts(dir / "transcripts", scale);
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        const int usable = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
        std::printf("machine: %s, %d of them for this run and the program (shared with other developers' builds and tests)\n",
                    tovik::bench::machine().c_str(), usable);
        std::printf("%d trials of two launches each; talks of %g-%g min, %.0f KB of transcript on average\n", trials,
                    10 * scale, 120 * scale,
                    static_cast<double>(transcripts.bytes) / static_cast<double>(transcripts.files.size()) / 1024);
        Measured reference(dir / "reference", 100);
        Measured large(dir / "library", count);
        for (Measured* library : {&reference, &large}) {
            tovik::bench::generateLibrary(library->desktop.recordings(), library->count, audio, transcripts);
            settle(*library);
        }
        // The trials of the two libraries take turns: on a shared machine both see the same load.
        for (int n = 0; n < trials; ++n) {
            trial(reference);
            trial(large);
        }
        print("reference", 100, reference.figures);
        print("library", count, large.figures);
        std::printf("ratio of the medians (%d / 100 recordings): without the search cache %.2f, with it %.2f\n", count,
                    median(large.figures.first) / median(reference.figures.first),
                    median(large.figures.next) / median(reference.figures.next));
        std::printf("ratio of the resident memory: %.2f\n", median(large.figures.resident) / median(reference.figures.resident));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        std::fprintf(stderr, "left for a look: %s\n", dir.c_str());
        return 1;
    }
    fs::remove_all(dir);
    return 0;
}
