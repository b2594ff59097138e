// The player engine: milliseconds from a play request, and from a seek while playing, to the
// first sound (the first sample written after the request, plus the latency the stream reports
// then) as median, 90th percentile and worst with the worst trial, and processor seconds per
// second of audio at 1x and 2x, beside `ffmpeg -f pulse` (with atempo at 2x) playing the same
// file in the same run.
// Usage: tovik_bench_player [SECONDS=20] [TRIALS=20]
// Without PULSE_SERVER it starts a private server (tools/rig/pulse-rig) whose null sink renders
// in real time like a sound card.
#include "bench/EventWait.h"
#include "bench/BenchSupport.h"
#include "playback/PlaybackStream.h"
#include "playback/PulsePlayerEngine.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double processorSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void spin(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Sound {
    double device;  // the request to the first sample on the server, plus the device's latency
    double queue;   // the same with the stream's whole reported latency in place of the device's
};

// From `since` (the request) to sound.
Sound waitForSound(const tovik::PulsePlayerEngine& engine, Clock::time_point since) {
    // The figures are the engine's own stamps: the wait's tick does not enter them.
    std::optional<Sound> sound;
    tovik::bench::runEventsUntil(
        [&] {
            const auto first = engine.stream()->firstWrite();
            if (!first || first->at < since) return false;
            const double written = std::chrono::duration<double, std::milli>(first->at - since).count();
            sound = Sound{written + static_cast<double>(first->deviceMicroseconds) / 1000,
                          written + static_cast<double>(first->queueMicroseconds) / 1000};
            return true;
        },
        std::chrono::milliseconds(1), std::chrono::seconds(5));
    if (!sound) throw std::runtime_error("no sound after the request");
    return *sound;
}

struct Spread {
    double median, p90, worst;
    size_t worstTrial;  // counted from 1
};
Spread spread(const std::vector<double>& values) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const size_t worstAt = size_t(std::max_element(values.begin(), values.end()) - values.begin());
    return {sorted[sorted.size() / 2], sorted[std::min(sorted.size() - 1, sorted.size() * 9 / 10)], sorted.back(),
            worstAt + 1};
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20;
    const int trials = argc > 2 ? std::atoi(argv[2]) : 20;
    QCoreApplication application(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        fs::path dir = fs::temp_directory_path() / ("tovik-bench-player-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        const bool ownServer = !std::getenv("PULSE_SERVER");
        const std::string rig = std::string(TOVIK_SOURCE_DIR) + "/tools/rig/pulse-rig";
        if (ownServer) {
            FILE* started = ::popen((rig + " start '" + (dir / "rig").string() + "'").c_str(), "r");
            char line[512];
            while (started && std::fgets(line, sizeof line, started)) {
                std::string text(line);
                text.erase(text.find_last_not_of("\n") + 1);
                const auto equals = text.find('=');
                if (equals != std::string::npos) ::setenv(text.substr(0, equals).c_str(), text.substr(equals + 1).c_str(), 1);
            }
            if (!started || ::pclose(started) != 0) throw std::runtime_error("the private sound server did not start");
        }
        const fs::path file = dir / "speech.m4a";
        {
            std::ostringstream make;
            make << "ffmpeg -loglevel error -y -f lavfi -i 'sine=frequency=220:duration=" << seconds + 5
                 << ":sample_rate=48000,volume=0.3' -ac 2 -c:a aac '" << file.string() << "'";
            run(make.str());
        }
        std::printf("machine: %s\n", tovik::bench::machine().c_str());

        tovik::PulsePlayerEngine engine;
        std::vector<double> starts, startsQueued, seeks, seeksQueued;
        for (int trial = 0; trial < trials; ++trial) {
            engine.load(file);
            spin(150);  // the stream is filled while the user looks at the player
            const auto request = Clock::now();
            engine.play();
            const auto started = waitForSound(engine, request);
            starts.push_back(started.device);
            startsQueued.push_back(started.queue);
            spin(200);
            const auto seekRequest = Clock::now();
            engine.seek(1 + trial % 3);
            const auto sought = waitForSound(engine, seekRequest);
            seeks.push_back(sought.device);
            seeksQueued.push_back(sought.queue);
            engine.stop();
        }
        for (const auto& [name, device, queued] :
             {std::tuple{"play request", &starts, &startsQueued}, std::tuple{"seek while playing", &seeks, &seeksQueued}}) {
            const auto first = spread(*device);
            const auto bound = spread(*queued);
            std::printf("%s to first sound: median %.1f ms, 90th percentile %.1f ms, worst %.1f ms (trial %zu); with the "
                        "stream's reported latency: median %.1f ms, 90th percentile %.1f ms, worst %.1f ms (trial %zu) (%d "
                        "trials)\n",
                        name, first.median, first.p90, first.worst, first.worstTrial, bound.median, bound.p90, bound.worst,
                        bound.worstTrial, trials);
        }

        for (const float rate : {1.0f, 2.0f}) {
            const double audio = seconds;
            const double before = processorSeconds(RUSAGE_SELF);
            engine.setRate(rate);
            engine.load(file);
            engine.play();
            spin(static_cast<int>(audio / rate * 1000));
            engine.stop();
            const double ours = (processorSeconds(RUSAGE_SELF) - before) / audio;

            const double childBefore = processorSeconds(RUSAGE_CHILDREN);
            std::ostringstream reference;
            reference << "ffmpeg -loglevel error -t " << audio << " -i '" << file.string() << "'"
                      << (rate != 1.0f ? " -af atempo=2" : "") << " -f pulse tovik-bench";
            run(reference.str());
            const double theirs = (processorSeconds(RUSAGE_CHILDREN) - childBefore) / audio;
            std::printf("rate %.1fx: %.4f processor s per s of audio; ffmpeg -f pulse %.4f; ratio %.2f\n", rate, ours,
                        theirs, ours / theirs);
        }
        if (ownServer) run(rig + " stop '" + (dir / "rig").string() + "'");
        fs::remove_all(dir);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
