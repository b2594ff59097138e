// The loaded labelling model: its checked metadata, front ends, decision settings, frame clock,
// windows and sessions, built once and then only read, and the run that labels one recording.
#pragma once

#include "speech/speakers/Diarization.h"
#include "speech/speakers/Embedding.h"
#include "speech/speakers/Frontend.h"
#include "speech/speakers/ModelAssets.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tovik {
class SampleSource;
}

namespace tovik::hulo {

// A "hulo_meta.json" that is not the JSON this system reads.
class MetaDecodingError : public MessageError {
public:
    explicit MetaDecodingError(std::string text) : text_(std::move(text)) {}
    const std::string& message() const override { return text_; }

private:
    std::string text_;
};

struct Meta {
    struct ModelInfo {
        std::string id;
        std::string architecture;
        int64_t dim = 0;
        int64_t queries = 0;
    };
    struct FrontendInfo {
        int64_t frameSamples = 0;
        int64_t shiftSamples = 0;
        int64_t nFFT = 0;
        int64_t nMels = 0;
        float preemphasis = 0;
        float scale = 0;
        float logFloor = 0;
    };
    struct Frames {
        double stepS = 0;
        double firstCentreS = 0;
        int64_t downsample = 0;
    };
    struct Graph {
        std::string compiled;
        std::optional<std::string> signature;
        std::vector<std::string> inputs;
        std::vector<std::string> outputs;
        std::string sessionName() const { return hulo::sessionName(compiled, signature); }
    };
    struct WindowInfo {
        double seconds = 0;
        int64_t frames = 0;
        int64_t low = 0;
        std::vector<int64_t> chunks;
        Graph encoder;
        Graph queries;
    };
    struct EmbeddingInfo {
        std::string weights;
        int64_t dim = 0;
    };
    struct VoiceInfo {
        Graph graph;
        int64_t melFrames = 0;
        int64_t marginMelFrames = 0;
        int64_t melFramesPerColumn = 0;
        int64_t columnsDim = 0;
        FrontendInfo frontend;
        EmbeddingInfo embedding;
    };
    struct JoinInfo {
        float cosine = 0;
        double minSoloS = 0;
        std::optional<std::string> voiceless;
    };
    enum class Rule { product, mask };
    struct DecisionInfo {
        float presenceThreshold = 0;
        float maskThreshold = 0;
        Rule rule = Rule::product;
        int64_t pool = 0;
    };

    int64_t schema = 0;
    ModelInfo model;
    int64_t sampleRate = 0;
    FrontendInfo frontend;
    Frames frames;
    std::vector<WindowInfo> windows;
    std::optional<VoiceInfo> voice;
    std::optional<JoinInfo> join;
    DecisionInfo decision;

    // Throws MetaDecodingError for text that is not JSON, a missing or null required key, or a
    // value of another type; keys not listed are ignored.
    static Meta decode(const std::string& json);
};

struct Decision {
    using Rule = Meta::Rule;
    float presenceThreshold = 0;
    float maskThreshold = 0;
    Rule rule = Rule::product;
    int64_t pool = 0;
    bool operator==(const Decision&) const = default;

    struct Stretch {
        int64_t query = 0;
        int64_t first = 0;
        int64_t end = 0;
        bool operator==(const Stretch&) const = default;
    };
    // `presence`: one probability per query; `mask`: query-major, at least queries x frames values.
    std::vector<Stretch> stretches(std::span<const float> presence, std::span<const float> mask, int64_t frames) const;
};

struct FrameClock {
    double step = 0;
    double firstCentre = 0;
};

std::vector<float> sigmoid(std::span<const float> values);
// Sorted by label then start; a turn that starts within 1e-6 s of the previous one's end of the
// same label extends it.
std::vector<LabelledTurn> mergeTouchingTurns(std::vector<LabelledTurn> turns);
Diarization diarizationOfStretches(const std::vector<Decision::Stretch>& stretches, const FrameClock& clock,
                                   double duration);

class Model {
public:
    struct Lane {
        int64_t piece = 0;
        int64_t query = 0;
        std::vector<LabelledTurn> turns;
        std::vector<float> solo;
        int64_t offset = 0;
    };

    // Decodes and checks the metadata against the sessions and side files; throws the decoder's
    // error, HuloError invalidModel, or the bank and embedding readers' errors.
    explicit Model(const ModelAssets& assets);

    const Meta& meta() const { return meta_; }
    const Frontend& frontend() const { return frontend_; }
    const std::optional<Frontend>& voiceFrontend() const { return voiceFrontend_; }
    const std::optional<Embedding>& embedding() const { return embedding_; }
    const Decision& decision() const { return decision_; }
    const FrameClock& clock() const { return clock_; }
    const std::vector<Meta::WindowInfo>& windows() const { return windows_; }
    const Sessions& sessions() const { return sessions_; }

    // Labels mono samples; a positive rate more than 1 Hz from the model's is resampled first.
    Diarization run(std::span<const float> samples, double sampleRate) const;
    // Labels mono samples at the model's rate, read from the source in three passes (the
    // recording's means, the pieces, the voice windows), each holding a few windows at a time.
    Diarization run(SampleSource& source) const;

    // Steps of the run, open to tests.
    struct PieceOutput {
        std::vector<float> presence;    // Q logits
        std::vector<float> mask;        // Q x L logits, query-major
        std::vector<float> embeddings;  // Q x dim
    };
    const Meta::WindowInfo& windowFor(int64_t frames) const;
    std::vector<float> pieceFeatures(std::span<const float> samples, int64_t first, int64_t end,
                                     std::span<const float> mean) const;
    PieceOutput inferPiece(const std::vector<float>& features, int64_t first, int64_t end) const;
    std::vector<Lane> lanes(int64_t piece, int64_t first, int64_t end, const PieceOutput& output) const;
    // One speaker label per lane, joining lanes of different pieces by voice.
    std::vector<int64_t> voiceLabels(const std::vector<Lane>& lanes, SampleSource& source, int64_t frames,
                                     std::span<const float> mean) const;
    std::vector<std::vector<float>> voiceColumns(const std::vector<float>& features) const;
    // The voice windows a recording of `usableFrames` voice frames in `columns` columns needs.
    std::vector<VoiceWindow> voicePlan(int64_t usableFrames, int64_t columns) const;

private:
    Meta meta_;
    Frontend frontend_;
    Decision decision_;
    FrameClock clock_;
    Sessions sessions_;
    std::vector<Meta::WindowInfo> windows_;
    std::optional<Frontend> voiceFrontend_;
    std::optional<Embedding> embedding_;
};

// Graph outputs as float values of the expected counts, else HuloError predictionFailed
// "<graph> returned N values, expected M" for the first that is not.
std::vector<float> checkedFloats(const Tensor& tensor, int64_t expected, const std::string& graph);
std::vector<std::vector<float>> checkedOutputs(const std::vector<Tensor>& tensors, const std::vector<int64_t>& expected,
                                               const std::string& graph);

}  // namespace tovik::hulo
