/*
 * Connects callers to the speaker model: it sets up loading, checks the audio and hands it to the
 * model's run. Hulo takes samples, a sample source or a file, and its overloads lead to one of two
 * model runs, over a span or over a source. HuloBound is the byte-level side: it creates one Hulo
 * on first need, decodes a request, and encodes the resulting turns with encodeDiarization.
 * huloBinding ties that side to the model's identifier.
 */
#include "speech/speakers/Hulo.h"

#include "speech/runtime/audio/AudioIO.h"
#include "speech/runtime/platform/PlatformSupport.h"
#include "speech/runtime/audio/SampleSource.h"
#include "speech/runtime/sessions/TorchScriptSession.h"
#include "speech/speakers/HuloError.h"
#include "speech/speakers/Model.h"

#include <cmath>

namespace tovik {

namespace {

// Both the availability check and HuloBound use this value, so the check looks for the same
// variant that is later loaded.
hulo::ModelVariant defaultVariant = hulo::ModelVariant::fp16;

std::shared_ptr<const hulo::Model> makeModel(const StoredModel& stored, hulo::ModelVariant variant,
                                             ComputeUnits computeUnits) {
    return std::make_shared<const hulo::Model>(hulo::ModelAssets::load(stored, variant, computeUnits));
}

}  // namespace

bool Hulo::isAvailable(const std::optional<std::string>& directory, const std::optional<std::string>& cacheRoot) {
    return hulo::distribution(defaultVariant).isCached(directory, cacheRoot);
}

Hulo::Hulo(std::optional<std::string> directory, std::optional<std::string> cacheRoot, hulo::ModelVariant variant,
           ComputeUnits computeUnits)
    : model_(std::make_shared<LoadedLabeller>(
          hulo::distribution(variant), std::move(directory), std::move(cacheRoot),
          [variant, computeUnits](const StoredModel& stored, const ModelDistribution&) {
              return makeModel(stored, variant, computeUnits);
          })),
      variant_(variant) {}

Hulo::Hulo(std::string directory, hulo::ModelVariant variant, ComputeUnits computeUnits)
    : Hulo(std::optional<std::string>(std::move(directory)), std::nullopt, variant, computeUnits) {}

// Builds the model at once from assets already loaded, so a failure shows up here; the loader
// merely hands out the finished object.
Hulo::Hulo(const hulo::ModelAssets& assets, hulo::ModelVariant variant) : variant_(variant) {
    auto built = std::make_shared<const hulo::Model>(assets);
    model_ = std::make_shared<LoadedLabeller>([built] { return built; });
}

std::shared_ptr<const hulo::Model> Hulo::model() { return model_->value(); }

void Hulo::prepare(const std::function<void(ModelLoadProgress)>& progress) {
    if (progress) model_->value(progress);
    else model_->value();
}

double Hulo::sampleRate() { return static_cast<double>(model()->frontend().geometry().sampleRate); }

namespace {

// The labeller's graphs run on the calling thread, one at a time. Graph threads keep their own
// thread count, and one that never set it takes whatever another thread set last (one, after a
// recogniser's decode): a quarter of the cores, leaving the rest to the feature helpers and to
// whatever else the machine runs.
void prepareGraphThread() { setGraphThreads(std::max<int64_t>(1, processorCores() / 4)); }

}  // namespace

Diarization Hulo::diarize(std::span<const float> samples, double sampleRate) {
    if (samples.empty()) throw HuloError::invalidAudio("no samples");
    prepareGraphThread();
    return model()->run(samples, sampleRate);
}

// Streams the source when its rate fits the model, and otherwise falls back to the overload for
// samples in memory, which also receives the rate.
Diarization Hulo::diarize(SampleSource& source, double sampleRate) {
    if (source.length() < 1) throw HuloError::invalidAudio("no samples");
    const std::shared_ptr<const hulo::Model> labeller = model();
    const auto rate = static_cast<double>(labeller->frontend().geometry().sampleRate);
    // A difference of up to 1 Hz counts as equal, and a rate of zero or less is taken as the
    // model's own. For a model at 16000, a source at 16000.5 is streamed and one at 44100 is read
    // whole.
    if (sampleRate > 0 && std::fabs(sampleRate - rate) > 1) {
        std::vector<float> samples;
        // Reading has to begin at the first sample, even if the source was used before.
        source.rewind();
        source.read(samples, source.length());
        return diarize(samples, sampleRate);
    }
    prepareGraphThread();
    return labeller->run(source);
}

// Asks the model for its rate first and decodes straight to it, so the samples and the rate passed
// on agree.
Diarization Hulo::diarize(const std::filesystem::path& path) {
    const double rate = sampleRate();
    std::vector<float> samples = AudioIO::decodeMono(path, rate);
    if (samples.empty()) throw HuloError::invalidAudio(path.string() + " decoded to no audio");
    return diarize(std::move(samples), rate);
}

std::shared_ptr<Hulo> HuloBound::labeller() {
    // The lock covers the check and the creation together, so concurrent first calls end up with
    // the same object.
    std::lock_guard guard(lock_);
    if (!hulo_) hulo_ = std::make_shared<Hulo>(directory_, cacheRoot_, defaultVariant, ComputeUnits::cpuAndAccelerator);
    return hulo_;
}

bool HuloBound::isAvailable() { return Hulo::isAvailable(directory_, cacheRoot_); }

void HuloBound::prepare(const std::function<void(double)>& progress) {
    labeller()->prepare([&](ModelLoadProgress p) {
        // Downloading fills the first half of the bar and the other phases the second: a fraction
        // of 0.5 reports 0.25 while downloading and 0.75 afterwards.
        if (progress) progress(p.phase == ModelLoadPhase::downloading ? p.fraction / 2 : 0.5 + p.fraction / 2);
    });
}

// The request is a 32-bit sample count, the samples as 32-bit floats, then the rate as a 64-bit
// float. A rejected request and a failed run both give nullopt, without a reason.
std::optional<std::vector<uint8_t>> HuloBound::run(FFIReader input, FFIReader) {
    const uint32_t count = input.readUInt32();
    // Never more samples than the remaining bytes hold, whatever the count claims.
    if (count == 0 || count > input.remaining() / 4) return std::nullopt;
    std::vector<float> samples(count);
    for (auto& sample : samples) sample = input.readFloat32();
    const double rate = input.readFloat64();
    // Written as a negation so that a NaN rate is refused too.
    if (!(rate > 0)) return std::nullopt;
    try {
        return encodeDiarization(labeller()->diarize(std::move(samples), rate));
    } catch (const std::exception&) {
        // Errors from loading the model end here as well, because the labeller is used inside the
        // try block.
        return std::nullopt;
    }
}

// Writes the speaker count, the turn count, 20 bytes per turn and the duration; two turns make 8 +
// 40 + 8 = 56 bytes. A reader has to follow the same order, as the fields carry no tags.
std::vector<uint8_t> encodeDiarization(const Diarization& result) {
    FFIWriter writer;
    writer.writeUInt32(static_cast<uint32_t>(result.speakerCount));
    writer.writeUInt32(static_cast<uint32_t>(result.turns.size()));
    for (const auto& turn : result.turns) {
        writer.writeUInt32(static_cast<uint32_t>(turn.speaker));
        writer.writeFloat64(turn.start);
        writer.writeFloat64(turn.end);
    }
    writer.writeFloat64(result.duration);
    return writer.bytes();
}

const ModelBinding& huloBinding() {
    // Built on the first call, which C++ makes thread-safe for local statics, and kept until the
    // program ends, so callers may hold the reference.
    static const ModelBinding binding{
        huloModelID,
        [](const std::optional<std::string>& cacheRoot, const std::optional<std::string>& directory) {
            return std::make_shared<HuloBound>(cacheRoot, directory);
        },
    };
    return binding;
}

}  // namespace tovik
