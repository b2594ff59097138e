// Transcribes a ten-minute two-channel own recording with the transcriber (reading the file,
// both channels, segments, crosstalk removal, both transcript files) and compares it with the
// recogniser alone on the same two channels. Prints figures, asserts nothing.
//
//   /usr/bin/python3 bench/recogniser/make_full_size_recogniser.py /tmp/full-recogniser
//   build/bench/transcriber/tovik-bench-transcriber /tmp/full-recogniser [MINUTES]
#include "app/transcription/AudioReading.h"
#include "app/transcription/Transcriber.h"
#include "app/transcription/TranscriberSettings.h"
#include "bench/BenchSupport.h"
#include "speech/runtime/TorchScriptSession.h"
#include "speech/recognition/Sayo.h"
#include "speech/runtime/WAV.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace tovik {
namespace {

namespace fs = std::filesystem;

double secondsOf(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int run(const char* modelDir, double minutes) {
    if (const std::string note = prepareGraphRuntime(); !note.empty()) std::fprintf(stderr, "%s\n", note.c_str());
    const fs::path folder = fs::temp_directory_path() / ("tovik-bench-transcriber-" + std::to_string(::getpid()));
    fs::create_directories(folder / "models");
    struct Cleanup {
        fs::path folder;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } cleanup{folder};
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

}  // namespace
}  // namespace tovik

int main(int argc, char** argv) { return tovik::bench::benchMain(argc, argv, tovik::run); }
