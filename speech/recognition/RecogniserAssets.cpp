/*
 * Turns a model folder's metadata, vocabulary and embedding table into checked Assets.
 * Assets::read loads the files and Assets::make builds the result from their bytes, so bytes from
 * elsewhere pass the same checks. In both, Configuration::decode settles only that keys exist and
 * have the right type, and validate must follow before any size is computed from the numbers.
 * Malformed JSON or a wrong type raises MetadataDecodingError, while well-formed values that
 * cannot be used raise SayoError invalidModel.
 */
#include "speech/recognition/RecogniserAssets.h"

#include "speech/recognition/SayoError.h"
#include "speech/runtime/platform/FileOps.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tovik {

namespace {

using nlohmann::json;

// The reference points into `object`, which must outlive it. A key whose value is null counts as
// present and is refused later by the caller's type check.
const json& requiredValue(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end()) throw MetadataDecodingError(std::string("no value for key \"") + key + "\"");
    return *found;
}

// Only numbers written as integers pass: 16000 is accepted, 16000.0 is not. The parser keeps
// non-negative integers as unsigned 64-bit, so a value such as 2^63 has to be refused here;
// get<int64_t> would convert it to a negative number without an error.
int64_t integerValue(const json& value, const char* key) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max())) {
            throw MetadataDecodingError(std::string("the number for \"") + key + "\" does not fit a 64-bit integer");
        }
        return value.get<int64_t>();
    }
    throw MetadataDecodingError(std::string("expected an integer for \"") + key + "\"");
}

int64_t requiredInteger(const json& object, const char* key) { return integerValue(requiredValue(object, key), key); }

json parseJSON(std::span<const uint8_t> bytes) {
    try {
        return json::parse(bytes.begin(), bytes.end());
    } catch (const json::parse_error& error) {
        throw MetadataDecodingError(std::string("the data is not valid JSON: ") + error.what());
    }
}

// True when the product of the factors is at most `limit`; a negative factor or a 64-bit overflow
// gives false instead of a wrapped product that might look small enough.
bool multiplies(std::initializer_list<int64_t> factors, int64_t limit) {
    int64_t product = 1;
    for (int64_t factor : factors) {
        if (factor < 0 || __builtin_mul_overflow(product, factor, &product)) return false;
    }
    return product <= limit;
}

// Metadata and vocabulary are text of a few hundred kilobytes at most.
constexpr size_t textFileLimit = 64 * 1024 * 1024;

