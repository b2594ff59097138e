/*
 * Runs a sound server of its own for a test and drives it through shell commands: the rig script
 * starts and stops it, pactl changes its devices, and paplay or pacat play into its sinks. The
 * script's output on start is put into this process's environment, which is how later commands and
 * the code under test reach the same server. Players run in the background, and their process ids
 * in players_ are the only hold on them. The temporary folder identifies the server to the script
 * and stores the audio files, so it must outlive both.
 */
#include "tests/app/capture/PulseRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <vector>

namespace tovik::test {

namespace {

std::filesystem::path rigScript() {
    return sourceDir() / "tools" / "rig" / "pulse-rig";
}

}  // namespace

PulseRig::PulseRig() {
    startServer();
}

void PulseRig::startServer() {
    // The same folder is passed on every start and stop, so a restart after killServer() comes up
    // at the address the clients already know.
    CommandResult started = runCommand(shellQuote(rigScript().string()) + " start " + shellQuote(dir_.path().string()));
    if (started.status != 0) {
        // Thrown from the constructor, this skips the destructor, so no stop command runs; the
        // temporary folder is still removed as a finished member.
        throw std::runtime_error("the test sound server did not start");
    }
    std::istringstream lines(started.output);
    std::string line;
    while (std::getline(lines, line)) {
        // Splits at the first '=' only, so a value may contain more of them: "A=b=c" sets A to
        // "b=c". Lines without one are ignored.
        size_t equals = line.find('=');
        if (equals != std::string::npos) {
            ::setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 1);
        }
    }
}

// Players go first, while their server still runs. The folder is removed after this body, so the
// stop command can still use it.
PulseRig::~PulseRig() {
    stopTones();
    killServer();
}

void PulseRig::killServer() {
    runCommand(shellQuote(rigScript().string()) + " stop " + shellQuote(dir_.path().string()));
}

// The arguments reach the shell as they are, so callers must quote what needs it. A failure is
// recorded without ending the test, and the output so far is returned.
std::string PulseRig::pactl(const std::string& arguments) const {
    CommandResult result = runCommand("pactl " + arguments);
    EXPECT_EQ(result.status, 0) << "pactl " << arguments;
    return result.output;
}

std::string PulseRig::loadModule(const std::string& module, const std::string& arguments) const {
    // Quoted as a whole, so the shell leaves the quotes inside the arguments for the server to
    // interpret.
    std::string index = pactl("load-module " + module + " " + shellQuote(arguments));
    while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) {
        index.pop_back();
    }
    return index;
}

void PulseRig::addSink(const std::string& name, int channels, const std::string& properties) const {
    loadModule("module-null-sink", "sink_name=" + name + " rate=48000 channels=" + std::to_string(channels) +
                                       (properties.empty() ? "" : " sink_properties=" + properties));
    // The loopback keeps reading the sink's monitor at 20 ms, and that demand is what makes the
    // null sink render in small steps. It needs a sink named "drain" to exist already.
    loadModule("module-loopback", "source=" + name + ".monitor sink=drain latency_msec=20");
}

// What is played into "mic2.feed" is heard on the source "mic2". The description stands in single
// quotes inside a double-quoted list, so it may contain neither kind of quote.
void PulseRig::addMicrophone(const std::string& name, const std::string& description,
                             const std::string& properties, int channels) const {
    std::string count = std::to_string(channels);
    addSink(name + ".feed", channels, "device.description=" + name + ".feed");
    loadModule("module-remap-source", "source_name=" + name + " master=" + name + ".feed.monitor channels=" +
                                          count + " source_properties=\"device.description='" + description +
                                          "' " + properties + "\"");
}

