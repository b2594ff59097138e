/*
 * Runs the mel, encoder and decode graphs over half-float buffers shared with the caller. Encoding
 * fills a slot's rows and masks, runs mel and then the encoder, and copies the projections to the
 * destination. Decoding reads its inputs from the shared buffers and leaves its outputs there.
 * With few busy lanes it packs their rows into a narrower function's own buffers, runs that, and
 * scatters the results back to the original lanes. Shapes the graphs declare or return are checked
 * against the buffers, and a mismatch becomes an invalid-model error.
 */
#include "speech/recognition/TransducerGraphs.h"

#include "speech/recognition/FrameWindow.h"
#include "speech/recognition/SayoError.h"
#include "speech/runtime/sessions/TorchScriptSession.h"
#include "speech/runtime/inference/HalfFloat.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace tovik {

namespace {

constexpr uint16_t maskedKeyBias = 0xF8E2;  // -40000.0 as a half float
constexpr int64_t narrowLaneTable[] = {1, 2, 4, 8};

std::unique_ptr<TorchScriptSession> loadCompiledModel(const std::string& name, const std::filesystem::path& directory,
                                                 GraphPreparation preparation = GraphPreparation::asWritten) {
    const std::filesystem::path path = directory / name;
    std::error_code error;
    // Checked first so that the error names the missing file. The error_code overload does not
    // throw, so a path that cannot be examined is reported as missing too.
    if (!std::filesystem::exists(path, error)) {
        throw SayoError::invalidModel("missing " + name + " in " + directory.string());
    }
    return std::make_unique<TorchScriptSession>(path.string(), std::nullopt, Predictor{}, preparation);
}

// Widens every value to 32 bits, the form in which the mel and encoder graphs receive their
// inputs.
Tensor tensorOf(const HalfBuffer& buffer) {
    std::vector<float> values(static_cast<size_t>(buffer.count()));
    const uint16_t* halves = buffer.data();
    for (size_t i = 0; i < values.size(); ++i) values[i] = halfToFloat(halves[i]);
    return Tensor::float32(values, buffer.shape());
}

SayoError wrongShape(const std::string& graph, const std::string& name, const std::vector<int64_t>& returned,
                     const std::vector<int64_t>& expected) {
    return SayoError::invalidModel(graph + " returned " + name + " of shape " + shapeText(returned) + ", expected " +
                                   shapeText(expected));
}

// A graph output goes into its buffer only when it has exactly the buffer's shape: the graph
// file, not the metadata, decides what it returns.
void store(const Tensor& output, HalfBuffer& buffer, const char* graph, const std::string& name) {
    auto values = output.floats();
    if (output.shape() != buffer.shape() || !values || static_cast<int64_t>(values->size()) != buffer.count()) {
        throw wrongShape(graph, name, output.shape(), buffer.shape());
    }
    // Nothing is written until the checks have passed, so a rejected output leaves the buffer as
    // it was.
    uint16_t* halves = buffer.data();
    for (size_t i = 0; i < values->size(); ++i) halves[i] = floatToHalf((*values)[i]);
}

void checkDeclared(const std::map<std::string, std::vector<int64_t>>& declared, const std::string& name,
                   const StepBuffer& buffer) {
    auto found = declared.find(name);
    // An input that the graph does not declare passes here; what is refused is a declared shape
    // that differs.
    if (found != declared.end() && found->second != buffer.shape()) {
        throw SayoError::invalidModel("decode step declares " + name + " as " + shapeText(found->second) +
                                      ", the model metadata gives " + shapeText(buffer.shape()));
    }
}

// Hands over the buffer's own pointer, so a buffer must outlive the run bound to it and keep its
// storage in place.
FloatArray arrayOf(StepBuffer& buffer) { return {buffer.data(), buffer.shape()}; }

// The decode step's four inputs and three outputs, bound once to the buffers.
BoundRun bindStep(TorchScriptSession& graph, StepBuffer& embed, StepBuffer& hIn, StepBuffer& cIn, StepBuffer& encStep,
                  StepBuffer& logits, StepBuffer& hOut, StepBuffer& cOut) {
    return BoundRun(graph,
                    {{"embed", arrayOf(embed)}, {"h_in", arrayOf(hIn)}, {"c_in", arrayOf(cIn)},
                     {"enc_step", arrayOf(encStep)}},
                    {{"logits", arrayOf(logits)}, {"h_out", arrayOf(hOut)}, {"c_out", arrayOf(cOut)}});
}

// Turns the session's shape error into the recogniser's own, worded like the one for the mel and
// encoder outputs.
void runStep(BoundRun& step) {
    try {
        step.run();
    } catch (const OutputShapeMismatch& wrong) {
        throw wrongShape("decode step", wrong.output, wrong.returned, wrong.expected);
    }
}

}  // namespace

