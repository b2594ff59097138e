// Transcribes ten minutes of audio with a recogniser of the real model's size and compares the
// whole run with the encoder graphs alone on the same windows. Prints figures, asserts nothing.
//
//   /usr/bin/python3 bench/recogniser/make_full_size_recogniser.py /tmp/full-recogniser
//   build/bench/recogniser/tovik-bench-recogniser /tmp/full-recogniser [MINUTES]
//
// With the one window on one thread it prints the share of its time inside our operators (their
// own timers, OperatorTimers.h) and the kernel forms they ran.
//
// With --compare it instead runs two recognisers' encoder graphs as the application loads them
// (our kernels included) on the same windows of noise and prints, as one JSON line, the largest
// relative L2 error and the smallest cosine of the second's output against the first's:
//   tovik-bench-recogniser --compare REFERENCE_DIR OTHER_DIR [WINDOWS]
#include "bench/BenchSupport.h"
#include "bench/recogniser/MachinePeak.h"
#include "speech/recognition/LongAudioRun.h"
#include "speech/recognition/RecogniserPipeline.h"
#include "speech/runtime/platform/PlatformSupport.h"
#include "speech/runtime/sessions/Int8Linear.h"
#include "speech/runtime/sessions/OperatorTimers.h"
#include "speech/runtime/sessions/TorchScriptSession.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <thread>

namespace tovik {
namespace {

using bench::peakMegabytes;

// TOVIK_BENCH_PLAN=ENCODESxTHREADS (say 1x2): that many encodes at once with that many threads
// each in place of the program's own plan, for comparing plans on the same cores.
EncodePlan benchPlan(const RunEngine& engine, int64_t chosenDepth) {
    if (const char* text = std::getenv("TOVIK_BENCH_PLAN")) {
        long long encodes = 0, threads = 0;
        if (std::sscanf(text, "%lldx%lld", &encodes, &threads) == 2 && encodes >= 1 && threads >= 1) {
            return {encodes, threads};
        }
        std::fprintf(stderr, "TOVIK_BENCH_PLAN=%s is not ENCODESxTHREADS; the program's plan runs\n", text);
    }
    return engine.encodePlan(chosenDepth);
}

// Passes everything through and keeps a copy of every window the run encodes.
class RecordingEngine : public RunEngine {
public:
    explicit RecordingEngine(RecogniserPipeline& pipeline) : pipeline_(pipeline) {}
    size_t encodeSlots() const override { return pipeline_.encodeSlots(); }
    EncodePlan encodePlan(int64_t chosenDepth) const override { return benchPlan(pipeline_, chosenDepth); }
    void enterEncodeThread(int64_t threads) override { pipeline_.enterEncodeThread(threads); }
    void encode(std::span<const float> window, size_t slot, uint16_t* destination) override {
        if (keep) {
            std::lock_guard lock(mutex_);
            windows.emplace_back(window.begin(), window.end());
        }
        const auto start = std::chrono::steady_clock::now();
        pipeline_.encode(window, slot, destination);
        const auto end = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        lastEncodeEnd = end;
        encodeSeconds += std::chrono::duration<double>(end - start).count();
        ++encodes;
    }
    std::future<void> decodeBeside(const uint16_t* encoded, std::span<const int64_t> frameCounts, WindowGate& gate,
                                   DecodeResult& result, int64_t tailThreads) override {
        if (keep) {
            std::lock_guard lock(mutex_);
            decodedFrameCounts.insert(decodedFrameCounts.end(), frameCounts.begin(), frameCounts.end());
        }
        return pipeline_.decodeBeside(encoded, frameCounts, gate, result, tailThreads);
    }
    void decodeAfter(const uint16_t* encoded, std::span<const int64_t> frameCounts, WindowTokens& lists) override {
        if (keep) secondPassWindows += frameCounts.size();
        pipeline_.decodeAfter(encoded, frameCounts, lists);
    }

