// The speaker labeller as the rest of the system sees it: a lazily loaded labelling model that
// turns mono samples into speaker turns, its catalogue entry, and its C-callable binding.
#pragma once

#include "speech/models/ModelCatalog.h"
#include "speech/speakers/Diarization.h"
#include "speech/speakers/ModelAssets.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tovik {

class SampleSource;

namespace hulo {
class Model;
}

class Hulo {
public:
    // Whether the fp16 files are in the folder, or complete in the model cache.
    static bool isAvailable(const std::optional<std::string>& directory, const std::optional<std::string>& cacheRoot);

    // Reads nothing until the model is first needed.
    Hulo(std::optional<std::string> directory, std::optional<std::string> cacheRoot, hulo::ModelVariant variant,
         ComputeUnits computeUnits);
    Hulo(std::string directory, hulo::ModelVariant variant, ComputeUnits computeUnits);
    // Builds the model at once from loaded assets; its error is thrown and no labeller is made.
    Hulo(const hulo::ModelAssets& assets, hulo::ModelVariant variant);

    hulo::ModelVariant variant() const { return variant_; }

    // Waits until the model is loaded, starting the load if nobody has.
    void prepare(const std::function<void(ModelLoadProgress)>& progress = {});
    Diarization diarize(std::span<const float> samples, double sampleRate);
    // The same read from the source a few windows at a time (at the model's rate, within 1 Hz;
    // at another rate the samples are gathered and resampled whole).
    Diarization diarize(SampleSource& source, double sampleRate);
    // Decodes the file to mono at the model's rate first.
    Diarization diarize(const std::filesystem::path& path);

    // The model's sample rate, loading the model if needed.
    double sampleRate();

private:
    using LoadedLabeller = LoadedModel<std::shared_ptr<const hulo::Model>>;
    std::shared_ptr<const hulo::Model> model();

    std::shared_ptr<LoadedLabeller> model_;
    hulo::ModelVariant variant_;
};

inline constexpr const char* huloModelID = "hulo";
inline constexpr const char* huloModelVersion = "v0.3.4";

// The labeller bound to a folder and a cache for the C-callable interface. A request is a UInt32
// sample count, the samples as big-endian floats and the rate as a big-endian double; the reply is
// the speaker count, the turn count, each turn's speaker, start and end, then the duration.
class HuloBound final : public BoundModel {
public:
    HuloBound(std::optional<std::string> cacheRoot, std::optional<std::string> directory)
        : directory_(std::move(directory)), cacheRoot_(std::move(cacheRoot)) {}
    explicit HuloBound(std::shared_ptr<Hulo> hulo) : hulo_(std::move(hulo)) {}

    bool isAvailable() override;
    void prepare(const std::function<void(double)>& progress) override;
    std::optional<std::vector<uint8_t>> run(FFIReader input, FFIReader options) override;

    std::shared_ptr<Hulo> labeller();

private:
    std::optional<std::string> directory_;
    std::optional<std::string> cacheRoot_;
    std::shared_ptr<Hulo> hulo_;
    std::mutex lock_;
};

// Binds "hulo": cache root first, then the folder.
const ModelBinding& huloBinding();

// The reply bytes of one result.
std::vector<uint8_t> encodeDiarization(const Diarization& result);

}  // namespace tovik
