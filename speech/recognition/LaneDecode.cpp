/*
 * Decodes encoded windows greedily on a fixed set of lanes that share one decode step. run() fills
 * the lanes, then repeats: prepareInputs() writes the label embedding and the next encoder frames
 * of each busy lane, the engine runs one step, consume() turns each lane's scores into at most one
 * token, and fillLanes() gives free lanes the next windows. The h and c inputs carry a lane's
 * state between steps, and move on only when a token is emitted. A booster can replace the chosen
 * token and have a lane rolled back to its saved trial.
 */
#include "speech/recognition/LaneDecode.h"

#include "speech/recognition/SayoError.h"
#include "speech/runtime/inference/HalfFloat.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace tovik {

LaneDecode::LaneDecode(const Assets& assets, Engine& engine, PipelineBuffers& buffers, DecodeBooster* booster)
    : assets_(assets), c_(assets.configuration), engine_(engine), buffers_(buffers), booster_(booster) {}

float LaneDecode::score(int64_t lane, int64_t row, int64_t column) const {
    // Scores are laid out by lane, then row, then column: with 10 score rows and a decode width of
    // 4, lane 1, row 2, column 3 is at (1 x 10 + 2) x 4 + 3 = 51.
    const int64_t index = (lane * c_.scoreRows() + row) * c_.decodeWidth + column;
    return buffers_.logitsOut.data()[index];
}

void LaneDecode::run(std::span<const uint16_t> encoded, std::span<const int64_t> frameCounts, WindowTokens& lists,
                     WindowGate* gate) {
    const int64_t windows = static_cast<int64_t>(frameCounts.size());
    const int64_t lanes = engine_.decodeLanes();
    const int64_t block = c_.jointHidden * c_.encFrames;
    if (static_cast<int64_t>(encoded.size()) / block < windows) {
        throw std::invalid_argument("the encoder output holds fewer windows than the frame counts");
    }
    if (static_cast<int64_t>(lists.tokens.size()) != windows || lists.frames.size() != lists.tokens.size() ||
        lists.ends.size() != lists.tokens.size()) {
        throw std::invalid_argument("the token lists do not have one entry per window");
    }
    if (lanes < 1 || buffers_.embed.shape().at(0) != lanes) {
        throw std::invalid_argument("the step buffers are not made for the engine's lanes");
    }

    lanes_.assign(static_cast<size_t>(lanes), DecodeLane{});
    for (DecodeLane& lane : lanes_) lane.label = c_.blankIdx;
    // Clears what an earlier batch left in the inputs, also for lanes that get no window in this
    // one.
    for (StepBuffer* buffer : {&buffers_.hIn, &buffers_.cIn, &buffers_.embed, &buffers_.encStep}) {
        std::fill(buffer->values().begin(), buffer->values().end(), 0.0f);
    }
    // Views of the caller's data, not copies: the encoder output may still be filling while the
    // gate holds its later windows back.
    encoded_ = encoded;
    frameCounts_ = frameCounts;
    lists_ = &lists;
    gate_ = gate;
    next_ = 0;

    fillLanes(windows);
    std::vector<int64_t> active;
    active.reserve(static_cast<size_t>(lanes));
    while (true) {
        active.clear();
        for (int64_t l = 0; l < lanes; ++l) {
            if (lanes_[static_cast<size_t>(l)].window >= 0) active.push_back(l);
        }
        // fillLanes() leaves a window waiting only while other lanes are busy, so no active lane
        // means the whole batch is decoded.
        if (active.empty()) return;
        if (idleCores_ && gate_) {
            const int64_t idle = gate_->idleCores();
            // idleSeen_ starts at -1, so even a first count of 0 reaches the hook.
            if (idle != idleSeen_) idleCores_(idleSeen_ = idle);
        }
        for (int64_t l : active) prepareInputs(l);
        engine_.runDecodeStep(active);
        for (int64_t l : active) consume(l);
        fillLanes(windows);
    }
}

