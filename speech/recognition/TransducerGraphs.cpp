#include "speech/recognition/TransducerGraphs.h"

#include "speech/recognition/FrameWindow.h"
#include "speech/recognition/SayoError.h"
#include "speech/runtime/TorchScriptSession.h"
#include "speech/runtime/HalfFloat.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace tovik {

namespace {

constexpr uint16_t maskedKeyBias = 0xF8E2;  // -40000.0 as a half float
constexpr int64_t narrowLaneTable[] = {1, 2, 4, 8};

std::unique_ptr<TorchScriptSession> loadCompiledModel(const std::string& name, const std::filesystem::path& directory,
                                                 const std::optional<std::string>& functionName = std::nullopt) {
    const std::filesystem::path path = directory / name;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        throw SayoError::invalidModel("missing " + name + " in " + directory.string());
    }
    return std::make_unique<TorchScriptSession>(path.string(), functionName);
}

Tensor tensorOf(const HalfBuffer& buffer) {
    std::vector<float> values(static_cast<size_t>(buffer.count()));
    const uint16_t* halves = buffer.data();
    for (size_t i = 0; i < values.size(); ++i) values[i] = halfToFloat(halves[i]);
    return Tensor::float32(values, buffer.shape());
}

// A graph output goes into its buffer only when it has exactly the buffer's shape: the graph
// file, not the metadata, decides what it returns.
void store(const Tensor& output, HalfBuffer& buffer, const char* graph, const std::string& name) {
    auto values = output.floats();
    if (output.shape() != buffer.shape() || !values || static_cast<int64_t>(values->size()) != buffer.count()) {
        throw SayoError::invalidModel(std::string(graph) + " returned " + name + " of shape " +
                                      shapeText(output.shape()) + ", expected " + shapeText(buffer.shape()));
    }
    uint16_t* halves = buffer.data();
    for (size_t i = 0; i < values->size(); ++i) halves[i] = floatToHalf((*values)[i]);
}

void checkDeclared(const std::map<std::string, std::vector<int64_t>>& declared, const std::string& name,
                   const HalfBuffer& buffer) {
    auto found = declared.find(name);
    if (found != declared.end() && found->second != buffer.shape()) {
        throw SayoError::invalidModel("decode step declares " + name + " as " + shapeText(found->second) +
                                      ", the model metadata gives " + shapeText(buffer.shape()));
    }
}

}  // namespace

struct TransducerGraphs::Narrow {
    int64_t lanes;
    std::unique_ptr<TorchScriptSession> model;
    HalfBuffer embed, hIn, cIn, encStep, logits, hOut, cOut;
};

int64_t TransducerGraphs::decodeLanes(const std::filesystem::path& directory) {
    const TorchScriptSession decoder((directory / "decoder.mlmodelc").string());
    const auto& declared = decoder.declaredInputShapes();
    auto embed = declared.find("embed");
    if (embed == declared.end() || embed->second.empty() || embed->second[0] < 1) {
        throw SayoError::invalidModel("decode step is missing its embed input");
    }
    return embed->second[0];
}

TransducerGraphs::TransducerGraphs(const std::filesystem::path& directory, std::shared_ptr<PipelineBuffers> buffers, const Configuration& configuration)
    : configuration_(configuration), buffers_(std::move(buffers)) {
    mel_ = loadCompiledModel("mel.mlmodelc", directory);
    encoder_ = loadCompiledModel("encoder.mlmodelc", directory);
    decodeStep_ = loadCompiledModel("decoder.mlmodelc", directory);

    const auto& declared = decodeStep_->declaredInputShapes();
    auto embed = declared.find("embed");
    if (embed == declared.end() || embed->second.empty()) {
        throw SayoError::invalidModel("decode step is missing its embed input");
    }
    if (embed->second[0] < 1) throw SayoError::invalidModel("decode step declares no lanes");
    lanes_ = embed->second[0];
    PipelineBuffers& b = *buffers_;
    checkDeclared(declared, "embed", b.embed);
    checkDeclared(declared, "h_in", b.hIn);
    checkDeclared(declared, "c_in", b.cIn);
    checkDeclared(declared, "enc_step", b.encStep);

    for (int64_t k : narrowLaneTable) {
        if (k >= lanes_) continue;
        std::unique_ptr<TorchScriptSession> model;
        try {
            model = std::make_unique<TorchScriptSession>((directory / "decoder.mlmodelc").string(),
                                                    "decoder_" + std::to_string(k));
        } catch (const std::exception&) {
            continue;  // this model has no usable function of k lanes
        }
        narrow_.push_back(Narrow{k, std::move(model), b.embed.narrowed(k), b.hIn.narrowed(k), b.cIn.narrowed(k),
                                 b.encStep.narrowed(k), b.logitsOut.narrowed(k), b.hOut.narrowed(k),
                                 b.cOut.narrowed(k)});
    }
}

TransducerGraphs::~TransducerGraphs() = default;

bool TransducerGraphs::quantisedEncoder() const { return encoder_->holdsQuantisedLayers(); }

