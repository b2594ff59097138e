// Dictation from the finishing key to the text in the window in front, recognition excluded (the
// recogniser answers at once): the controller stops the capture, checks the audio, puts the text
// on the clipboard and sends Ctrl+V, and the window receives it. Beside it, in the same run, the
// reference: the same dictation delivered to the clipboard only. Goal: under 100 ms.
// It starts its own desktop and sound server (tools/rig/app-rig) with a tone in the microphone.
// Usage: tovik_bench_dictation [DICTATIONS=10] [SECONDS=3]
#include "app/capture/DictationCapture.h"
#include "app/shell/Dictation.h"
#include "bench/EventWait.h"
#include "bench/BenchSupport.h"

#include <QApplication>
#include <QLineEdit>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Returns what the command prints to standard output, or an empty string when it cannot be
// started; its exit status is dropped. Reading goes on until every process that holds the pipe has
// closed it, not just the shell.
std::string run(const std::string& command) {
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        ::pclose(pipe);
    }
    return output;
}

template <typename Condition>
bool waitFor(Condition done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    tovik::bench::runEventsUntil(done, std::chrono::milliseconds(5), limit);
    // Asked once more after the wait, so a condition that comes true just as the limit passes
    // still counts.
    return done();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // With an even count this is the upper of the two middle values: of 10 values, the sixth
    // smallest.
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int dictations = argc > 1 ? std::atoi(argv[1]) : 10;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3;
    const fs::path dir = fs::temp_directory_path() / ("tovik-bench-dictation-" + std::to_string(::getpid()));
    const std::string rig = std::string(TOVIK_SOURCE_DIR) + "/tools/rig/app-rig";
    std::istringstream lines(run(rig + " start " + dir.string()));
    // The rig prints NAME=value lines, which go into this process's environment. This must happen
    // before the QApplication below is built, as it finds its display there. The split is at the
    // first equals sign, so a value may contain others.
    for (std::string line; std::getline(lines, line);) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos) ::setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 1);
    }
    // The tone lasts 600 s; the defaults record about 60 s of it, in 10 rounds of two dictations
    // of 3 s.
    run("sox -n -r 48000 -c 1 " + (dir / "tone.wav").string() + " synth 600 sine 440 vol 0.5");
    // The player's output is sent away because run() would otherwise wait on the pipe until the
    // tone ends. Its process id is kept for the kill at the end.
    run("paplay -d micfeed " + (dir / "tone.wav").string() + " >/dev/null 2>&1 & echo $! > " +
        (dir / "player.pid").string());

    int status = 0;
    {
        // This block ends the dictation, the window and the application before the rig they run on
        // is stopped.
        QApplication application(argc, argv);
        QLineEdit edit;
        edit.resize(400, 40);
        edit.show();
        edit.activateWindow();
        waitFor([&] { return edit.hasFocus(); });

        Clock::time_point finished;
        std::optional<Clock::time_point> delivered;
        tovik::Dictation::Services services;
        services.transcribe = [](std::vector<float>, double) { return std::string("hallo wereld"); };
        services.frontApplication = [] { return std::string("bench"); };
        tovik::Dictation dictation(services);

        // One dictation, from the finishing call to delivery, in milliseconds; -1 when listening
        // never starts or the text never arrives, a value no steady-clock difference can have
        // here.
        auto once = [&](bool paste) -> double {
            edit.clear();
            delivered.reset();
            dictation.start();
            if (!waitFor([&] { return dictation.isListening(); })) return -1;
            waitFor([&] { return dictation.capture()->capturedSeconds() > seconds; });
            // Read after the recording wait, so the seconds of speech stay out of the measure.
            finished = Clock::now();
            dictation.finishDictation(paste);
            if (paste) {
                // The expected text ends in a space that the recogniser's answer does not have.
                if (!waitFor([&] { return edit.text() == "hallo wereld "; })) return -1;
                delivered = Clock::now();
            } else {
                if (!waitFor([&] { return dictation.lastOutcome() == tovik::PasteOutcome::clipboardOnly; })) return -1;
                delivered = Clock::now();
            }
            return std::chrono::duration<double, std::milli>(*delivered - finished).count();
        };
        std::vector<double> pasted, clipboard;
        // Taking the two kinds in turn spreads slow changes in machine load over both series.
        for (int i = 0; i < dictations; ++i) {
            pasted.push_back(once(true));
            clipboard.push_back(once(false));
        }
        // Failed rounds stay in the lists as -1 and so enter the figures printed below; status 1
        // tells that they do.
        if (std::count(pasted.begin(), pasted.end(), -1.0) || std::count(clipboard.begin(), clipboard.end(), -1.0)) {
            std::fprintf(stderr, "a dictation did not reach the window\n");
            status = 1;
        }
        std::printf("machine: %s\n", tovik::bench::machine().c_str());
        std::printf("dictations: %d of %.1f s each\n", dictations, seconds);
        std::printf("finishing key to text in the window (pasted): median %.1f ms, slowest %.1f ms (goal < 100 ms)\n",
                    median(pasted), *std::max_element(pasted.begin(), pasted.end()));
        std::printf("reference, finishing key to clipboard only: median %.1f ms\n", median(clipboard));
        // The lower bound of 0.001 ms keeps the division from meeting a zero median.
        std::printf("ratio pasted / clipboard only: %.1f\n", median(pasted) / std::max(median(clipboard), 1e-3));
    }
    // The player goes first, while its pid file still exists; the folder goes last, since the
    // rig's stop command is given it too.
    run("kill $(cat " + (dir / "player.pid").string() + ") 2>/dev/null");
    run(rig + " stop " + dir.string());
    fs::remove_all(dir);
    return status;
}