void LaneDecode::fillLanes(int64_t windows) {
    const int64_t lanes = static_cast<int64_t>(lanes_.size());
    int64_t busy = std::ranges::count_if(lanes_, [](const DecodeLane& lane) { return lane.window >= 0; });
    for (int64_t l = 0; l < lanes; ++l) {
        if (lanes_[static_cast<size_t>(l)].window != -1) continue;
        const int64_t remaining = windows - next_;
        if (remaining <= 0) continue;
        // With 8 lanes and 8 windows left, 4 busy lanes are enough to stop at a window that is not
        // ready, 3 are not; with 9 windows left the lane waits either way.
        if (gate_) {
            // Near the end of the batch a free lane takes only a window that is already encoded
            // once half the lanes are busy; below that it waits for the next, and with no lane
            // busy it always does. A step reads all the decode's weights whatever its lanes (one
            // lane costs half what eight do), and that time is taken from the encodes on the
            // same cores. The lanes held back finish beside the window waited for, which needs
            // its own steps after it is encoded anyway.
            if (remaining <= 8 && 2 * busy >= lanes && !gate_->isReady(next_)) break;
            gate_->wait(next_);
        }
        assign(l, next_);
        ++busy;
    }
}

void LaneDecode::assign(int64_t l, int64_t window) {
    DecodeLane& lane = lanes_[static_cast<size_t>(l)];
    lane.window = window;
    lane.position = 0;
    lane.label = c_.blankIdx;
    lane.emitted = 0;
    lane.boost.clear();
    lane.trial.reset();
    lane.rollbackMark = {-1, -1};
    // A frame count of 0 still gives one frame, so the first step has a column to read.
    lane.limit = std::max<int64_t>(std::min(frameCounts_[static_cast<size_t>(window)], c_.encFrames), 1);
    auto h = buffers_.hIn.row(l);
    auto cRow = buffers_.cIn.row(l);
    // The rows still hold the state of the window this lane decoded before.
    std::fill(h.begin(), h.end(), 0.0f);
    std::fill(cRow.begin(), cRow.end(), 0.0f);
    next_ = window + 1;
}

void LaneDecode::prepareInputs(int64_t l) {
    const DecodeLane& lane = lanes_[static_cast<size_t>(l)];
    const auto embedding = std::span<const uint16_t>(assets_.embedding)
                               .subspan(static_cast<size_t>(lane.label * c_.predHidden), static_cast<size_t>(c_.predHidden));
    widenHalves(embedding, buffers_.embed.row(l));

    // Near the window's end fewer frames than columns remain: with limit 100, position 98 and
    // width 4, two columns are filled and the other two zeroed, so that no frames of the previous
    // step stay behind.
    const int64_t n = std::min(lane.limit - lane.position, c_.decodeWidth);
    float* step = buffers_.encStep.row(l).data();
    const uint16_t* window = encoded_.data() + lane.window * c_.jointHidden * c_.encFrames;
    for (int64_t k = 0; k < c_.jointHidden; ++k) {
        const uint16_t* from = window + k * c_.encFrames + lane.position;
        float* to = step + k * c_.decodeWidth;
        widenHalves(std::span<const uint16_t>(from, static_cast<size_t>(n)), std::span<float>(to, static_cast<size_t>(n)));
        std::fill(to + n, to + c_.decodeWidth, 0.0f);
    }
}

namespace {

// Ties keep the lowest index; a NaN score never wins over a number.
int64_t argmax(int64_t count, const auto& scoreOf) {
    // Also the result when the count is 0 or no score is above minus infinity.
    int64_t best = 0;
    float top = -std::numeric_limits<float>::infinity();
    for (int64_t r = 0; r < count; ++r) {
        const float s = scoreOf(r);
        if (s > top) {
            top = s;
            best = r;
        }
    }
    return best;
}

}  // namespace

