/*
 * Turns the text of hulo_meta.json and the loaded side files into a Model that is ready to run.
 * Decoding settles the JSON's shape and value types; checkedMeta then tests that the numbers agree
 * with one another and with the opened sessions, before any front end is built from them. The
 * constructor adds the second front end and the embedding only when the metadata has a voice
 * entry. Each stage relies on the checks of the one before, and a failure leaves as an exception,
 * so no half-built Model can be used.
 */
#include "speech/speakers/Model.h"

#include "speech/speakers/HuloError.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tovik::hulo {

namespace {

using Json = nlohmann::json;

// A null value counts as a missing key. The pointer reaches into the parsed document, so it is
// valid only while that document lives; it can be null only when `required` is false, which is why
// callers that pass true dereference it at once.
const Json* member(const Json& object, const char* key, bool required) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        if (required) throw MetaDecodingError(std::string("hulo_meta.json: no value for key \"") + key + "\"");
        return nullptr;
    }
    return &*found;
}

// Being noreturn lets integerValue end in this call without a return value.
[[noreturn]] void wrongType(const char* key, const char* expected) {
    throw MetaDecodingError(std::string("hulo_meta.json: expected ") + expected + " for \"" + key + "\"");
}

int64_t integerValue(const Json& value, const char* key) {
    if (value.is_number_integer()) {
        // The parser keeps non-negative integers as unsigned, so a value above INT64_MAX would
        // turn negative in the conversion below.
        if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) {
            wrongType(key, "a 64-bit integer");
        }
        return value.get<int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Whole numbers written as floats are accepted: 6000.0 gives 6000, while 6000.5 is
        // refused. The 9.2e18 limit lies just under 2^63, which keeps the cast within range.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) return static_cast<int64_t>(d);
    }
    wrongType(key, "an integer");
}

int64_t integer(const Json& object, const char* key) { return integerValue(*member(object, key, true), key); }

double number(const Json& object, const char* key) {
    const Json& value = *member(object, key, true);
    if (!value.is_number()) wrongType(key, "a number");
    return value.get<double>();
}

std::string text(const Json& object, const char* key) {
    const Json& value = *member(object, key, true);
    if (!value.is_string()) wrongType(key, "a string");
    return value.get<std::string>();
}

// Absent and null both give nullopt, but a value of another type still throws.
std::optional<std::string> optionalText(const Json& object, const char* key) {
    const Json* value = member(object, key, false);
    if (!value) return std::nullopt;
    if (!value->is_string()) wrongType(key, "a string");
    return value->get<std::string>();
}

const Json& objectMember(const Json& object, const char* key) {
    const Json& value = *member(object, key, true);
    if (!value.is_object()) wrongType(key, "an object");
    return value;
}

// An empty array is accepted here; checkedMeta and the Model constructor compare the list lengths
// with what they need.
std::vector<std::string> strings(const Json& object, const char* key) {
    const Json& value = *member(object, key, true);
    if (!value.is_array()) wrongType(key, "an array of strings");
    std::vector<std::string> result;
    for (const auto& entry : value) {
        if (!entry.is_string()) wrongType(key, "an array of strings");
        result.push_back(entry.get<std::string>());
    }
    return result;
}

// The values fill Graph by position, so their order must follow its fields. Braces also evaluate
// left to right, so the first bad key in this order is the one reported.
Meta::Graph graph(const Json& object) {
    return {text(object, "compiled"), optionalText(object, "signature"), strings(object, "inputs"),
            strings(object, "outputs")};
}

Meta::FrontendInfo frontendInfo(const Json& object) {
    return {integer(object, "frame_samples"), integer(object, "shift_samples"), integer(object, "n_fft"),
            integer(object, "n_mels"), static_cast<float>(number(object, "preemphasis")),
            static_cast<float>(number(object, "scale")), static_cast<float>(number(object, "log_floor"))};
}

// The shortest text that reads back as the same double, always with a fractional part.
std::string secondsText(double seconds) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    std::string out(buffer, result.ptr);
    // A plain 60 becomes "60.0". Text with a point or an exponent stays as it is, and so do "inf"
    // and "nan", which the "n" in the set catches.
    if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
    return out;
}

// Both front ends are built through here with the one sample rate of the metadata, so they expect
// the same audio.
Frontend::Geometry geometry(int64_t sampleRate, const Meta::FrontendInfo& f) {
    return {sampleRate, f.frameSamples, f.shiftSamples, f.nFFT, f.nMels, f.preemphasis, f.scale, f.logFloor};
}

// The lookup uses the signature if the graph has one, else the name taken from its path, so the
// sessions must be keyed by that same rule.
void requireSession(const Sessions& sessions, const Meta::Graph& graph) {
    if (!sessions.contains(graph.sessionName())) throw HuloError::invalidModel("no session for " + graph.compiled);
}

