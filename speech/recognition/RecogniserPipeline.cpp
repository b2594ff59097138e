/*
 * Joins a loaded model to the long-audio run: encode writes one window's 16-bit encoder output
 * into the caller's memory, and a decode turns a block of those outputs into token lists.
 * decodeBeside runs on the decode worker while encodes go on, paced by a WindowGate; decodeAfter
 * runs on the calling thread without one. Both decodes share the engine, the buffers and the
 * booster, so the booster must be installed before a decode starts and stay unchanged until it
 * ends.
 */
#include "speech/recognition/RecogniserPipeline.h"

#include "speech/recognition/BoostedChoice.h"
#include "speech/recognition/TransducerGraphs.h"
#include "speech/recognition/LaneDecode.h"
#include "speech/recognition/WindowGate.h"
#include "speech/runtime/platform/WorkerThreads.h"
#include "speech/runtime/sessions/TorchScriptSession.h"

#include <algorithm>

namespace tovik {

RecogniserPipeline::RecogniserPipeline(const std::filesystem::path& directory, int64_t encodeDepth)
    : assets_(Assets::read(directory)) {
    const int64_t lanes = TransducerGraphs::decodeLanes(directory);
    // The buffers need the checked configuration and the engine shares them, hence this order. A
    // depth of 0 gives 8 slots, the most planEncodes picks by itself, so its own plans always fit.
    buffers_ = std::make_shared<PipelineBuffers>(assets_.configuration, lanes, 1,
                                                 encodeDepth > 0 ? encodeDepth : plannedEncodesAtMost);
    engine_ = std::make_unique<TransducerGraphs>(directory, buffers_,
                                             assets_.configuration);
}

RecogniserPipeline::~RecogniserPipeline() = default;

RunGeometry RecogniserPipeline::geometry() const {
    const Configuration& c = assets_.configuration;
    return {c.sampleRate, c.hopLength, c.nSamples, c.validFrames, c.encFrames, c.jointHidden};
}

// The old booster goes first, so neither an empty list nor a throw from Booster::make leaves
// earlier phrases active.
void RecogniserPipeline::installBooster(const std::vector<std::string>& vocabulary) {
    booster_.reset();
    if (!vocabulary.empty()) booster_ = Booster::make(vocabulary, assets_.vocabulary);
}

size_t RecogniserPipeline::encodeSlots() const { return buffers_->slots.size(); }

bool RecogniserPipeline::quantisedEncoder() const { return engine_->quantisedEncoder(); }

void RecogniserPipeline::enterEncodeThread(int64_t threads) { setGraphThreads(threads); }

// The destination must have room for encFrames * jointHidden values: 100 frames of 640 would take
// 64,000.
void RecogniserPipeline::encode(std::span<const float> window, size_t slot, uint16_t* destination) {
    const Configuration& c = assets_.configuration;
    const std::span<const float> windows[] = {window};
    engine_->encode(windows, static_cast<int64_t>(slot),
                    std::span<uint16_t>(destination, static_cast<size_t>(c.encFrames * c.jointHidden)));
}

// The task keeps only views and references, so the encoded block, the frame counts, the gate and
// the result must live until it has finished.
std::future<void> RecogniserPipeline::decodeBeside(const uint16_t* encoded, std::span<const int64_t> frameCounts,
                                                   WindowGate& gate, DecodeResult& result, int64_t tailThreads) {
    const Configuration& c = assets_.configuration;
    // Sized by full windows, however few frames of each are valid.
    const std::span<const uint16_t> block(encoded, frameCounts.size() * static_cast<size_t>(c.encFrames * c.jointHidden));
    return decodeWorker_.submit([this, block, frameCounts, &gate, &result, tailThreads] {
        auto decode = [this, block, frameCounts, &gate, &result, tailThreads] {
            // The decode steps are small: one thread, so that the encodes keep the other cores.
            setGraphThreads(1);
            result.lists = WindowTokens(frameCounts.size());
            try {
                std::optional<BoostedChoice> boosted;
                if (booster_) boosted.emplace(*booster_);
                decodeBatch(assets_, *engine_, *buffers_, block, frameCounts, result.lists, &gate,
                            boosted ? &*boosted : nullptr, [tailThreads](int64_t idle) {
                                // With tailThreads 4, an idle count of 0 gives 1 thread, 3 gives 3
                                // and 7 gives 4.
                                setGraphThreads(std::clamp<int64_t>(idle, 1, tailThreads));
                            });
            } catch (...) {
                // Stored before the cancel, so whoever reacts to the cancelled gate can already
                // find the cause.
                result.error = std::current_exception();
                gate.cancel();
            }
        };
        // With a limit of 1 the decode never grows a team, so the worker's own thread will do.
        if (tailThreads <= 1) {
            decode();
            return;
        }
        // A thread's OpenMP team stays with it until it ends: the decode's team, on a thread of the
        // batch's own, goes with the batch rather than staying beside the next batch's encodes.
        WorkerThreads batch(1, "sayo.decode");
        batch.submit(decode);
    });
}

// Errors go straight to the caller, and the calling thread's graph thread setting is left as it
// is.
void RecogniserPipeline::decodeAfter(const uint16_t* encoded, std::span<const int64_t> frameCounts,
                                     WindowTokens& lists) {
    const Configuration& c = assets_.configuration;
    const std::span<const uint16_t> block(encoded, frameCounts.size() * static_cast<size_t>(c.encFrames * c.jointHidden));
    lists = WindowTokens(frameCounts.size());
    std::optional<BoostedChoice> boosted;
    if (booster_) boosted.emplace(*booster_);
    decodeBatch(assets_, *engine_, *buffers_, block, frameCounts, lists, nullptr, boosted ? &*boosted : nullptr);
}

}  // namespace tovik