void PulseRig::playTone(const std::string& sink, double frequency, double seconds, int channels, int latencyMs) {
    std::ostringstream name;
    // The number of players makes the name unique among those running, for instance
    // "tone-speakers-1000-0.wav", so a second equal tone does not overwrite a file being played.
    name << "tone-" << sink << "-" << frequency << "-" << players_.size() << ".wav";
    std::filesystem::path file = dir_.path() / name.str();
    std::ostringstream make;
    make << "sox -n -r 48000 -c " << channels << " " << shellQuote(file.string()) << " synth " << seconds
         << " sine " << frequency << " vol 0.5";
    ASSERT_EQ(runCommand(make.str()).status, 0);
    // The shell puts the player in the background and prints its process id. The redirection keeps
    // the player from holding on to the output that is being collected here.
    CommandResult started = runCommand("paplay --latency-msec=" + std::to_string(latencyMs) + " -d " + shellQuote(sink) +
                                       " " + shellQuote(file.string()) +
                                       " >/dev/null 2>&1 & echo $!");
    int pid = std::atoi(started.output.c_str());
    // atoi gives 0 when no id was printed, and stopTones() would then signal this test's whole
    // process group, since that is what kill does with 0.
    ASSERT_GT(pid, 0);
    players_.push_back(pid);
}

void PulseRig::playSamples(const std::string& sink, const std::vector<float>& samples, int channels, int rate) {
    std::filesystem::path file = dir_.path() / ("samples-" + std::to_string(players_.size()) + ".raw");
    // Writes the floats as they lie in memory, which matches float32le on a little-endian machine.
    writeFile(file, std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)));
    CommandResult started = runCommand("pacat --playback --raw --format=float32le --latency-msec=20 --channels=" +
                                       std::to_string(channels) + " --rate=" + std::to_string(rate) + " -d " +
                                       shellQuote(sink) + " " + shellQuote(file.string()) +
                                       " >/dev/null 2>&1 & echo $!");
    int pid = std::atoi(started.output.c_str());
    ASSERT_GT(pid, 0);
    players_.push_back(pid);
}

void PulseRig::waitUntilSounding(const std::string& source) const {
    // One listener that reads until the first loud sample; closing the pipe then ends it.
    const std::string listen = "timeout 20 parec --raw --format=float32le --channels=1 --rate=48000 -d " +
                               shellQuote(source) + " 2>/dev/null";
    FILE* pipe = ::popen(listen.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::array<float, 1024> samples{};
    bool sounding = false;
    while (!sounding) {
        // Blocks until 1,024 samples (about 21 ms) are there or the listener ends. When timeout
        // stops parec after 20 s, the pipe closes, the count becomes 0 and the loop ends without
        // sound.
        const size_t count = std::fread(samples.data(), sizeof(float), samples.size(), pipe);
        if (count == 0) break;
        // The threshold of 0.1 lies well below the 0.5 peak of playTone's tones.
        sounding = std::any_of(samples.begin(), samples.begin() + static_cast<long>(count),
                               [](float sample) { return std::fabs(sample) > 0.1f; });
    }
    ::pclose(pipe);
    if (!sounding) ADD_FAILURE() << source << " stayed silent";
}

void PulseRig::waitUntilDelivering(const std::string& source) const {
    // A short fragment, so that the first sample comes as soon as the source delivers.
    const std::string listen = "timeout 20 parec --raw --format=float32le --channels=1 --rate=48000 "
                               "--latency-msec=20 -d " +
                               shellQuote(source) + " 2>/dev/null";
    FILE* pipe = ::popen(listen.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    float sample = 0;
    // Any single sample will do and its value is not looked at, so silence counts as delivery;
    // only a listener that ended without output fails.
    const bool delivered = std::fread(&sample, sizeof(float), 1, pipe) == 1;
    ::pclose(pipe);
    if (!delivered) ADD_FAILURE() << source << " delivered nothing";
}

// Signals the players without waiting for them to end. Clearing the list makes a second call, such
// as the destructor's, harmless.
void PulseRig::stopTones() {
    for (int pid : players_) {
        ::kill(pid, SIGTERM);
    }
    players_.clear();
}

}  // namespace tovik::test
