// Labels ten minutes of audio with a labeller of a realistic size and compares the whole run
// with its graphs alone (every piece's encoder and queries, every planned voice window) on the
// same recording. Prints figures, asserts nothing.
//
//   /usr/bin/python3 bench/labeller/make_full_size_labeller.py /tmp/full-labeller
//   build/bench/labeller/tovik-bench-labeller /tmp/full-labeller [MINUTES]
#include "bench/BenchSupport.h"
#include "speech/runtime/sessions/TorchScriptSession.h"
#include "speech/models/StoredModel.h"
#include "speech/speakers/Hulo.h"
#include "speech/speakers/Model.h"

#include <bit>
#include <chrono>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

namespace tovik {
namespace {

using bench::peakMegabytes;

// Two voices taking turns of 2 to 6 s with short pauses: a low and a high harmonic tone, and a
// little noise under both.
std::vector<float> conversation(double seconds, int64_t rate) {
    std::vector<float> samples(static_cast<size_t>(seconds * static_cast<double>(rate)));
    uint32_t noise = 7;
    double turnEnd = 0;
    double turnStart = 0;
    bool high = false;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(rate);
        if (t >= turnEnd + 0.4) {
            high = !high;
            turnStart = t;
            noise = noise * 1664525u + 1013904223u;
            turnEnd = t + 2 + 4 * static_cast<double>(noise >> 8) / 16777216.0;
        }
        noise = noise * 1664525u + 1013904223u;
        float value = 0.003f * (static_cast<float>(noise >> 8) / 8388608.0f - 1.0f);
        if (t >= turnStart && t < turnEnd) {
            const double f = high ? 240 : 120;
            for (int h = 1; h <= 4; ++h) value += static_cast<float>(0.05 * std::sin(2 * std::numbers::pi * f * h * t));
        }
        samples[i] = value;
    }
    return samples;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int run(const char* modelDir, double minutes) {
    keepFreedMemoryForGraphs();
    if (const std::string note = prepareGraphRuntime(); !note.empty()) std::fprintf(stderr, "%s\n", note.c_str());
    // The labeller as the application holds it: loaded on its loader's thread, run on this one.
    Hulo hulo(std::string(modelDir), hulo::ModelVariant::fp16, ComputeUnits::cpuAndAccelerator);
    hulo.prepare();
    const auto rate = static_cast<int64_t>(hulo.sampleRate());
    const std::vector<float> samples = conversation(minutes * 60, rate);
    const double audioSeconds = static_cast<double>(samples.size()) / static_cast<double>(rate);
    std::printf("machine: %s\n", bench::machine().c_str());

    auto start = std::chrono::steady_clock::now();
    const Diarization result = hulo.diarize(samples, static_cast<double>(rate));
    const double runSeconds = secondsSince(start);
    const double runPeak = peakMegabytes();

    // Graphs alone: every piece through its encoder and queries graphs, every planned voice window
    // through the voice graph, on zero features.
    const hulo::Model model(hulo::ModelAssets::load(StoredModel(modelDir), hulo::ModelVariant::fp16,
                                                    ComputeUnits::cpuAndAccelerator));
    const auto& geometry = model.frontend().geometry();
    std::printf("audio: %.0f s; windows of %lld and %lld frames; voice windows of %lld frames\n", audioSeconds,
                static_cast<long long>(model.windows().front().frames),
                static_cast<long long>(model.windows().back().frames),
                static_cast<long long>(model.meta().voice->melFrames));
    start = std::chrono::steady_clock::now();
    const int64_t frames = geometry.frameCount(static_cast<int64_t>(samples.size()));
    const auto pieces = hulo::Piece::split(frames, model.windows().back().frames);
    for (const auto& piece : pieces) {
        const auto& window = model.windowFor(piece.end - piece.first);
        model.inferPiece(std::vector<float>(static_cast<size_t>(window.frames * geometry.mels), 0.0f), piece.first,
                         piece.end);
    }
    const auto& voice = *model.meta().voice;
    const int64_t columns = frames / voice.melFramesPerColumn;
    const auto plan = model.voicePlan(columns * voice.melFramesPerColumn, columns);
    const auto voiceMels = model.voiceFrontend()->geometry().mels;
    for (size_t i = 0; i < plan.size(); ++i) {
        model.voiceColumns(std::vector<float>(static_cast<size_t>(voice.melFrames * voiceMels), 0.0f));
    }
    const double graphSeconds = secondsSince(start);

    std::printf("pieces: %zu, voice windows planned: %zu, speakers: %lld, turns: %zu\n", pieces.size(), plan.size(),
                static_cast<long long>(result.speakerCount), result.turns.size());
    std::printf("whole run: %.2f s, %.1f s of audio per second\n", runSeconds, audioSeconds / runSeconds);
    std::printf("graphs alone (every piece, every planned voice window): %.2f s\n", graphSeconds);
    std::printf("run / graphs alone: %.3f\n", runSeconds / graphSeconds);
    std::printf("peak memory after the run: %.0f MB\n", runPeak);
    // The labels themselves, in one number: a change of the run's arithmetic that leaves them as
    // they were keeps it.
    uint64_t digest = 1469598103934665603ull;
    auto mix = [&](uint64_t value) {
        for (int i = 0; i < 8; ++i) digest = (digest ^ ((value >> (8 * i)) & 0xff)) * 1099511628211ull;
    };
    for (const Turn& turn : result.turns) {
        mix(std::bit_cast<uint64_t>(turn.start));
        mix(std::bit_cast<uint64_t>(turn.end));
        mix(static_cast<uint64_t>(turn.speaker));
    }
    std::printf("labels: %zu turns of %lld speakers, digest %016llx\n", result.turns.size(),
                static_cast<long long>(result.speakerCount), static_cast<unsigned long long>(digest));
    return 0;
}

}  // namespace
}  // namespace tovik

int main(int argc, char** argv) { return tovik::bench::benchMain(argc, argv, tovik::run); }