// Walks the columns of the step just run. A blank changes neither label nor state, so the scores
// of the later columns still hold and the loop goes on within the same step; a token changes both
// and ends it.
void LaneDecode::consume(int64_t l) {
    DecodeLane& lane = lanes_[static_cast<size_t>(l)];
    const int64_t avail = std::min(lane.limit - lane.position, c_.decodeWidth);
    const int64_t durationCount = static_cast<int64_t>(c_.durations.size());
    int64_t w = 0;
    while (true) {
        const int64_t best = argmax(c_.vocabSize + 1, [&](int64_t r) { return score(l, r, w); });
        const int64_t chosen = booster_ ? booster_->chooseBoosted(*this, l, w, best) : best;
        const int64_t index =
            durationCount == 1 ? 0 : argmax(durationCount, [&](int64_t i) { return score(l, c_.vocabSize + 1 + i, w); });
        // Reached only when the configuration lists no durations, since argmax() then returns 0.
        if (index < 0 || index >= durationCount) {
            throw SayoError::invalidModel("decode step returned duration index " + std::to_string(index));
        }
        const int64_t d = c_.durations[static_cast<size_t>(index)];

        if (chosen == c_.blankIdx) {
            lane.emitted = 0;
            // A blank of duration 0 still moves one column, or the loop would never end. With 4
            // columns available, blanks of durations 2 and 3 take w to 2 and then 5, and the
            // position moves on by 5.
            w += std::max<int64_t>(d, 1);
            if (w < avail) continue;
            lane.position += w;
            break;
        }
        // The lane has already been put back to its trial, so nothing is emitted and the position
        // must not be advanced here.
        if (booster_ && booster_->checkEmission(*this, l, chosen, best, w) == DecodeBooster::Emission::rejected) break;

        const auto window = static_cast<size_t>(lane.window);
        lists_->tokens[window].push_back(chosen);
        lists_->frames[window].push_back(lane.position + w);
        // At position 40, column 2 and duration 3, the token gets frame 42 and end 45.
        lists_->ends[window].push_back(lane.position + w + d);
        std::ranges::copy(buffers_.hOut.row(l), buffers_.hIn.row(l).begin());
        std::ranges::copy(buffers_.cOut.row(l), buffers_.cIn.row(l).begin());
        lane.label = chosen;
        lane.emitted += 1;
        int64_t advance = d;
        // A token of duration 0 leaves the lane on the same frame, which could go on without end.
        // From the tenth token since the last blank or forced step, such a token moves the lane
        // one frame; its recorded end does not change.
        if (d == 0 && lane.emitted >= 10) {
            lane.emitted = 0;
            advance = 1;
        }
        lane.position += w + advance;
        break;
    }

    if (lane.position < lane.limit) return;
    // The window ran out in the middle of a boosted stretch: the stretch is undone and the lane
    // goes on with the same window from the trial's position.
    if (booster_ && lane.trial && !lane.trial->atWordEnd) {
        rollBack(l);
        return;
    }
    lane.trial.reset();
    lane.window = -1;
}

void LaneDecode::rollBack(int64_t l) {
    DecodeLane& lane = lanes_[static_cast<size_t>(l)];
    if (!lane.trial) return;
    DecodeTrial trial = std::move(*lane.trial);
    lane.trial.reset();
    lane.position = trial.position;
    lane.label = trial.label;
    lane.emitted = trial.emitted;
    lane.boost = std::move(trial.boost);
    const auto window = static_cast<size_t>(lane.window);
    for (auto* list : {&lists_->tokens[window], &lists_->frames[window], &lists_->ends[window]}) {
        // The minimum lets the lists only shrink; a plain resize could pad them with zeros.
        list->resize(std::min(list->size(), static_cast<size_t>(trial.count)));
    }
    // The state goes back together with the label, or the next step would continue from tokens
    // that no longer exist.
    std::ranges::copy(trial.h, buffers_.hIn.row(l).begin());
    std::ranges::copy(trial.c, buffers_.cIn.row(l).begin());
    lane.rollbackMark = {trial.frame, trial.count};
}

void decodeBatch(const Assets& assets, Engine& engine, PipelineBuffers& buffers, std::span<const uint16_t> encoded,
                 std::span<const int64_t> frameCounts, WindowTokens& lists, WindowGate* gate, DecodeBooster* booster,
                 std::function<void(int64_t)> withIdleCores) {
    LaneDecode decode(assets, engine, buffers, booster);
    // Has to come before run(), which calls the hook from its first step on; an empty hook is
    // skipped there.
    decode.followIdleCores(std::move(withIdleCores));
    decode.run(encoded, frameCounts, lists, gate);
}

}  // namespace tovik