std::vector<int64_t> TransducerGraphs::narrowLanes() const {
    std::vector<int64_t> lanes;
    for (const Narrow& narrow : narrow_) lanes.push_back(narrow.lanes);
    return lanes;
}

int64_t TransducerGraphs::stepLanes(int64_t activeCount) const {
    for (const Narrow& narrow : narrow_) {
        if (narrow.lanes >= activeCount) return narrow.lanes;
    }
    return lanes_;
}

void TransducerGraphs::encode(std::span<const std::span<const float>> windows, int64_t slot,
                          std::span<uint16_t> destination) {
    if (slot < 0 || slot >= static_cast<int64_t>(buffers_->slots.size())) {
        throw std::out_of_range("no encode slot " + std::to_string(slot));
    }
    PipelineBuffers::Frontend& s = buffers_->slots[static_cast<size_t>(slot)];
    const Configuration& c = configuration_;
    const int64_t block = c.encFrames * c.jointHidden;
    const int64_t count = static_cast<int64_t>(windows.size());
    if (count > s.rows.shape()[0] || static_cast<int64_t>(destination.size()) / block < count) {
        throw std::invalid_argument("encode got more windows than its slot or destination holds");
    }
    for (int64_t j = 0; j < count; ++j) {
        const std::span<const float> window = windows[static_cast<size_t>(j)];
        const auto samples = static_cast<int64_t>(window.size());
        frameWindow(window, c, s.rows.row(j));
        auto mask = s.melMask.row(j);
        const int64_t melFrames = maskedMelFrames(samples, c);
        std::fill(mask.begin(), mask.end(), uint16_t(0));
        std::fill(mask.begin(), mask.begin() + melFrames, floatToHalf(1.0f));
        auto bias = s.keyBias.row(j);
        std::fill(bias.begin(), bias.end(), maskedKeyBias);
        std::fill(bias.begin(), bias.begin() + keyBiasFrames(samples, c), uint16_t(0));
    }

    auto mel = mel_->run({{"audio_rows", tensorOf(s.rows)}, {"mel_mask", tensorOf(s.melMask)}}, {"mel"});
    store(mel.at(0), s.melOut, "mel graph", "mel");
    auto encoded = encoder_->run(
        {{"mel", tensorOf(s.melOut)}, {"key_bias", tensorOf(s.keyBias)}, {"pad_mask", tensorOf(buffers_->padMask)}},
        {"enc_proj"});
    store(encoded.at(0), s.encOut, "encoder", "enc_proj");

    for (int64_t i = 0; i < count; ++i) {
        auto from = s.encOut.row(i);
        std::copy(from.begin(), from.end(), destination.begin() + i * block);
    }
}

void TransducerGraphs::runDecodeStep(std::span<const int64_t> activeLanes) {
    PipelineBuffers& b = *buffers_;
    const auto m = static_cast<int64_t>(activeLanes.size());
    auto narrow = std::find_if(narrow_.begin(), narrow_.end(), [&](const Narrow& n) { return n.lanes >= m; });
    // One decode step of a graph: the four inputs in, logits and the next state out.
    const auto step = [](auto& graph, auto& embed, auto& hIn, auto& cIn, auto& encStep, auto& logits, auto& hOut,
                         auto& cOut) {
        auto result = graph.run({{"embed", tensorOf(embed)},
                                 {"h_in", tensorOf(hIn)},
                                 {"c_in", tensorOf(cIn)},
                                 {"enc_step", tensorOf(encStep)}},
                                {"logits", "h_out", "c_out"});
        store(result.at(0), logits, "decode step", "logits");
        store(result.at(1), hOut, "decode step", "h_out");
        store(result.at(2), cOut, "decode step", "c_out");
    };
    if (narrow == narrow_.end()) {
        step(*decodeStep_, b.embed, b.hIn, b.cIn, b.encStep, b.logitsOut, b.hOut, b.cOut);
        return;
    }

    Narrow& n = *narrow;
    for (int64_t i = 0; i < m; ++i) {
        const int64_t lane = activeLanes[static_cast<size_t>(i)];
        std::ranges::copy(b.embed.row(lane), n.embed.row(i).begin());
        std::ranges::copy(b.hIn.row(lane), n.hIn.row(i).begin());
        std::ranges::copy(b.cIn.row(lane), n.cIn.row(i).begin());
        std::ranges::copy(b.encStep.row(lane), n.encStep.row(i).begin());
    }
    step(*n.model, n.embed, n.hIn, n.cIn, n.encStep, n.logits, n.hOut, n.cOut);
    for (int64_t i = 0; i < m; ++i) {
        const int64_t lane = activeLanes[static_cast<size_t>(i)];
        std::ranges::copy(n.logits.row(i), b.logitsOut.row(lane).begin());
        std::ranges::copy(n.hOut.row(i), b.hOut.row(lane).begin());
        std::ranges::copy(n.cOut.row(i), b.cOut.row(lane).begin());
    }
}

}  // namespace tovik
