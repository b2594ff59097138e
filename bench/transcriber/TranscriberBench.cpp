// Two figures of the transcriber, printed, nothing asserted.
//
// Speed: a ten-minute two-channel own recording through the transcriber (reading the file, both
// channels, segments, crosstalk removal, both transcript files) against the recogniser alone on
// the same two channels.
//
//   /usr/bin/python3 bench/recogniser/make_full_size_recogniser.py /tmp/full-recogniser
//   build/bench/transcriber/tovik-bench-transcriber /tmp/full-recogniser [MINUTES]
//
// Memory: the peak of one transcription (speakers on) against the recording's length, with the
// generated test models, each length in a process of its own so that no peak carries over.
//
//   build/bench/transcriber/tovik-bench-transcriber memory [MINUTES ...]   (10 60 180 unless given)
#include "app/transcription/AudioReading.h"
#include "app/transcription/Transcriber.h"
#include "app/transcription/TranscriberSettings.h"
#include "bench/BenchSupport.h"
#include "speech/runtime/sessions/TorchScriptSession.h"
#include "speech/recognition/Sayo.h"
#include "speech/runtime/audio/WAV.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace tovik {
namespace {

namespace fs = std::filesystem;

double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A folder of this run's own with an empty "models" folder in it, removed at the end.
struct Scratch {
    fs::path folder;
    explicit Scratch(const std::string& prefix)
        : folder(fs::temp_directory_path() / (prefix + std::to_string(::getpid()))) {
        fs::create_directories(folder / "models");
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
};

int run(const char* modelDir, double minutes) {
    keepFreedMemoryForGraphs();
    if (const std::string note = prepareGraphRuntime(); !note.empty()) std::fprintf(stderr, "%s\n", note.c_str());
    const Scratch scratch("tovik-bench-transcriber-");
    const fs::path& folder = scratch.folder;
    fs::create_directory_symlink(fs::absolute(modelDir), folder / "models" / "sayo");

    MemoryTranscriberSettings settings;
    settings.speakers = false;
    Transcriber transcriber(folder / "models", settings, "bench");
    Sayo& sayo = transcriber.loadSpeechModel({});
    const auto rate = static_cast<int64_t>(sayo.sampleRate());

    // The other side talks in the microphone's pauses: the same kind of audio, 0.45 s later.
    const double seconds = minutes * 60;
    std::vector<float> microphone = bench::speechLikeAudio(seconds, rate, 7);
    std::vector<float> other = bench::speechLikeAudio(seconds + 0.45, rate, 11);
    other.erase(other.begin(), other.begin() + static_cast<long>(0.45 * static_cast<double>(rate)));
    std::vector<float> interleaved(microphone.size() * 2);
    for (size_t i = 0; i < microphone.size(); ++i) {
        interleaved[2 * i] = microphone[i];
        interleaved[2 * i + 1] = other[i];
    }
    const fs::path audio = folder / "2025-03-14_09-30.wav";
    WAV::write(interleaved, rate, 2, audio);
    interleaved = {};
    // The recogniser alone gets what the file holds, already at its rate.
    const RecordingAudio channels = readAudio(audio, sayo.sampleRate());

    std::printf("machine: %s\n", bench::machine().c_str());
    std::printf("audio: %.0f s, two channels at %lld Hz; recogniser load %.2f s\n", seconds,
                static_cast<long long>(rate), transcriber.lastLoadSeconds());
    const auto recogniserAlone = [&] {
        return secondsOf([&] {
            for (const auto& channel : channels.channels) sayo.transcribe(channel, Sayo::Vocabulary{});
        });
    };
    const double before = recogniserAlone();
    size_t segments = 0;
    const double whole = secondsOf([&] {
        segments = transcriber.transcribe(audio, std::nullopt, true, {}).second.segments.size();
    });
    const double after = recogniserAlone();
    const double reference = (before + after) / 2;
    std::printf("recogniser alone, both channels: %.2f s before, %.2f s after\n", before, after);
    std::printf("transcriber, file to transcript files: %.2f s (%zu segments)\n", whole, segments);
    std::printf("transcriber / recogniser alone: %.3f (against the faster reference %.3f; goal at most 1.15)\n",
                whole / reference, whole / std::min(before, after));
    std::printf("peak memory: %.0f MB\n", bench::peakMegabytes());
    return 0;
}

// Memory figures of this process from the kernel, in MB: "VmHWM" (the peak) or "VmRSS" (now).
double statusMegabytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::atof(line.c_str() + field.size() + 1) / 1024.0;
    }
    return 0;
}

