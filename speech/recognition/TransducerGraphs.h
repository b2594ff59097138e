// The engine that runs a recogniser folder's three graphs: the mel front end and the encoder
// per encode slot, and the decode step for all lanes or, when few lanes are busy, one of its
// narrower functions.
#pragma once

#include "speech/recognition/Engine.h"
#include "speech/recognition/PipelineBuffers.h"
#include "speech/recognition/RecogniserAssets.h"
#include "speech/runtime/inference/Inference.h"

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace tovik {

class BoundRun;
class TorchScriptSession;

class TransducerGraphs final : public Engine {
public:
    // The lane count the decode step declares: the first dimension of its "embed" input.
    static int64_t decodeLanes(const std::filesystem::path& directory);

    // Loads mel, encoder and decoder, checks the decode step's inputs against the buffers, then
    // loads the narrow decode functions that exist.
    TransducerGraphs(const std::filesystem::path& directory, std::shared_ptr<PipelineBuffers> buffers,
                     const Configuration& configuration);
    ~TransducerGraphs() override;

    int64_t decodeLanes() const override { return lanes_; }
    int64_t encodeBatch() const override { return 1; }
    bool reducesInGraph() const override { return false; }
    bool decodeRunsBesideEncoder() const override { return true; }

    void encode(std::span<const std::span<const float>> windows, int64_t slot,
                std::span<uint16_t> destination) override;
    void runDecodeStep(std::span<const int64_t> activeLanes) override;

    // Whether the encoder holds quantised layers.
    bool quantisedEncoder() const;

    // Lane counts of the narrow functions loaded, ascending.
    std::vector<int64_t> narrowLanes() const;
    // Lanes of the function a step with this many busy lanes runs: the first narrow function
    // wide enough, else the full step.
    int64_t stepLanes(int64_t activeCount) const;

    PipelineBuffers& buffers() { return *buffers_; }

private:
    struct Narrow;

    Configuration configuration_;
    std::shared_ptr<PipelineBuffers> buffers_;
    int64_t lanes_ = 0;
    std::unique_ptr<TorchScriptSession> mel_;
    std::unique_ptr<TorchScriptSession> encoder_;
    std::unique_ptr<TorchScriptSession> decodeStep_;
    std::vector<std::unique_ptr<Narrow>> narrow_;
    std::unique_ptr<BoundRun> fullStep_;
};

}  // namespace tovik