// The checks that come before anything is built from the metadata.
Meta checkedMeta(const ModelAssets& assets) {
    Meta meta = Meta::decode(assets.metaJSON);
    // The identity comes first, so a sidecar of another model that still decodes is reported as
    // such and not as a damaged window.
    if (meta.model.id != "hulo") throw HuloError::invalidModel("the sidecar describes " + meta.model.id);
    if (meta.schema != 2 || meta.model.architecture != "eend_m2f") {
        throw HuloError::invalidModel("the sidecar is schema " + std::to_string(meta.schema) + " for " +
                                      meta.model.architecture);
    }
    if (meta.windows.empty()) throw HuloError::invalidModel("the sidecar traces no window");
    for (const auto& window : meta.windows) {
        const std::string seconds = secondsText(window.seconds);
        int64_t steps = 0;
        // The product must match exactly: low 5 with downsample 8 needs 40 frames. An overflow is
        // refused by itself, because the wrapped result could happen to equal the frame count.
        if (__builtin_mul_overflow(window.low, meta.frames.downsample, &steps) || steps != window.frames) {
            throw HuloError::invalidModel("the " + seconds + " s window is not a whole number of " +
                                          std::to_string(meta.frames.downsample) + "-frame steps");
        }
        int64_t covered = 0;
        bool positiveChunks = true;
        for (int64_t chunk : window.chunks) {
            // A chunk below 1 is never added, and an overflowing sum clears the flag too, so
            // `covered` is trusted only when each step was good.
            if (chunk < 1 || __builtin_add_overflow(covered, chunk, &covered)) positiveChunks = false;
        }
        // The queries graph needs one input more than there are chunks. Chunks of 24 and 16 cover
        // a 40-frame window and need exactly 3 inputs, and by the later check at least 4 outputs.
        if (!positiveChunks || covered != window.frames ||
            window.queries.inputs.size() != window.chunks.size() + 1) {
            throw HuloError::invalidModel("the " + seconds + " s window's chunks do not cover it");
        }
        requireSession(assets.sessions, window.encoder);
        requireSession(assets.sessions, window.queries);
        // An empty chunk list sums to 0 and so matches a window of 0 frames in the checks above;
        // this is where such a window is stopped.
        if (window.frames < 1) throw HuloError::invalidModel("the " + seconds + " s window has no frames");
        if (window.encoder.inputs.empty() || window.encoder.outputs.size() < 2) {
            throw HuloError::invalidModel("the " + seconds + " s window's encoder lists too few inputs or outputs");
        }
        if (window.queries.outputs.size() < window.chunks.size() + 2) {
            throw HuloError::invalidModel("the " + seconds + " s window's queries graph lists too few outputs");
        }
    }
    // Sizes the run builds its buffers and tensors from; a damaged file must not make it divide by
    // zero, loop without progress or index past a list.
    if (meta.model.dim < 1 || meta.model.queries < 1) {
        throw HuloError::invalidModel("the sidecar's model needs a positive width and query count");
    }
    if (meta.sampleRate < 1) {
        throw HuloError::invalidModel("the sample rate of " + std::to_string(meta.sampleRate) + " Hz is not positive");
    }
    // The step is written as !(step > 0) so that zero and negative values both fail; the
    // constructor later divides by it.
    if (!std::isfinite(meta.frames.stepS) || !(meta.frames.stepS > 0) || !std::isfinite(meta.frames.firstCentreS)) {
        throw HuloError::invalidModel("the frame clock is not a positive step");
    }
    return meta;
}

}  // namespace

// Reads the required sections in a fixed order and stops at the first fault. Only presence, type
// and the rule's name are judged here; whether sizes make sense is left to checkedMeta and the
// Model constructor.
Meta Meta::decode(const std::string& json) {
    Json root;
    try {
        root = Json::parse(json);
    } catch (const Json::exception& error) {
        // Parser exceptions are converted so that callers see bad JSON and bad keys as the same
        // error type.
        throw MetaDecodingError(std::string("hulo_meta.json is not valid JSON: ") + error.what());
    }
    if (!root.is_object()) throw MetaDecodingError("hulo_meta.json: expected a JSON object");
    Meta meta;
    meta.schema = integer(root, "schema");
    const Json& model = objectMember(root, "model");
    meta.model = {text(model, "id"), text(model, "architecture"), integer(model, "dim"), integer(model, "queries")};
    meta.sampleRate = integer(objectMember(root, "audio"), "sample_rate");
    meta.frontend = frontendInfo(objectMember(root, "frontend"));
    const Json& frames = objectMember(root, "frames");
    meta.frames = {number(frames, "step_s"), number(frames, "first_centre_s"), integer(frames, "downsample")};
    const Json& windows = *member(root, "windows", true);
    if (!windows.is_array()) wrongType("windows", "an array");
    for (const auto& entry : windows) {
        if (!entry.is_object()) wrongType("windows", "an array of objects");
        WindowInfo window;
        window.seconds = number(entry, "seconds");
        window.frames = integer(entry, "frames");
        window.low = integer(entry, "low");
        const Json& chunks = *member(entry, "chunks", true);
        if (!chunks.is_array()) wrongType("chunks", "an array of integers");
        for (const auto& chunk : chunks) window.chunks.push_back(integerValue(chunk, "chunks"));
        window.encoder = graph(objectMember(entry, "encoder"));
        window.queries = graph(objectMember(entry, "queries"));
        meta.windows.push_back(std::move(window));
    }
    // The voice section may be left out or null, but once it is there each key read from it is
    // required, apart from the graph's signature.
    if (const Json* voice = member(root, "voice", false)) {
        if (!voice->is_object()) wrongType("voice", "an object");
        VoiceInfo info;
        info.graph = graph(*voice);
        info.melFrames = integer(*voice, "mel_frames");
        info.marginMelFrames = integer(*voice, "margin_mel_frames");
        info.melFramesPerColumn = integer(*voice, "mel_frames_per_column");
        info.columnsDim = integer(*voice, "columns_dim");
        info.frontend = frontendInfo(objectMember(*voice, "frontend"));
        const Json& embedding = objectMember(*voice, "embedding");
        info.embedding = {text(embedding, "weights"), integer(embedding, "dim")};
        meta.voice = std::move(info);
    }
    if (const Json* join = member(root, "join", false)) {
        if (!join->is_object()) wrongType("join", "an object");
        meta.join = JoinInfo{static_cast<float>(number(*join, "cosine")), number(*join, "min_solo_s"),
                             optionalText(*join, "voiceless")};
    }
    const Json& decision = objectMember(root, "decision");
    const std::string rule = text(decision, "rule");
    if (rule != "product" && rule != "mask") {
        throw MetaDecodingError("hulo_meta.json: \"" + rule + "\" is not a decision rule");
    }
    meta.decision = {static_cast<float>(number(decision, "presence_threshold")),
                     static_cast<float>(number(decision, "mask_threshold")),
                     rule == "product" ? Rule::product : Rule::mask, integer(decision, "pool")};
    return meta;
}

