// The recogniser's one pipeline: the model's assets, its engine and buffers, and the decode
// worker, put together as what the long-audio run drives.
#pragma once

#include "speech/recognition/Booster.h"
#include "speech/recognition/DecodeWorker.h"
#include "speech/recognition/Engine.h"
#include "speech/recognition/LongAudioRun.h"
#include "speech/recognition/PipelineBuffers.h"
#include "speech/recognition/RecogniserAssets.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace tovik {

class TransducerGraphs;

class RecogniserPipeline : public RunEngine {
public:
    // Loads and checks the model folder with `encodeDepth` encode slots (0: as many as a plan
    // chooses by itself); throws the first failure.
    RecogniserPipeline(const std::filesystem::path& directory, int64_t encodeDepth);
    ~RecogniserPipeline() override;

    const Configuration& configuration() const { return assets_.configuration; }
    const std::vector<std::string>& vocabulary() const { return assets_.vocabulary; }
    RunGeometry geometry() const;

    // The phrases the decodes of the next run prefer; an empty list (or one without a word)
    // leaves the decode unboosted. Only the caller holding the pipeline sets it.
    void installBooster(const std::vector<std::string>& vocabulary);
    void clearBooster() { booster_.reset(); }
    const std::optional<Booster>& booster() const { return booster_; }

    size_t encodeSlots() const override;
    // Whether the encoder holds quantised layers.
    bool quantisedEncoder() const;
    void enterEncodeThread(int64_t threads) override;
    void encode(std::span<const float> window, size_t slot, uint16_t* destination) override;
    std::future<void> decodeBeside(const uint16_t* encoded, std::span<const int64_t> frameCounts, WindowGate& gate,
                                   DecodeResult& result, int64_t tailThreads) override;
    void decodeAfter(const uint16_t* encoded, std::span<const int64_t> frameCounts, WindowTokens& lists) override;

private:
    Assets assets_;
    std::shared_ptr<PipelineBuffers> buffers_;
    std::unique_ptr<TransducerGraphs> engine_;
    DecodeWorker decodeWorker_;
    std::optional<Booster> booster_;
};

}  // namespace tovik
