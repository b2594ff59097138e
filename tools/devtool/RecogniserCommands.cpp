// tovik-devtool commands over the recogniser's engine: encode a WAV file window by window with
// a model folder and decode the windows, printing frame counts and tokens.
#include "tools/devtool/Command.h"

#include "speech/recognition/AudioStream.h"
#include "speech/recognition/TransducerGraphs.h"
#include "speech/recognition/DecodeWorker.h"
#include "speech/recognition/LaneDecode.h"
#include "speech/recognition/RunSettings.h"
#include "speech/recognition/WindowArithmetic.h"
#include "speech/runtime/audio/Resample.h"
#include "speech/runtime/audio/WAV.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace tovik::devtool {
namespace {

// Cuts the audio into back-to-back windows of n_samples, encodes them one after another and
// decodes them beside the encoder on the decode worker, as one batch.
nlohmann::ordered_json sayoEncode(const Arguments& args) {
    const std::filesystem::path directory = positional(args, 0, "MODEL_DIR");
    const PCM pcm = WAV::decode(readFileBytes(positional(args, 1, "AUDIO.wav")));

    const Assets assets = Assets::read(directory);
    const Configuration& c = assets.configuration;
    const int64_t lanes = TransducerGraphs::decodeLanes(directory);
    const int64_t depth = RunSettings::process().encodeDepth;
    auto buffers = std::make_shared<PipelineBuffers>(c, lanes, 1, depth > 0 ? depth : plannedEncodesAtMost);
    TransducerGraphs engine(directory, buffers, c);

    checkInputRate(pcm.sampleRate, positional(args, 1, "AUDIO.wav"));
    const std::vector<float> samples =
        Resample::mono(pcm.samples, pcm.channels, pcm.sampleRate, static_cast<double>(c.sampleRate));
    const auto total = static_cast<int64_t>(samples.size());
    std::vector<std::pair<int64_t, int64_t>> windows;  // first sample, sample count
    for (int64_t first = 0; first < total; first += c.nSamples) windows.emplace_back(first, std::min(c.nSamples, total - first));

    const int64_t block = c.encFrames * c.jointHidden;
    std::vector<uint16_t> encoded(windows.size() * static_cast<size_t>(block));
    std::vector<int64_t> frameCounts;
    for (const auto& [first, count] : windows) {
        frameCounts.push_back(encoderFrameCount(count, c.hopLength, c.validFrames, c.encFrames));
    }

    DecodeWorker worker;
    WindowGate gate;
    DecodeResult result;
    result.lists = WindowTokens(windows.size());
    auto decoded = worker.submit([&] {
        try {
            decodeBatch(assets, engine, *buffers, encoded, frameCounts, result.lists, &gate);
        } catch (...) {
            result.error = std::current_exception();
        }
    });
    std::exception_ptr encodeError;
    try {
        for (size_t i = 0; i < windows.size(); ++i) {
            const std::span<const float> window(samples.data() + windows[i].first, static_cast<size_t>(windows[i].second));
            engine.encode(std::span(&window, 1), 0,
                          std::span(encoded).subspan(i * static_cast<size_t>(block), static_cast<size_t>(block)));
            gate.markReady();
        }
    } catch (...) {
        encodeError = std::current_exception();
    }
    gate.finish(static_cast<int64_t>(windows.size()));
    decoded.get();
    if (encodeError) std::rethrow_exception(encodeError);
    if (result.error) std::rethrow_exception(result.error);

    const double secondsPerFrame = 8.0 * static_cast<double>(c.hopLength) / static_cast<double>(c.sampleRate);
    nlohmann::ordered_json out;
    out["lanes"] = lanes;
    out["sampleRate"] = c.sampleRate;
    out["secondsPerFrame"] = secondsPerFrame;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (size_t i = 0; i < windows.size(); ++i) {
        const double start = static_cast<double>(windows[i].first) / static_cast<double>(c.sampleRate);
        nlohmann::ordered_json tokens = nlohmann::ordered_json::array();
        for (size_t k = 0; k < result.lists.tokens[i].size(); ++k) {
            const int64_t id = result.lists.tokens[i][k];
            const int64_t frame = result.lists.frames[i][k];
            nlohmann::ordered_json token;
            token["id"] = id;
            token["piece"] = id < static_cast<int64_t>(assets.vocabulary.size()) ? assets.vocabulary[static_cast<size_t>(id)] : "";
            token["frame"] = frame;
            token["end"] = result.lists.ends[i][k];
            token["time"] = start + secondsPerFrame * static_cast<double>(frame);
            tokens.push_back(token);
        }
        nlohmann::ordered_json window;
        window["start"] = start;
        window["samples"] = windows[i].second;
        window["frames"] = frameCounts[i];
        window["tokens"] = tokens;
        list.push_back(window);
    }
    out["windows"] = list;
    return out;
}

Registration sayoEncodeCommand{"sayo-encode", "MODEL_DIR AUDIO.wav", sayoEncode};

}  // namespace
}  // namespace tovik::devtool