    bool keep = true;
    size_t secondPassWindows = 0;
    std::vector<int64_t> decodedFrameCounts;
    std::vector<std::vector<float>> windows;
    std::chrono::steady_clock::time_point lastEncodeEnd;
    // Every encode's own time, summed, and the number of encodes.
    double encodeSeconds = 0;
    size_t encodes = 0;

private:
    RecogniserPipeline& pipeline_;
    std::mutex mutex_;
};

// How many times the run and the encoders alone are measured.
constexpr int measuredRounds = 3;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// TOVIK_BENCH_OWN_INT8=0: libtorch's int8 products always, for figures beside the application's
// choice (unset). TOVIK_BENCH_AVX2=1: our kernels' AVX2 forms even where the processor has
// AVX-512, as a processor without it runs them.
bool avx2Forced() {
    const char* avx2 = std::getenv("TOVIK_BENCH_AVX2");
    return avx2 && std::string(avx2) == "1";
}

void prepareRuntime() {
    const char* ownInt8 = std::getenv("TOVIK_BENCH_OWN_INT8");
    const Int8Products products = ownInt8 && std::string(ownInt8) == "0" ? Int8Products::libtorchOnly
                                                                         : Int8Products::ownWhereSupported;
    if (const std::string note = prepareGraphRuntime(products, avx2Forced() ? KernelChoice::avx2Forms : KernelChoice::fastestHere);
        !note.empty()) {
        std::fprintf(stderr, "%s\n", note.c_str());
    }
}

double timed(const OperatorTimes& times, TimedOperator op) { return times.seconds[static_cast<size_t>(op)]; }

// The forms our operators named, with their calls: "int8 VNNI x 170, float AVX-512 x 2".
std::string formsThatRan(const OperatorTimes& times) {
    std::string forms;
    auto add = [&](const char* name, int64_t calls) {
        if (calls == 0) return;
        if (!forms.empty()) forms += ", ";
        forms += name + std::string(" x ") + std::to_string(calls);
    };
    add("int8 AVX2", times.int8Forms[static_cast<size_t>(Int8Kernel::avx2)]);
    add("int8 VNNI", times.int8Forms[static_cast<size_t>(Int8Kernel::avx512vnni)]);
    add("float AVX2", times.floatForms[static_cast<size_t>(FloatKernel::avx2)]);
    add("float AVX-512", times.floatForms[static_cast<size_t>(FloatKernel::avx512)]);
    return forms.empty() ? "none of ours" : forms;
}

// Where one window's time went: each of our operators (their kernels and their own preparation of
// the input and output), and the rest (libtorch's operators, copies and element-wise passes, the
// mel graph and the output's rounding to half).
void printInside(const OperatorTimes& inside, double window) {
    auto share = [&](double seconds) { return 100 * seconds / window; };
    std::printf("one window's time inside our operators: %.3f s (%.1f %%): int8 Linear %.3f s (%.1f %%, %lld calls), "
                "float Linear %.3f s (%.1f %%, %lld), subsampling convolutions %.3f s (%.1f %%, %lld), depthwise "
                "convolutions %.3f s (%.1f %%, %lld), attention %.3f s (%.1f %%, %lld); outside them: %.3f s (%.1f %%)\n",
                inside.totalSeconds(), share(inside.totalSeconds()), timed(inside, TimedOperator::int8Linear),
                share(timed(inside, TimedOperator::int8Linear)),
                static_cast<long long>(inside.calls[static_cast<size_t>(TimedOperator::int8Linear)]),
                timed(inside, TimedOperator::floatLinear), share(timed(inside, TimedOperator::floatLinear)),
                static_cast<long long>(inside.calls[static_cast<size_t>(TimedOperator::floatLinear)]),
                timed(inside, TimedOperator::convolution), share(timed(inside, TimedOperator::convolution)),
                static_cast<long long>(inside.calls[static_cast<size_t>(TimedOperator::convolution)]),
                timed(inside, TimedOperator::depthwiseConvolution),
                share(timed(inside, TimedOperator::depthwiseConvolution)),
                static_cast<long long>(inside.calls[static_cast<size_t>(TimedOperator::depthwiseConvolution)]),
                timed(inside, TimedOperator::attention), share(timed(inside, TimedOperator::attention)),
                static_cast<long long>(inside.calls[static_cast<size_t>(TimedOperator::attention)]),
                window - inside.totalSeconds(), share(window - inside.totalSeconds()));
    std::printf("instruction forms our operators ran: %s\n", formsThatRan(inside).c_str());
}

int run(const char* modelDir, double minutes) {
    keepFreedMemoryForGraphs();
    prepareRuntime();
    const RunSettings settings = RunSettings::process();
    RecogniserPipeline pipeline(modelDir, settings.encodeDepth);
    const RunGeometry geometry = pipeline.geometry();
    const std::vector<float> samples = bench::speechLikeAudio(minutes * 60, geometry.sampleRate);
    const EncodePlan plan = benchPlan(pipeline, settings.encodeDepth);
    std::printf("audio: %.0f s, window %.1f s, encodes %lld x %lld threads (%s graphs, %lld cores), batch %lld windows\n",
                static_cast<double>(samples.size()) / static_cast<double>(geometry.sampleRate),
                static_cast<double>(geometry.nSamples) / static_cast<double>(geometry.sampleRate),
                static_cast<long long>(std::min<int64_t>(plan.encodes, static_cast<int64_t>(pipeline.encodeSlots()))),
                static_cast<long long>(plan.threadsPerEncode),
                pipeline.quantisedEncoder() ? "quantised" : "float",
                static_cast<long long>(processorCores()), static_cast<long long>(settings.batchWindows));

    RecordingEngine recording(pipeline);
    auto transcribe = [&] {
        size_t position = 0;
        const RunSource source{[&](std::vector<float>& buffer, int64_t count) {
                                   const size_t n = std::min(static_cast<size_t>(count), samples.size() - position);
                                   buffer.insert(buffer.end(), samples.begin() + static_cast<std::ptrdiff_t>(position),
                                                 samples.begin() + static_cast<std::ptrdiff_t>(position + n));
                                   position += n;
                                   return static_cast<int64_t>(n);
                               },
                               static_cast<int64_t>(samples.size())};
        return runLongAudio(recording, geometry, pipeline.vocabulary(), settings, source, {});
    };
    // A first run finds the windows (and warms the graphs); the reference and the measured run follow.
    transcribe();
    recording.keep = false;

    // The encoder graphs alone: the same windows, the same number of encodes at a time.
    const size_t depth = std::max<size_t>(1, std::min<size_t>(static_cast<size_t>(plan.encodes),
                                                              pipeline.encodeSlots()));
    const size_t block = static_cast<size_t>(geometry.encFrames * geometry.jointHidden);
    // One round of the encoders alone: its time, and the mean time of one encode in it.
    struct EncodeRound {
        double seconds = 0;
        double perEncode = 0;
    };
    // The last round's windows as the run has them: the encode that leaves a window the threads
    // it takes hands its thread over to it.
    const size_t windows = recording.windows.size();
    const LastRound last = planLastRound(static_cast<int64_t>(depth), plan.threadsPerEncode, processorCores(),
                                         static_cast<int64_t>(windows));
    const size_t firstOfLast = windows - static_cast<size_t>(last.windows);
    auto encodeAlone = [&] {
        std::vector<std::vector<uint16_t>> outputs(depth, std::vector<uint16_t>(block));
        std::vector<double> busy(depth, 0.0);
        std::atomic<size_t> next{0};
        std::atomic<size_t> ended{0};
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (size_t slot = 0; slot < depth; ++slot) {
            threads.emplace_back([&, slot] {
                pipeline.enterEncodeThread(plan.threadsPerEncode);
                auto encode = [&](size_t i) {
                    const auto encodeStart = std::chrono::steady_clock::now();
                    pipeline.encode(recording.windows[i], slot, outputs[slot].data());
                    busy[slot] += secondsSince(encodeStart);
                };
                for (size_t i = next++; i < firstOfLast; i = next++) encode(i);
                // Past the threads the round leaves to the decode, every `wide` of them freed start
                // one of its windows (the round's first is 1).
                const size_t freed = ++ended, reserved = static_cast<size_t>(last.reservedThreads);
                const size_t wide = static_cast<size_t>(last.threadsPerEncode);
                const size_t started =
                    freed > reserved && (freed - reserved) % wide == 0 ? (freed - reserved) / wide : 0;
                if (started == 0 || started > static_cast<size_t>(last.windows)) return;
                pipeline.enterEncodeThread(last.threadsPerEncode);
                encode(firstOfLast + started - 1);
            });
        }
        for (std::thread& thread : threads) thread.join();
        EncodeRound round{secondsSince(start), 0};
        for (double seconds : busy) round.perEncode += seconds;
        round.perEncode /= static_cast<double>(std::max<size_t>(1, recording.windows.size()));
        return round;
    };
    // The run and its reference take turns, and each keeps its best time: a machine busy with
    // other work for a moment then flatters neither.
    EncodeRound alone = encodeAlone();
    double runSeconds = 0, tail = 0, runPeak = 0, runPerEncode = 0;
    RunOutput output;
    for (int round = 0; round < measuredRounds; ++round) {
        recording.encodeSeconds = 0;
        recording.encodes = 0;
        const auto runStart = std::chrono::steady_clock::now();
        RunOutput roundOutput = transcribe();
        const double seconds = secondsSince(runStart);
        // The peak of one run after the first (which found the windows); later turns add the
        // reference's fresh threads and their allocator arenas.
        if (round == 0) runPeak = peakMegabytes();
        if (round == 0 || seconds < runSeconds) {
            runSeconds = seconds;
            tail = std::chrono::duration<double>(std::chrono::steady_clock::now() - recording.lastEncodeEnd).count();
            runPerEncode = recording.encodeSeconds / static_cast<double>(std::max<size_t>(1, recording.encodes));
            output = std::move(roundOutput);
        }
        if (const EncodeRound round = encodeAlone(); round.seconds < alone.seconds) alone = round;
    }

    // The decode alone, on a thread of its own like the run's decode, and the same decode while
    // the encoder graphs run beside it with the plan's threads.
    const size_t decoded = std::min(recording.decodedFrameCounts.size(), recording.windows.size());
    const std::span<const int64_t> counts(recording.decodedFrameCounts.data(), decoded);
    std::vector<uint16_t> encodedWindows(decoded * block);
    for (size_t i = 0; i < decoded; ++i) pipeline.encode(recording.windows[i], 0, encodedWindows.data() + i * block);
    auto decodeAlone = [&] {
        double seconds = 0;
        std::thread([&] {
            setGraphThreads(1);
            WindowTokens lists;
            const auto start = std::chrono::steady_clock::now();
            pipeline.decodeAfter(encodedWindows.data(), counts, lists);
            seconds = secondsSince(start);
        }).join();
        return seconds;
    };
    const double decodeSeconds = decodeAlone();
    std::atomic<bool> decoding{true};
    std::thread encoding([&] {
        while (decoding) encodeAlone();
    });
    const double decodeBesideSeconds = decodeAlone();
    decoding = false;
    encoding.join();

    // One window on one thread, against what one core does at most with the kernels' instructions,
    // and the time of the best round that its thread spent inside our operators.
    double oneWindow = 0;
    OperatorTimes inside;
    bench::MachinePeak peak;
    std::thread([&] {
        pipeline.enterEncodeThread(1);
        std::vector<uint16_t> output(block);
        timeOperators(true);
        for (int round = 0; round < measuredRounds; ++round) {
            resetThreadOperatorTimes();
            const auto start = std::chrono::steady_clock::now();
            pipeline.encode(recording.windows.front(), 0, output.data());
            const double seconds = secondsSince(start);
            if (round == 0 || seconds < oneWindow) {
                oneWindow = seconds;
                inside = threadOperatorTimes();
            }
        }
        timeOperators(false);
        peak = bench::measureMachinePeak();
    }).join();
    auto perSecond = [](const std::optional<double>& figure) { return figure ? *figure / 1e9 : 0.0; };

    const double audioSeconds = static_cast<double>(samples.size()) / static_cast<double>(geometry.sampleRate);
    std::printf("windows encoded: %zu, words: %zu\n", recording.windows.size(), output.words.size());
    std::printf("whole run: %.2f s, %.2f s of audio per second (best of %d)\n", runSeconds, audioSeconds / runSeconds,
                measuredRounds);
    const double encodeSeconds = alone.seconds;
    std::printf("encoder graphs alone: %.2f s, best of %d (of which second-pass windows: %zu)\n", encodeSeconds,
                measuredRounds + 1,
                recording.secondPassWindows);
    std::printf("one encode: %.3f s in the run, %.3f s alone (%.2fx)\n", runPerEncode, alone.perEncode,
                runPerEncode / alone.perEncode);
    std::printf("after the last encode (decode, second pass, words): %.2f s\n", tail);
    std::printf("decode of %zu windows alone: %.2f s, beside the encoder graphs: %.2f s (%.2fx)\n", decoded,
                decodeSeconds, decodeBesideSeconds, decodeBesideSeconds / decodeSeconds);
    std::printf("run / encoders alone: %.3f (goal under 1.10)\n", runSeconds / encodeSeconds);
    std::printf("peak memory: %.0f MB\n", runPeak);
    std::printf("one window on one thread: %.3f s (best of %d); kernels: %s\n", oneWindow, measuredRounds,
                avx2Forced() ? "AVX2 forms forced" : "the fastest forms here");
    printInside(inside, oneWindow);
    std::printf("one core's measured peak, G multiply-adds per second (0: not on this processor): int8 VNNI %.1f, "
                "int8 AVX2 %.1f, float AVX-512 %.1f, float AVX2 %.1f\n",
                perSecond(peak.vnniInt8), perSecond(peak.avx2Int8), perSecond(peak.avx512Float),
                perSecond(peak.avx2Float));
    // For bench/recogniser/run: the figures in one line, and the encoder's input shape.
    std::printf("figures: {\"windows\": %zu, \"audio\": %.3f, \"run\": %.3f, \"encoders\": %.3f, \"peak_mb\": %.0f, "
                "\"n_mels\": %lld, \"valid_frames\": %lld, \"enc_frames\": %lld, \"one_window\": %.4f, "
                "\"avx2_forced\": %s, \"quantised\": %s, \"peak_vnni_int8\": %.2f, \"peak_avx2_int8\": %.2f, "
                "\"peak_avx512_float\": %.2f, \"peak_avx2_float\": %.2f, \"inside\": %.4f, \"inside_int8\": %.4f, "
                "\"inside_float\": %.4f, \"inside_convolution\": %.4f, \"inside_depthwise\": %.4f, "
                "\"inside_attention\": %.4f, \"forms\": \"%s\"}\n",
                recording.windows.size(), audioSeconds, runSeconds, encodeSeconds, runPeak,
                static_cast<long long>(pipeline.configuration().nMels), static_cast<long long>(geometry.validFrames),
                static_cast<long long>(geometry.encFrames), oneWindow, avx2Forced() ? "true" : "false",
                pipeline.quantisedEncoder() ? "true" : "false", perSecond(peak.vnniInt8), perSecond(peak.avx2Int8),
                perSecond(peak.avx512Float), perSecond(peak.avx2Float), inside.totalSeconds(),
                timed(inside, TimedOperator::int8Linear), timed(inside, TimedOperator::floatLinear),
                timed(inside, TimedOperator::convolution), timed(inside, TimedOperator::depthwiseConvolution),
                timed(inside, TimedOperator::attention), formsThatRan(inside).c_str());
    return 0;
}

// The encoder's output on `inputs` (mel windows of the graph's declared shape), one vector each.
std::vector<std::vector<float>> encoderOutputs(const std::string& folder, const std::vector<std::vector<float>>& inputs,
                                               const std::map<std::string, std::vector<int64_t>>& shapes) {
    TorchScriptSession encoder(folder + "/encoder.mlmodelc", std::nullopt, {}, GraphPreparation::frozenLinearsPacked);
    const std::vector<int64_t>& keyShape = shapes.at("key_bias");
    const std::vector<int64_t>& padShape = shapes.at("pad_mask");
    const Tensor keyBias = Tensor::float32(std::vector<float>(static_cast<size_t>(keyShape[1]), 0.0f), keyShape);
    const Tensor padMask = Tensor::float32(std::vector<float>(static_cast<size_t>(padShape[3]), 1.0f), padShape);
    std::vector<std::vector<float>> outputs;
    for (const std::vector<float>& mel : inputs) {
        auto out = encoder.run({{"mel", Tensor::float32(mel, shapes.at("mel"))}, {"key_bias", keyBias}, {"pad_mask", padMask}},
                               {"enc_proj"});
        outputs.push_back(*out.at(0).floats());
    }
    return outputs;
}

int compare(const std::string& reference, const std::string& other, int windows) {
    prepareRuntime();
    const auto shapes = TorchScriptSession(reference + "/encoder.mlmodelc").declaredInputShapes();
    int64_t melValues = 1;
    for (int64_t d : shapes.at("mel")) melValues *= d;
    // Uniform noise in [-1, 1), as the peer's comparison feeds its encoders.
    std::mt19937 generator(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<std::vector<float>> inputs(static_cast<size_t>(windows), std::vector<float>(static_cast<size_t>(melValues)));
    for (auto& input : inputs) {
        for (float& value : input) value = uniform(generator);
    }
    // One graph at a time, so that both never stay in memory together.
    const auto expected = encoderOutputs(reference, inputs, shapes);
    const auto got = encoderOutputs(other, inputs, shapes);
    double worstError = 0, worstCosine = 1;
    for (size_t w = 0; w < expected.size(); ++w) {
        double dot = 0, xx = 0, yy = 0, dd = 0;
        for (size_t i = 0; i < expected[w].size(); ++i) {
            const double x = expected[w][i], y = got[w][i];
            dot += x * y;
            xx += x * x;
            yy += y * y;
            dd += (x - y) * (x - y);
        }
        worstError = std::max(worstError, std::sqrt(dd / xx));
        worstCosine = std::min(worstCosine, dot / std::sqrt(xx * yy));
    }
    std::printf("{\"windows\": %d, \"relative_error\": %.6f, \"cosine\": %.6f}\n", windows, worstError, worstCosine);
    return 0;
}

}  // namespace
}  // namespace tovik

int main(int argc, char** argv) {
    if (argc >= 4 && std::string_view(argv[1]) == "--compare") {
        try {
            return tovik::compare(argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 3);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
    }
    return tovik::bench::benchMain(argc, argv, tovik::run);
}