// One narrower decode function with its own set of buffers, cut from the shared ones to its lane
// count.
struct TransducerGraphs::Narrow {
    Narrow(int64_t lanes, std::unique_ptr<TorchScriptSession> graph, const PipelineBuffers& b)
        : lanes(lanes),
          model(std::move(graph)),
          embed(b.embed.narrowed(lanes)),
          hIn(b.hIn.narrowed(lanes)),
          cIn(b.cIn.narrowed(lanes)),
          encStep(b.encStep.narrowed(lanes)),
          logits(b.logitsOut.narrowed(lanes)),
          hOut(b.hOut.narrowed(lanes)),
          cOut(b.cOut.narrowed(lanes)),
          step(bindStep(*model, embed, hIn, cIn, encStep, logits, hOut, cOut)) {}

    int64_t lanes;
    std::unique_ptr<TorchScriptSession> model;
    StepBuffer embed, hIn, cIn, encStep, logits, hOut, cOut;
    // Must stay the last member: members are initialised in declaration order, and binding uses
    // the model and all seven buffers. It is also destroyed first, before what it is bound to.
    BoundRun step;
};

// Opens the decoder just to read its lane count, then discards it. It needs no buffers, so a
// caller can learn the count before creating those the constructor takes.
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
    // Frozen, the encoder runs its convolutions on prepacked weights, which takes about half a
    // quantised encoder's time off, and a float encoder's Linear layers on weights packed once.
    encoder_ = loadCompiledModel("encoder.mlmodelc", directory, GraphPreparation::frozenLinearsPacked);
    // The decode step runs hundreds of times a window with the same weights, a few rows at a time:
    // frozen, its products run on weights packed once where the processor runs our kernel, and
    // elsewhere read the weights as they are stored instead of transposing them on every call.
    decodeStep_ = loadCompiledModel("decoder.mlmodelc", directory,
                                    graphFloatKernelHere() ? GraphPreparation::frozenLinearsPacked
                                                           : GraphPreparation::frozenForInference);

    // The declared shapes are compared before any step is bound, so a folder whose metadata
    // disagrees with its decoder fails at load, not during a transcription.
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
        // A function as wide as the full step would save nothing. With 4 lanes, widths 1 and 2 are
        // tried. The table ascends, and so does narrow_, which the first-fit searches in stepLanes
        // and runDecodeStep rely on.
        if (k >= lanes_) continue;
        std::unique_ptr<TorchScriptSession> model;
        try {
            model = decodeStep_->function("decoder_" + std::to_string(k));
        } catch (const std::exception&) {
            continue;  // this model has no usable function of k lanes
        }
        narrow_.push_back(std::make_unique<Narrow>(k, std::move(model), b));
    }
    // Bound straight to the shared buffers, so a full step needs no copying.
    fullStep_ = std::make_unique<BoundRun>(
        bindStep(*decodeStep_, b.embed, b.hIn, b.cIn, b.encStep, b.logitsOut, b.hOut, b.cOut));
}

// Defined here, where Narrow, BoundRun and TorchScriptSession are complete types; the header only
// declares them.
TransducerGraphs::~TransducerGraphs() = default;

bool TransducerGraphs::quantisedEncoder() const { return encoder_->holdsQuantisedLayers(); }

std::vector<int64_t> TransducerGraphs::narrowLanes() const {
    std::vector<int64_t> lanes;
    for (const auto& narrow : narrow_) lanes.push_back(narrow->lanes);
    return lanes;
}