// The initialisers read meta_, so it must stay the first member declared: members are built in
// declaration order, and checkedMeta has to finish before the rest use its values.
Model::Model(const ModelAssets& assets)
    : meta_(checkedMeta(assets)),
      frontend_(geometry(meta_.sampleRate, meta_.frontend), assets.melBanks),
      decision_{meta_.decision.presenceThreshold, meta_.decision.maskThreshold, meta_.decision.rule,
                meta_.decision.pool},
      clock_{meta_.frames.stepS, meta_.frames.firstCentreS},
      windows_(meta_.windows) {
    // Puts the shortest window first, so 3000 and 600 frames become 600 and 3000; equal lengths
    // keep the file's order. meta_.windows is left unsorted.
    std::stable_sort(windows_.begin(), windows_.end(),
                     [](const Meta::WindowInfo& a, const Meta::WindowInfo& b) { return a.frames < b.frames; });
    if (meta_.voice) {
        const Meta::VoiceInfo& voice = *meta_.voice;
        // A join without a voice graph is accepted; only the reverse is an error.
        if (!meta_.join) throw HuloError::invalidModel("a voice graph without a join");
        // The column size is tested first because the remainders after it would otherwise divide
        // by zero. With 5 frames per column, a window of 100 and a margin of 10 are 20 and 2 whole
        // columns.
        if (voice.melFramesPerColumn < 1 || voice.melFrames % voice.melFramesPerColumn != 0 ||
            voice.marginMelFrames % voice.melFramesPerColumn != 0) {
            throw HuloError::invalidModel("the voice window is not whole columns");
        }
        requireSession(assets.sessions, voice.graph);
        if (voice.graph.inputs.empty() || voice.graph.outputs.empty()) {
            throw HuloError::invalidModel("the voice graph lists too few inputs or outputs");
        }
        // Consecutive voice windows advance by the window less both margins.
        if (voice.marginMelFrames < 0 || voice.melFrames <= 2 * voice.marginMelFrames) {
            throw HuloError::invalidModel("the voice window is not longer than its two margins");
        }
        // The quotient is the solo time counted in frame steps, 2 s at 0.1 s being about 20; the
        // limit keeps a huge value from exceeding a 64-bit count.
        if (!std::isfinite(meta_.join->minSoloS) || meta_.join->minSoloS / meta_.frames.stepS > 1e15) {
            throw HuloError::invalidModel("the join's solo time is not a usable number");
        }
        voiceFrontend_.emplace(geometry(meta_.sampleRate, voice.frontend), assets.voiceBanks);
        embedding_.emplace(assets.embedding);
        // The weights must have the shape the metadata promises. The message doubles the column
        // figure to show the full matrix width, so 4 columns and 3 outputs print as 3 x 8.
        if (embedding_->columns() != voice.columnsDim || embedding_->out() != voice.embedding.dim) {
            throw HuloError::invalidModel("the embedding sidecar is " + std::to_string(embedding_->out()) + " x " +
                                          std::to_string(2 * embedding_->columns()) + ", the sidecar says " +
                                          std::to_string(voice.embedding.dim) + " x " +
                                          std::to_string(2 * voice.columnsDim));
        }
    }
    // Copies the map but shares the sessions, so the graphs are not opened again.
    sessions_ = assets.sessions;
}

}  // namespace tovik::hulo
