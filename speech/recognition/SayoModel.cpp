/*
 * Declares which files the recogniser needs on each platform and answers framed transcription
 * requests with it. The declaration and the binding are built on first use, the binding taking its
 * id from the declaration. A bound model keeps a folder and a cache root, hands them to the
 * declaration for cache checks and downloads, and loads its recogniser at the first run that gets
 * past the input checks. A run then resamples if the rates differ, transcribes, and writes the
 * response in a fixed order.
 */
#include "speech/recognition/SayoModel.h"

#include "speech/recognition/Sayo.h"
#include "speech/recognition/SayoError.h"
#include "speech/recognition/SayoResult.h"
#include "speech/runtime/audio/Resample.h"

#include <cmath>

namespace tovik {
namespace {

// The most samples a request can carry (its length is a signed 32-bit byte count); a rate that
// would resample a request to more is refused instead of allocated.
constexpr double maxRequestSamples = double(INT32_MAX) / 4;

std::vector<std::string> windowsFiles() {
    std::vector<std::string> files;
    for (const char* name : {"mel.onnx", "encoder.onnx", "encoder.weights", "decoder.onnx", "meta.json", "vocab.json",
                             "embedding.f16"}) {
        files.push_back(std::string("onnx-fp16/") + name);
    }
    return files;
}

ModelDeclaration makeSayoModel() {
    const std::vector<std::string> liteRT{"encoder.tflite", "mel.tflite",  "decoder.tflite",
                                          "meta.litert.json", "vocab.json", "embedding.f16"};
    ModelDeclaration model;
    model.id = "sayo";
    model.displayName = "Sayo";
    model.version = sayoModelVersion;
    model.sdkVersion = speechSDKVersion;
    model.description = "On-device speech recognition: transcripts with word-level timestamps, 25 languages.";
    model.files = {
        {ModelPlatform::apple,
         {"encoder.mlmodelc/", "mel.mlmodelc/", "decoder.mlmodelc/", "meta.json", "vocab.json", "embedding.f16"}},
        {ModelPlatform::android, liteRT},
        {ModelPlatform::linux, liteRT},
        {ModelPlatform::windows, windowsFiles()},
        {ModelPlatform::web,
         {"web/encoder.onnx", "web/encoder.onnx.data", "web/decoder.onnx", "web/decoder.webgpu.onnx", "web/meta.json",
          "web/vocab.json", "web/embedding.f16"}},
    };
    model.osFloor = OSFloor::generation16;
    // Each path must name an entry of the platform's list above; the apple folder has a trailing
    // slash there and none here.
    model.encoderFile = [](ModelPlatform platform) -> std::string {
        switch (platform) {
        case ModelPlatform::apple: return "encoder.mlmodelc";
        case ModelPlatform::android:
        case ModelPlatform::linux: return "encoder.tflite";
        case ModelPlatform::windows: return "onnx-fp16/encoder.onnx";
        case ModelPlatform::web: return "web/encoder.onnx";
        }
        return {};
    };
    return model;
}

}  // namespace

const ModelDeclaration& sayoModel() {
    static const ModelDeclaration model = makeSayoModel();
    return model;
}

const ModelBinding& sayoBinding() {
    // The cache root comes before the directory here and in SayoBound's constructor, but after it
    // in fetch and isCached. Both have the same type, so a swap would compile unnoticed.
    static const ModelBinding binding{
        sayoModel().id, [](const std::optional<std::string>& cacheRoot, const std::optional<std::string>& directory) {
            return std::make_shared<SayoBound>(cacheRoot, directory);
        }};
    return binding;
}

std::string Sayo::prepare(const std::optional<std::string>& directory, const std::optional<std::string>& cacheRoot,
                          const std::function<void(double)>& progress) {
    // The caller may pass an empty progress function; calling one would throw, hence the test.
    return sayoModel()
        .fetch(directory, cacheRoot, [&](const DownloadProgress& p) { if (progress) progress(p.fraction()); })
        .rootPath();
}

SayoBound::SayoBound(std::optional<std::string> cacheRoot, std::optional<std::string> directory)
    : directory_(std::move(directory)), cacheRoot_(std::move(cacheRoot)) {}

// Defined here because the header only forward-declares Sayo, and unique_ptr needs the complete
// type to delete it.
SayoBound::~SayoBound() = default;

bool SayoBound::isAvailable() { return sayoModel().isCached(directory_, cacheRoot_); }

void SayoBound::prepare(const std::function<void(double)>& progress) { Sayo::prepare(directory_, cacheRoot_, progress); }

Sayo* SayoBound::recogniser() {
    // The lock covers loading, not transcribing. If load throws, sayo_ stays null and the next
    // call tries again; once set it is not replaced, so the raw pointer stays valid as long as
    // this object.
    std::lock_guard lock(loading_);
    if (!sayo_) sayo_ = Sayo::load(directory_, cacheRoot_);
    return sayo_.get();
}

std::optional<std::vector<uint8_t>> SayoBound::run(FFIReader input, FFIReader) {
    std::vector<float> samples = input.readFloat32Array();
    const double rate = input.readFloat64();
    // Written as !(rate > 0) so that NaN is refused along with zero and negative rates; isfinite
    // then refuses infinity.
    if (samples.empty() || !(rate > 0) || !std::isfinite(rate)) return std::nullopt;
    try {
        Sayo& sayo = *recogniser();
        if (rate != sayo.sampleRate()) {
            // Computed in double before anything is allocated. Halving the rate doubles the
            // result: 1000 samples at half the model's rate become 2000, so a tiny rate could turn
            // a short request into a huge one.
            if (static_cast<double>(samples.size()) * sayo.sampleRate() / rate > maxRequestSamples) return std::nullopt;
            samples = Resample::linear(samples, rate, sayo.sampleRate());
        }
        const SayoResult result = sayo.transcribe(std::move(samples));
        FFIWriter writer;
        writer.writeString(result.text);
        // The count goes ahead of the words so that a reader knows how many text, start and end
        // groups precede the duration.
        writer.writeUInt32(static_cast<uint32_t>(result.words.size()));
        for (const Word& word : result.words) {
            writer.writeString(word.text);
            writer.writeFloat64(word.start);
            writer.writeFloat64(word.end);
        }
        writer.writeFloat64(result.duration);
        return writer.bytes();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tovik