// Must choose by the same rule as runDecodeStep. With narrow widths 1, 2 and 4 and 8 lanes in
// full, 3 busy lanes give 4 and 5 give 8.
int64_t TransducerGraphs::stepLanes(int64_t activeCount) const {
    for (const auto& narrow : narrow_) {
        if (narrow->lanes >= activeCount) return narrow->lanes;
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
    // The number of half floats one window takes in the destination; window i is written at i *
    // block.
    const int64_t block = c.encFrames * c.jointHidden;
    const int64_t count = static_cast<int64_t>(windows.size());
    // Dividing rounds down, so a partly fitting block does not count: room for 2500 values with
    // blocks of 1000 holds 2 windows.
    if (count > s.rows.shape()[0] || static_cast<int64_t>(destination.size()) / block < count) {
        throw std::invalid_argument("encode got more windows than its slot or destination holds");
    }
    for (int64_t j = 0; j < count; ++j) {
        const std::span<const float> window = windows[static_cast<size_t>(j)];
        const auto samples = static_cast<int64_t>(window.size());
        frameWindow(window, c, s.rows.row(j));
        auto mask = s.melMask.row(j);
        const int64_t melFrames = maskedMelFrames(samples, c);
        // Slots are reused, so the whole row is cleared before the frames in use are set to 1;
        // otherwise a longer earlier window would leave its mask behind.
        std::fill(mask.begin(), mask.end(), uint16_t(0));
        std::fill(mask.begin(), mask.begin() + melFrames, floatToHalf(1.0f));
        auto bias = s.keyBias.row(j);
        // The opposite convention to the mel mask: 0 marks positions in use and the large negative
        // value the rest. It is still finite, as half floats go down to -65504.
        std::fill(bias.begin(), bias.end(), maskedKeyBias);
        std::fill(bias.begin(), bias.begin() + keyBiasFrames(samples, c), uint16_t(0));
    }

    // The graphs run on the slot's full buffers. If fewer windows came in, the remaining rows
    // still hold earlier contents, and their output is not copied out.
    auto mel = mel_->run({{"audio_rows", tensorOf(s.rows)}, {"mel_mask", tensorOf(s.melMask)}}, {"mel"});
    // Must come before the encoder runs, which reads its mel input from this buffer.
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
    // First fit over ascending widths gives the narrowest function that holds all busy lanes.
    auto narrow = std::find_if(narrow_.begin(), narrow_.end(), [&](const auto& n) { return n->lanes >= m; });
    if (narrow == narrow_.end()) {
        // This path runs every lane, idle ones included, and overwrites their outputs; the narrow
        // path leaves the outputs of idle lanes untouched.
        runStep(*fullStep_);
        return;
    }

    Narrow& n = **narrow;
    // Packs busy lanes into the first rows: lanes 3 and 6 go to rows 0 and 1. With 3 busy lanes in
    // a function of 4, the last row keeps old values and its result is ignored.
    for (int64_t i = 0; i < m; ++i) {
        const int64_t lane = activeLanes[static_cast<size_t>(i)];
        std::ranges::copy(b.embed.row(lane), n.embed.row(i).begin());
        std::ranges::copy(b.hIn.row(lane), n.hIn.row(i).begin());
        std::ranges::copy(b.cIn.row(lane), n.cIn.row(i).begin());
        std::ranges::copy(b.encStep.row(lane), n.encStep.row(i).begin());
    }
    runStep(n.step);
    // Row i returns to the lane it came from, so the same list in the same order must serve both
    // loops. The new state lands in hOut and cOut; carrying it over to hIn and cIn for the next
    // step is left to the caller.
    for (int64_t i = 0; i < m; ++i) {
        const int64_t lane = activeLanes[static_cast<size_t>(i)];
        std::ranges::copy(n.logits.row(i), b.logitsOut.row(lane).begin());
        std::ranges::copy(n.hOut.row(i), b.hOut.row(lane).begin());
        std::ranges::copy(n.cOut.row(i), b.cOut.row(lane).begin());
    }
}

}  // namespace tovik
