// What a recogniser model folder describes besides its graphs: the metadata ("meta.json"), the
// vocabulary ("vocab.json") and the prediction network's embedding table ("embedding.f16").
#pragma once

#include "speech/runtime/platform/PlatformSupport.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace tovik {

// A "meta.json" or "vocab.json" that is not the JSON this system reads: a missing key, a value of
// the wrong type, or text that is no JSON at all.
class MetadataDecodingError : public MessageError {
public:
    explicit MetadataDecodingError(std::string text) : text_(std::move(text)) {}
    const std::string& message() const override { return text_; }

private:
    std::string text_;
};

struct Configuration {
    int64_t sampleRate = 0;
    int64_t hopLength = 0;
    int64_t nSamples = 0;
    int64_t nRows = 0;
    int64_t nMels = 0;
    int64_t nFFT = 0;
    float preemph = 0;
    int64_t nPaddedSamples = 0;
    int64_t validFrames = 0;
    int64_t encFrames = 0;
    int64_t jointHidden = 0;
    int64_t predHidden = 0;
    int64_t predLayers = 0;
    int64_t vocabSize = 0;
    int64_t blankIdx = 0;
    std::vector<int64_t> durations;
    int64_t decodeWidth = 0;

    // Every key is required; keys not listed are ignored. Throws MetadataDecodingError.
    static Configuration decode(std::span<const uint8_t> json);

    // Throws SayoError invalidModel naming the first rule broken: geometry, vocabulary, decode
    // geometry, then sizes this system cannot hold.
    void validate() const;

    // Prediction-network state of one lane: pred_layers x pred_hidden.
    int64_t stateSize() const { return predLayers * predHidden; }
    // Scores per column of a decode step: every token, the blank included, then every duration.
    int64_t scoreRows() const { return vocabSize + 1 + static_cast<int64_t>(durations.size()); }
};

struct Assets {
    Configuration configuration;
    std::vector<std::string> vocabulary;  // index = token id
    std::vector<uint16_t> embedding;      // half floats, (vocab_size + 1) rows of pred_hidden

    // Throws MetadataDecodingError or SayoError invalidModel; checks in the model's fixed order.
    static Assets make(std::span<const uint8_t> meta, std::span<const uint8_t> vocab,
                       std::span<const uint8_t> embedding);
    // Reads "meta.json", "vocab.json" and "embedding.f16" of a model folder (a file that cannot be
    // read fails with std::system_error before any check) and makes the assets.
    static Assets read(const std::filesystem::path& directory);
};

}  // namespace tovik
