// The greedy token-and-duration decode of one batch of encoded windows: every lane of the decode
// step carries one window at a time, one step prediction advances every busy lane, and a lane
// that finishes takes the next window of the batch.
#pragma once

#include "speech/recognition/Engine.h"
#include "speech/recognition/PipelineBuffers.h"
#include "speech/recognition/RecogniserAssets.h"
#include "speech/recognition/WindowGate.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tovik {

// The state of a lane just before a boosted token, so that the boosted stretch can be undone.
struct DecodeTrial {
    int64_t position = 0;
    int64_t label = 0;
    int64_t emitted = 0;
    int64_t count = 0;           // tokens of the window then
    std::vector<float> h;        // the lane's h_in row then
    std::vector<float> c;        // the lane's c_in row then
    std::vector<int32_t> boost;  // the lane's phrase match then
    int64_t frame = 0;           // where the boosted token was emitted
    bool atWordEnd = false;
};

struct DecodeLane {
    int64_t window = -1;  // -1: the lane is free
    int64_t position = 0;
    int64_t label = 0;
    int64_t emitted = 0;  // non-blank tokens since the last blank or forced advance
    int64_t limit = 0;
    std::vector<int32_t> boost;
    std::optional<DecodeTrial> trial;
    std::pair<int64_t, int64_t> rollbackMark{-1, -1};  // (frame, count) of the last rollback
};

class LaneDecode;

// The boosted token choice, present only when a transcription names phrases to prefer.
class DecodeBooster {
public:
    enum class Emission { emit, rejected };
    virtual ~DecodeBooster() = default;
    // The token the lane takes at the column, given the plain best.
    virtual int64_t chooseBoosted(LaneDecode& decode, int64_t lane, int64_t column, int64_t best) = 0;
    // Called before a non-blank token is emitted; `rejected` after rolling the lane back.
    virtual Emission checkEmission(LaneDecode& decode, int64_t lane, int64_t token, int64_t best,
                                   int64_t column) = 0;
};

class LaneDecode {
public:
    LaneDecode(const Assets& assets, Engine& engine, PipelineBuffers& buffers, DecodeBooster* booster = nullptr);

    // Decodes every window of the batch into `lists` (one empty list per window on entry).
    // `encoded` holds window i, channel k, frame t at (i x joint_hidden + k) x enc_frames + t.
    // With a gate, window i is read only once the gate says it is ready. A failing step
    // throws at once; the lists keep what was emitted up to it.
    void run(std::span<const uint16_t> encoded, std::span<const int64_t> frameCounts, WindowTokens& lists,
             WindowGate* gate);

    // Called on the decoding thread before a step whenever the cores the gate says the encodes
    // leave idle have changed (first before the first step), with their count.
    void followIdleCores(std::function<void(int64_t)> hook) { idleCores_ = std::move(hook); }

    // For the boosted choice while a batch decodes.
    DecodeLane& lane(int64_t index) { return lanes_[static_cast<size_t>(index)]; }
    // The score of the row (token id, or vocab_size + 1 + duration index) at a column of the lane.
    float score(int64_t lane, int64_t row, int64_t column) const;
    WindowTokens& lists() { return *lists_; }
    PipelineBuffers& buffers() { return buffers_; }
    const Assets& assets() const { return assets_; }
    // Restores the lane from its trial (nothing without one); the lane keeps its window.
    void rollBack(int64_t lane);

private:
    void fillLanes(int64_t windows);
    void assign(int64_t lane, int64_t window);
    void prepareInputs(int64_t lane);
    void consume(int64_t lane);

    const Assets& assets_;
    const Configuration& c_;
    Engine& engine_;
    PipelineBuffers& buffers_;
    DecodeBooster* booster_;

    std::vector<DecodeLane> lanes_;
    std::span<const uint16_t> encoded_;
    std::span<const int64_t> frameCounts_;
    WindowTokens* lists_ = nullptr;
    WindowGate* gate_ = nullptr;
    std::function<void(int64_t)> idleCores_;
    int64_t idleSeen_ = -1;
    int64_t next_ = 0;
};

// One batch decode with a fresh lane state.
void decodeBatch(const Assets& assets, Engine& engine, PipelineBuffers& buffers, std::span<const uint16_t> encoded,
                 std::span<const int64_t> frameCounts, WindowTokens& lists, WindowGate* gate,
                 DecodeBooster* booster = nullptr, std::function<void(int64_t)> withIdleCores = {});

}  // namespace tovik