// A two-channel own recording the test models hear, repeating every ten seconds: the microphone
// says "we went home" in the labeller's low voice, the other side "tovik" in its high voice and
// "we" in its low one. Written block by block, never held whole.
void writeConversation(const fs::path& file, double seconds, int rate) {
    struct Tone {
        double start, end, hz;
    };
    const std::vector<Tone> channels[2] = {{{0.5, 0.9, 400}, {0.9, 1.3, 600}, {1.3, 2.5, 800}},
                                           {{4.5, 4.9, 2200}, {5.3, 6.0, 2200}, {7.5, 8.7, 400}}};
    const auto frames = static_cast<int64_t>(seconds * rate);
    const std::vector<uint8_t> header = WAV::header(frames * 2, rate, 2);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    std::vector<int16_t> block;
    for (int64_t i = 0; i < frames; ++i) {
        const double t = std::fmod(static_cast<double>(i) / rate, 10.0);
        for (const auto& tones : channels) {
            float sample = 0;
            for (const Tone& tone : tones) {
                if (t >= tone.start && t < tone.end)
                    sample = static_cast<float>(0.2 * std::sin(2 * M_PI * tone.hz * (t - tone.start)));
            }
            block.push_back(WAV::pcm16(sample));
        }
        if (block.size() >= 1 << 16 || i + 1 == frames) {
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
            block.clear();
        }
    }
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

// The child's part: models loaded and warmed on a short recording, the peak reset, then the
// recording transcribed. Prints "<peak above the models> <models' own> <seconds> <segments>".
int measureChild(const fs::path& models, const fs::path& warmUp, const fs::path& audio) {
    if (const std::string note = prepareGraphRuntime(); !note.empty()) std::fprintf(stderr, "%s\n", note.c_str());
    MemoryTranscriberSettings settings;
    Transcriber transcriber(models, settings, "bench");
    transcriber.transcribe(warmUp, std::nullopt, true, {});
    const double own = statusMegabytes("VmRSS");
    // Writing 5 to clear_refs resets the peak to what the process holds now.
    std::ofstream("/proc/self/clear_refs") << "5";
    size_t segments = 0;
    const double seconds =
        secondsOf([&] { segments = transcriber.transcribe(audio, std::nullopt, true, {}).second.segments.size(); });
    std::printf("%.1f %.1f %.2f %zu\n", statusMegabytes("VmHWM") - own, own, seconds, segments);
    return 0;
}

int runMemory(const char* self, std::vector<double> lengths) {
    if (lengths.empty()) lengths = {10, 60, 180};
    const Scratch scratch("tovik-bench-memory-");
    const fs::path& folder = scratch.folder;
    const fs::path testModels = TOVIK_TESTMODELS_DIR;
    fs::copy(testModels / "recogniser", folder / "models" / "sayo", fs::copy_options::recursive);
    fs::copy(testModels / "labeller" / "good", folder / "models" / "hulo", fs::copy_options::recursive);
    writeConversation(folder / "warm-up.wav", 30, 16000);

    std::printf("machine: %s\n", bench::machine().c_str());
    std::printf("transcriber peak memory against the recording's length: own two-channel 16 kHz WAVE recordings, "
                "speakers on, generated test models; each length in its own process, the peak taken after the "
                "models loaded and ran once\n");
    std::printf("%10s %14s %14s %10s %10s\n", "minutes", "peak MB", "models MB", "seconds", "segments");
    double previous = 0;
    for (const double minutes : lengths) {
        const fs::path audio = folder / "recording.wav";
        writeConversation(audio, minutes * 60, 16000);
        const std::string command = std::string(self) + " measure-child " + (folder / "models").string() + " " +
                                    (folder / "warm-up.wav").string() + " " + audio.string();
        FILE* child = ::popen(command.c_str(), "r");
        if (!child) throw std::runtime_error("cannot start " + command);
        char line[256] = {};
        const bool got = std::fgets(line, sizeof line, child) != nullptr;
        const int status = ::pclose(child);
        double peak = 0, own = 0, seconds = 0;
        size_t segments = 0;
        if (!got || status != 0 || std::sscanf(line, "%lf %lf %lf %zu", &peak, &own, &seconds, &segments) != 4) {
            std::printf("%10.0f   (the child failed, status %d)\n", minutes, status);
            continue;
        }
        std::printf("%10.0f %14.1f %14.1f %10.1f %10zu", minutes, peak, own, seconds, segments);
        if (previous > 0) std::printf("   x%.2f of the length before", peak / previous);
        std::printf("\n");
        previous = peak;
        fs::remove(audio);
    }
    return 0;
}

}  // namespace
}  // namespace tovik

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    try {
        if (argc == 5 && std::strcmp(argv[1], "measure-child") == 0)
            return tovik::measureChild(argv[2], argv[3], argv[4]);
        if (argc >= 2 && std::strcmp(argv[1], "memory") == 0) {
            std::vector<double> lengths;
            for (int i = 2; i < argc; ++i) lengths.push_back(std::atof(argv[i]));
            return tovik::runMemory(argv[0], lengths);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return tovik::bench::benchMain(argc, argv, tovik::run);
}