// A model file must be a regular file: a named pipe would block the reader and a link to a
// device could be read without end.
std::vector<uint8_t> readModelFile(const std::filesystem::path& path, size_t limit) {
    const std::string bytes = readRegularFile(path, limit);
    // The bytes become unsigned here because make joins them in pairs: a signed byte of 0x80 or
    // more would be sign-extended and spill ones into the other half of the value.
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

// Largest element count of any one tensor the engine keeps: 2^28 half floats (512 MiB). A model
// beyond it is a broken or hostile folder, not one this system can run.
constexpr int64_t maxTensorElements = int64_t(1) << 28;
constexpr int64_t lowestModelRate = 4'000;
constexpr int64_t highestModelRate = 192'000;

// Ranges are not checked here, so negative sizes and an empty durations array come through;
// callers run validate before using the result. Keys that are not asked for are ignored.
Configuration Configuration::decode(std::span<const uint8_t> bytes) {
    const json object = parseJSON(bytes);
    if (!object.is_object()) throw MetadataDecodingError("expected a JSON object for the model metadata");
    Configuration c;
    c.sampleRate = requiredInteger(object, "sample_rate");
    c.hopLength = requiredInteger(object, "hop_length");
    c.nSamples = requiredInteger(object, "n_samples");
    c.nRows = requiredInteger(object, "n_rows");
    c.nMels = requiredInteger(object, "n_mels");
    c.nFFT = requiredInteger(object, "n_fft");
    const json& preemph = requiredValue(object, "preemph");
    if (!preemph.is_number()) throw MetadataDecodingError("expected a number for \"preemph\"");
    c.preemph = preemph.get<float>();
    c.nPaddedSamples = requiredInteger(object, "n_padded_samples");
    c.validFrames = requiredInteger(object, "valid_frames");
    c.encFrames = requiredInteger(object, "enc_frames");
    c.jointHidden = requiredInteger(object, "joint_hidden");
    c.predHidden = requiredInteger(object, "pred_hidden");
    c.predLayers = requiredInteger(object, "pred_layers");
    c.vocabSize = requiredInteger(object, "vocab_size");
    c.blankIdx = requiredInteger(object, "blank_idx");
    const json& durations = requiredValue(object, "durations");
    if (!durations.is_array()) throw MetadataDecodingError("expected an array of integers for \"durations\"");
    for (const json& value : durations) c.durations.push_back(integerValue(value, "durations"));
    c.decodeWidth = requiredInteger(object, "decode_width");
    return c;
}

void Configuration::validate() const {
    // A window needs at least one mel frame: every encode marks the first one valid.
    for (int64_t value : {sampleRate, hopLength, nSamples, nRows, nMels, nFFT, encFrames, jointHidden, predHidden,
                          predLayers, validFrames}) {
        if (value < 1) throw SayoError::invalidModel("model metadata has invalid geometry");
    }
    // Speech models run at telephone to studio rates; far beyond, every buffer sized by the rate
    // (seconds of audio, resampling) would be absurd.
    if (sampleRate < lowestModelRate || sampleRate > highestModelRate) {
        throw SayoError::invalidModel("model metadata has an unusable sample rate (" + std::to_string(sampleRate) +
                                      " Hz; " + std::to_string(lowestModelRate) + " to " +
                                      std::to_string(highestModelRate) + " Hz)");
    }
    // A negative duration would move a lane backwards through its window after a token.
    bool durationsUsable = !durations.empty();
    for (int64_t duration : durations) durationsUsable = durationsUsable && duration >= 0;
    // blankIdx may equal vocabSize, because the tables hold vocabSize + 1 tokens: with a
    // vocabulary of 1024, indices 0 to 1024 are valid and 1025 is refused.
    if (vocabSize < 1 || blankIdx < 0 || blankIdx > vocabSize || !durationsUsable) {
        throw SayoError::invalidModel("model metadata has an invalid vocabulary");
    }
    if (decodeWidth < 1 || nPaddedSamples < nSamples) {
        throw SayoError::invalidModel("model metadata has invalid decode geometry");
    }
    // Bounding both counts first keeps the additions below from overflowing, and when it fails the
    // && chain stops before the placeholder zeros are used. With 1024 pieces and 5 durations,
    // tokens is 1025 and rows is 1030. The products then bound each tensor on its own; checkTotal
    // in PipelineBuffers bounds their sum.
    const bool countable = vocabSize < maxTensorElements && static_cast<int64_t>(durations.size()) < maxTensorElements;
    const int64_t tokens = countable ? vocabSize + 1 : 0;
    const int64_t rows = countable ? tokens + static_cast<int64_t>(durations.size()) : 0;
    const bool fits = countable && multiplies({hopLength, nRows}, maxTensorElements) &&
                      multiplies({nMels, validFrames}, maxTensorElements) &&
                      multiplies({jointHidden, encFrames}, maxTensorElements) &&
                      multiplies({tokens, predHidden}, maxTensorElements) &&
                      multiplies({predLayers, predHidden}, maxTensorElements) &&
                      multiplies({jointHidden, decodeWidth}, maxTensorElements) &&
                      multiplies({rows, decodeWidth}, maxTensorElements) && nSamples < maxTensorElements &&
                      nPaddedSamples < maxTensorElements && nFFT < maxTensorElements;
    if (!fits) throw SayoError::invalidModel("model metadata has sizes this system cannot hold");
}

Assets Assets::make(std::span<const uint8_t> meta, std::span<const uint8_t> vocab, std::span<const uint8_t> embedding) {
    Assets assets;
    assets.configuration = Configuration::decode(meta);
    const Configuration& c = assets.configuration;
    c.validate();

    const json pieces = parseJSON(vocab);
    if (!pieces.is_array()) throw MetadataDecodingError("expected an array of strings for the vocabulary");
    assets.vocabulary.reserve(pieces.size());
    for (const json& piece : pieces) {
        if (!piece.is_string()) throw MetadataDecodingError("expected a string for each vocabulary entry");
        assets.vocabulary.push_back(piece.get<std::string>());
    }
    // A longer vocabulary is accepted and its extra entries are kept; a shorter one would leave
    // token indices below vocabSize without text.
    if (static_cast<int64_t>(assets.vocabulary.size()) < c.vocabSize) {
        throw SayoError::invalidModel("vocabulary is smaller than the model's vocab size");
    }

    // Two bytes per half float, one row of predHidden values per token including the extra one.
    // validate has held the element count to 2^28, so doubling it cannot overflow.
    const int64_t expected = 2 * (c.vocabSize + 1) * c.predHidden;
    if (static_cast<int64_t>(embedding.size()) != expected) {
        throw SayoError::invalidModel("embedding.f16 has " + std::to_string(embedding.size()) + " bytes, expected " +
                                      std::to_string(expected));
    }
    assets.embedding.resize(static_cast<size_t>(expected / 2));
    for (size_t i = 0; i < assets.embedding.size(); ++i) {
        // The file stores the low byte first, and joining the bytes by hand gives the same value
        // on any host byte order: 0x00, 0x3C becomes 0x3C00, which is 1.0 as a half float.
        assets.embedding[i] = static_cast<uint16_t>(embedding[2 * i] | (embedding[2 * i + 1] << 8));
    }
    return assets;
}

Assets Assets::read(const std::filesystem::path& directory) {
    const auto meta = readModelFile(directory / "meta.json", textFileLimit);
    const auto vocab = readModelFile(directory / "vocab.json", textFileLimit);
    // The metadata tells the embedding's size; a larger file is refused before it is read.
    Configuration c = Configuration::decode(meta);
    // Must come before the multiplication below: a negative or huge size would otherwise overflow
    // or turn into an enormous read limit in the cast to size_t. make decodes and validates the
    // metadata again for its own copy.
    c.validate();
    const int64_t expected = 2 * (c.vocabSize + 1) * c.predHidden;
    std::vector<uint8_t> embedding;
    try {
        embedding = readModelFile(directory / "embedding.f16", static_cast<size_t>(expected));
    } catch (const std::system_error& error) {
        // Only the too-large error is reworded as a model fault; others, such as a missing file,
        // go on unchanged. A file that is too short is read normally and refused by the exact size
        // check in make.
        if (error.code().value() != EFBIG) throw;
        throw SayoError::invalidModel("embedding.f16 is larger than the " + std::to_string(expected) +
                                      " bytes the model's metadata gives");
    }
    return make(meta, vocab, embedding);
}

}  // namespace tovik
