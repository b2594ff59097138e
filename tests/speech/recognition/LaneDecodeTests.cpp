// The lane decode over a decode step written in C++: each case scripts the scores a step returns.
#include "speech/recognition/DecodeWorker.h"
#include "speech/recognition/LaneDecode.h"
#include "speech/recognition/SayoError.h"
#include "speech/runtime/inference/HalfFloat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <thread>

namespace tovik {
namespace {

// Tokens 0, 1, 2 and the blank 3; durations [0, 1, 2, 3, 4]. Encoder channels the script reads:
// 0 = 1 + token (0: blank), 1 = 1 + duration index (0: index 1), 2 = 1 + window, 3 = 1 + frame.
constexpr int64_t blank = 3;

// The smallest configuration the script can work with. jointHidden is 4 because the script reads
// four encoder channels, and predHidden is 4 so that an embedding row has one place for each of
// the ids 0 to 3. decodeWidth is the number of frame columns a lane sees in one step.
Assets smallAssets(int64_t decodeWidth, int64_t encFrames = 16) {
    Assets assets;
    Configuration& c = assets.configuration;
    c.sampleRate = 16000;
    c.hopLength = 160;
    c.nSamples = 16000;
    c.nRows = 102;
    c.nMels = 2;
    c.nFFT = 320;
    c.preemph = 0.97f;
    c.nPaddedSamples = 16320;
    c.validFrames = 101;
    c.encFrames = encFrames;
    c.jointHidden = 4;
    c.predHidden = 4;
    c.predLayers = 1;
    c.vocabSize = blank;
    c.blankIdx = blank;
    c.durations = {0, 1, 2, 3, 4};
    c.decodeWidth = decodeWidth;
    assets.vocabulary = {"▁a", "b", "c"};
    for (int64_t row = 0; row <= c.vocabSize; ++row) {
        // Row r holds a single 1 at position r, the blank's row 3 included, so labelOf can tell
        // from the embedding alone which id the decode fed to the step.
        for (int64_t i = 0; i < c.predHidden; ++i) assets.embedding.push_back(floatToHalf(i == row ? 1.0f : 0.0f));
    }
    return assets;
}

// What a scripted step sees of one lane.
struct LaneView {
    int64_t lane;
    int64_t window;   // -1 when the column is past the window's valid frames
    int64_t frame;    // -1 likewise
    int64_t code;     // channel 0
    int64_t forced;   // channel 1
    int64_t emitted;  // h_in[0]: tokens this lane emitted in its window
    int64_t label;    // the embedding row given to the step
};

struct ColumnScores {
    std::vector<float> tokens;     // vocab_size + 1 scores
    std::vector<float> durations;  // one per duration
};

// Gives the chosen token and duration a 10 among zeros, so the choice never hangs on how ties are
// broken. The second argument is an index into the durations, which here equals the duration
// itself.
ColumnScores pick(int64_t token, int64_t durationIndex) {
    ColumnScores s{std::vector<float>(blank + 1, 0.0f), std::vector<float>(5, 0.0f)};
    s.tokens[static_cast<size_t>(token)] = 10;
    s.durations[static_cast<size_t>(durationIndex)] = 10;
    return s;
}

// The usual script: channel 0 picks the token, channel 1 the duration index.
ColumnScores byChannels(const LaneView& v) {
    // Zero means "not set" in both channels. Code 3 picks token 2 and code 0 the blank; forced 5
    // picks index 4, and forced 0 falls back to index 1, an advance of one frame.
    return pick(v.code > 0 ? v.code - 1 : blank, v.forced > 0 ? v.forced - 1 : 1);
}

// Stands in for the model in decodeBatch. For each step it decodes the input buffers back into a
// LaneView per column, asks the script for scores and writes them where the decode reads them. It
// also records the steps, so tests can check scheduling as well as tokens.
class ScriptedEngine final : public Engine {
public:
    using Script = std::function<ColumnScores(const LaneView&)>;

    ScriptedEngine(const Assets& assets, int64_t lanes, Script script = byChannels)
        : buffers(assets.configuration, lanes, 1, 1), c_(assets.configuration), lanes_(lanes),
          script_(std::move(script)) {}

    int64_t decodeLanes() const override { return lanes_; }
    int64_t encodeBatch() const override { return 1; }
    bool reducesInGraph() const override { return false; }
    bool decodeRunsBesideEncoder() const override { return true; }
    void encode(std::span<const std::span<const float>>, int64_t, std::span<uint16_t>) override {
        throw std::logic_error("not used");
    }

    // Reads encStep, hIn, cIn and embed, and writes logitsOut, hOut and cOut, for the active lanes
    // only. The rows of other lanes keep whatever they held.
    void runDecodeStep(std::span<const int64_t> activeLanes) override {
        steps.emplace_back(activeLanes.begin(), activeLanes.end());
        std::map<int64_t, int64_t> windows;
        for (int64_t lane : activeLanes) {
            // Column 0 names the lane's window. The encoder stores 1 + window, so a zeroed column
            // comes out as -1 and cannot be mistaken for window 0.
            windows[lane] = channel(lane, 2, 0) - 1;
            for (int64_t j = 0; j < c_.decodeWidth; ++j) {
                LaneView v{lane, channel(lane, 2, j) - 1, channel(lane, 3, j) - 1, channel(lane, 0, j),
                           channel(lane, 1, j), std::lround(buffers.hIn.row(lane)[0]), labelOf(lane)};
                if (v.window < 0) zeroColumns.insert({v.lane, j});
                write(lane, j, script_(v));
            }
            auto h = buffers.hIn.row(lane);
            auto hOut = buffers.hOut.row(lane);
            // The state goes up by one on every step, blank or not. LaneView::emitted is a token
            // count only because the decode takes hOut over as the next hIn when the step gave a
            // token, and keeps the old state otherwise.
            for (size_t i = 0; i < h.size(); ++i) hOut[i] = roundedToHalf(h[i] + 1.0f);
            std::ranges::copy(buffers.cIn.row(lane), buffers.cOut.row(lane).begin());
        }
        windowsPerStep.push_back(windows);
        // Runs after the step is recorded and its scores are written, but before decodeBatch gets
        // control back.
        if (afterStep) afterStep(static_cast<int64_t>(steps.size()));
    }

    // Public because the tests hand it to decodeBatch, which must work on the same buffers that
    // runDecodeStep reads and writes.
    PipelineBuffers buffers;
    std::vector<std::vector<int64_t>> steps;                 // busy lanes of every step
    std::vector<std::map<int64_t, int64_t>> windowsPerStep;  // lane -> window, per step
    std::set<std::pair<int64_t, int64_t>> zeroColumns;       // (lane, column) given no frame
    // Optional. It gets the number of steps taken so far, this one included; anything it throws
    // leaves runDecodeStep as a failed step.
    std::function<void(int64_t)> afterStep;

private:
    int64_t channel(int64_t lane, int64_t k, int64_t j) const {
        // A lane's row holds all columns of channel 0, then all of channel 1, and so on: with a
        // width of 4, channel 2 of column 1 is at 2 * 4 + 1 = 9. Rounding gives back the integer
        // that was stored as a half float.
        return std::lround(buffers.encStep.row(lane)[static_cast<size_t>(k * c_.decodeWidth + j)]);
    }
    int64_t labelOf(int64_t lane) const {
        auto row = buffers.embed.row(lane);
        for (size_t i = 0; i < row.size(); ++i) {
            // The rows are one-hot, so the first large entry is the id; a row of zeros gives -1.
            if (row[i] > 0.5f) return static_cast<int64_t>(i);
        }
        return -1;
    }
    void write(int64_t lane, int64_t column, const ColumnScores& s) {
        auto logits = buffers.logitsOut.row(lane);
        const int64_t rows = c_.scoreRows();
        for (int64_t r = 0; r < rows; ++r) {
            // Token scores come first, then durations. With vocabSize 3, rows 0 to 3 are the
            // tokens and the blank, and row 4 is durations[4 - 3 - 1], the first duration.
            const float value = r <= c_.vocabSize ? s.tokens[static_cast<size_t>(r)]
                                                  : s.durations[static_cast<size_t>(r - c_.vocabSize - 1)];
            logits[static_cast<size_t>(r * c_.decodeWidth + column)] = roundedToHalf(value);
        }
    }

    // Held by reference: the Assets given to the constructor must outlive the engine.
    const Configuration& c_;
    int64_t lanes_;
    Script script_;
};

// Encoder output of a batch: every window's frames carry its window and frame number; `codes`
// and `forced` give channels 0 and 1 per window and frame (missing entries are 0).
std::vector<uint16_t> encodedBatch(const Configuration& c, int64_t windows,
                                   const std::map<std::pair<int64_t, int64_t>, int64_t>& codes = {},
                                   const std::map<std::pair<int64_t, int64_t>, int64_t>& forced = {}) {
    std::vector<uint16_t> out(static_cast<size_t>(windows * c.jointHidden * c.encFrames), 0);
    auto at = [&](int64_t w, int64_t k, int64_t t) -> uint16_t& {
        // Ordered by window, then channel, then frame. With 4 channels of 16 frames, window 1,
        // channel 2, frame 3 is at (1 * 4 + 2) * 16 + 3 = 99.
        return out[static_cast<size_t>((w * c.jointHidden + k) * c.encFrames + t)];
    };
    for (int64_t w = 0; w < windows; ++w) {
        for (int64_t t = 0; t < c.encFrames; ++t) {
            at(w, 2, t) = floatToHalf(static_cast<float>(w + 1));
            at(w, 3, t) = floatToHalf(static_cast<float>(t + 1));
        }
    }
    // Keys are (window, frame), and values carry the script's offset of one: {{0, 1}, 1} puts
    // token 0 at frame 1 of window 0.
    for (const auto& [key, value] : codes) at(key.first, 0, key.second) = floatToHalf(static_cast<float>(value));
    for (const auto& [key, value] : forced) at(key.first, 1, key.second) = floatToHalf(static_cast<float>(value));
    return out;
}

// Frame 0 ties ids 1 and 2 at 7, and indices 1 and 2 at 3; the lower one must win both times.
// Frame 1 puts NaN at index 0, where a search that starts from the first score would keep it,
// since every comparison with NaN is false. An end is frame plus duration: 0 + 1 = 1, then 1 + 2 =
// 3.
TEST(LaneDecode, TiesKeepTheLowestIdAndNaNScoresNeverWin) {
    const Assets assets = smallAssets(4);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ScriptedEngine engine(assets, 1, [&](const LaneView& v) {
        if (v.frame == 0) return ColumnScores{{1, 7, 7, 0}, {0, 3, 3, 0, 0}};    // token 1, duration index 1
        if (v.frame == 1) return ColumnScores{{nan, 4, 2, 1}, {nan, 0, 5, 0, 0}}; // token 1, duration index 2
        return pick(blank, 1);
    });
    const auto encoded = encodedBatch(assets.configuration, 1);
    WindowTokens lists(1);
    decodeBatch(assets, engine, engine.buffers, encoded, std::vector<int64_t>{8}, lists, nullptr);
    EXPECT_EQ(lists.tokens[0], (std::vector<int64_t>{1, 1}));
    EXPECT_EQ(lists.frames[0], (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(lists.ends[0], (std::vector<int64_t>{1, 3}));
}

TEST(LaneDecode, TokensOfDurationOneDoNotResetTheCountThatForcesAnAdvance) {
    const Assets assets = smallAssets(4);
    // Eight tokens of duration 0 at frame 0, then two of duration 1, then one of duration 0.
    ScriptedEngine engine(assets, 1, [](const LaneView& v) {
        if (v.frame < 0 || v.frame > 2) return pick(blank, 1);
        // emitted 0 to 7 gives duration 0 at frame 0, 8 and 9 give duration 1 and move to frames 1
        // and 2, and 10 gives duration 0 at frame 2. If the count had restarted on the way, the
        // lane would still be at frame 2 with emitted 11 and would add a twelfth token.
        return pick(2, v.emitted < 8 || v.emitted == 10 ? 0 : 1);
    });
    const auto encoded = encodedBatch(assets.configuration, 1);
    WindowTokens lists(1);
    decodeBatch(assets, engine, engine.buffers, encoded, std::vector<int64_t>{6}, lists, nullptr);
    EXPECT_EQ(lists.tokens[0], std::vector<int64_t>(11, 2));
    EXPECT_EQ(lists.frames[0], (std::vector<int64_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}));
    EXPECT_EQ(lists.ends[0], (std::vector<int64_t>{0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 2}));
    // The eleventh token was pushed to frame 3, where blanks end the window in one more step.
    EXPECT_EQ(engine.steps.size(), 12u);
}

TEST(LaneDecode, ColumnsPastAShortWindowAreZeroAndALongBlankEndsIt) {
    const Assets assets = smallAssets(8);
    ScriptedEngine engine(assets, 1, [](const LaneView& v) {
        // Blanks at frames 0 and 1 advance by one each; the blank at frame 2 jumps 4 frames to 6,
        // past the 3 valid ones. All of this fits in the eight columns of one step.
        return pick(blank, v.frame == 2 ? 4 : 1);
    });
    const auto encoded = encodedBatch(assets.configuration, 1);
    WindowTokens lists(1);
    decodeBatch(assets, engine, engine.buffers, encoded, std::vector<int64_t>{3}, lists, nullptr);
    EXPECT_TRUE(lists.tokens[0].empty());
    EXPECT_EQ(engine.steps.size(), 1u);
    EXPECT_EQ(engine.zeroColumns, (std::set<std::pair<int64_t, int64_t>>{{0, 3}, {0, 4}, {0, 5}, {0, 6}, {0, 7}}));
}

TEST(LaneDecode, FrameCountsBelowOneStillDecodeOneFrame) {
    const Assets assets = smallAssets(4);
    ScriptedEngine engine(assets, 2);
    // Window 1 also has token 2 waiting at frame 1. It must not show up, because a count of -5 is
    // raised to one frame and no further.
    const auto encoded = encodedBatch(assets.configuration, 2, {{{0, 0}, 1}, {{1, 0}, 2}, {{1, 1}, 3}});
    WindowTokens lists(2);
    decodeBatch(assets, engine, engine.buffers, encoded, std::vector<int64_t>{0, -5}, lists, nullptr);
    EXPECT_EQ(lists.tokens[0], (std::vector<int64_t>{0}));
    EXPECT_EQ(lists.tokens[1], (std::vector<int64_t>{1}));
}

TEST(LaneDecode, ABatchSmallerThanTheLanesLeavesTheOtherLanesFree) {
    const Assets assets = smallAssets(4);
    ScriptedEngine engine(assets, 4);
    // Both windows take five steps, which is why lanes 0 and 1 are expected in every one. A token
    // ends its lane's step: window 0 covers frames 0-1, 2-5, 6-9, 10-13 and 14-15, window 1 covers
    // 0-3, 4-5 and then the same last three.
    const auto encoded = encodedBatch(assets.configuration, 2, {{{0, 1}, 1}, {{1, 5}, 2}});
    WindowTokens lists(2);
    decodeBatch(assets, engine, engine.buffers, encoded, std::vector<int64_t>{16, 16}, lists, nullptr);
    ASSERT_FALSE(engine.steps.empty());
    for (const auto& active : engine.steps) EXPECT_EQ(active, (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(lists.frames[0], (std::vector<int64_t>{1}));
    EXPECT_EQ(lists.frames[1], (std::vector<int64_t>{5}));
}

TEST(LaneDecode, LanesThatFinishTogetherTakeTheNextWindowsInLaneOrder) {
    const Assets assets = smallAssets(4);
    ScriptedEngine engine(assets, 8);
    // Twelve blank frames at four columns a step keep a lane busy for three steps, so the other
    // six lanes still hold their first windows in the second step.
    std::vector<int64_t> counts(20, 12);
    counts[3] = counts[5] = 4;  // one step each: lanes 3 and 5 finish first, in the same step
    const auto encoded = encodedBatch(assets.configuration, 20);
    WindowTokens lists(20);
    decodeBatch(assets, engine, engine.buffers, encoded, counts, lists, nullptr);

    ASSERT_GE(engine.windowsPerStep.size(), 2u);
    // Lanes 0 to 7 began with windows 0 to 7, so 8 and 9 are the next two, and the lower lane gets
    // the lower number.
    EXPECT_EQ(engine.windowsPerStep[1].at(3), 8);
    EXPECT_EQ(engine.windowsPerStep[1].at(5), 9);
    std::map<int64_t, int64_t> lastWindowOfLane;
    std::set<int64_t> seen;
    for (const auto& step : engine.windowsPerStep) {
        std::set<int64_t> inStep;
        for (const auto& [lane, window] : step) {
            EXPECT_TRUE(inStep.insert(window).second) << "two lanes hold window " << window;
            // Windows are handed out in rising order, so the number a lane holds may stay the same
            // or grow, but never fall.
            EXPECT_GE(window, lastWindowOfLane.count(lane) ? lastWindowOfLane[lane] : 0);
            lastWindowOfLane[lane] = window;
            seen.insert(window);
        }
    }
    EXPECT_EQ(seen.size(), 20u);
}

TEST(LaneDecode, AStepErrorKeepsFinishedWindowsAndTheTokensOfWindowsInProgress) {
    const Assets assets = smallAssets(4);
    ScriptedEngine engine(assets, 2, [](const LaneView& v) {
        if (v.window < 0) return pick(blank, 1);
        return pick(0, 1);  // a token at every frame
    });
    engine.afterStep = [](int64_t step) {
        // The third step fails with its scores already written, so the decode never reads them. By
        // then window 0 is done with its two frames, window 1 has the tokens of frames 0 and 1,
        // and window 2 has only just taken the free lane.
        if (step == 3) throw std::runtime_error("step failed");
    };
    const auto encoded = encodedBatch(assets.configuration, 3);
    WindowTokens lists(3);
    EXPECT_THROW(decodeBatch(assets, engine, engine.buffers, encoded, std::vector<int64_t>{2, 6, 6}, lists, nullptr),
                 std::runtime_error);
    EXPECT_EQ(lists.frames[0], (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(lists.frames[1], (std::vector<int64_t>{0, 1}));
    EXPECT_TRUE(lists.frames[2].empty());
}

TEST(LaneDecode, WithAGateAFreeLaneWaitsForTheNextWindowUntilHalfTheLanesAreBusy) {
    const Assets assets = smallAssets(4);
    ScriptedEngine engine(assets, 4);
    WindowGate gate;
    DecodeWorker worker;
    gate.markReady();  // window 0 only
    // Written on the worker's thread and read by the test's, hence atomic.
    std::atomic<int64_t> stepsTaken{0};
    engine.afterStep = [&](int64_t step) {
        stepsTaken = step;
        // This runs on the decode's own thread between steps 1 and 2, so window 2 is certain to be
        // ready when the decode next looks for work.
        if (step == 1) {
            gate.setIdleCores(3);  // the encodes' last round has begun
            gate.markReady();      // window 2
        }
    };
    const auto encoded = encodedBatch(assets.configuration, 3);
    WindowTokens lists(3);
    // Windows 0 and 1 need several steps of four frames, so their lanes are still busy when window
    // 2 joins in step 2.
    const std::vector<int64_t> counts{20, 20, 4};
    // Told the cores the encodes leave idle before the first step, and again before the first
    // step after they changed.
    std::vector<std::pair<size_t, int64_t>> told;
    // The decode blocks on the gate, so it needs a thread of its own while the test opens the
    // gate. The test reads lists and told only after done.get().
    auto done = worker.submit([&] {
        decodeBatch(assets, engine, engine.buffers, encoded, counts, lists, &gate, nullptr,
                    [&](int64_t idle) { told.emplace_back(engine.steps.size(), idle); });
    });
    // One lane of four busy: no step until window 1 is encoded.
    while (gate.waitingFor() != std::vector<int64_t>{1} && stepsTaken == 0) std::this_thread::yield();
    // The loop above also ends on a first step, so a decode that steps too early is reported here
    // instead of leaving the test spinning.
    EXPECT_EQ(stepsTaken, 0) << "the lone busy lane stepped";
    gate.markReady();
    done.get();
    // Two of four busy: the lanes step without window 2 and take it once it is encoded.
    ASSERT_GE(engine.steps.size(), 2u);
    EXPECT_EQ(engine.steps[0], (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(engine.steps[1], (std::vector<int64_t>{0, 1, 2}));
    EXPECT_EQ(told, (std::vector<std::pair<size_t, int64_t>>{{0, 0}, {1, 3}}));

    // Without a gate no encode runs beside the decode: nobody is told.
    WindowTokens after(3);
    told.clear();
    // The engine is reused and its step count goes on from the first run, so afterStep never sees
    // step 1 again and leaves the gate alone.
    decodeBatch(assets, engine, engine.buffers, encoded, counts, after, nullptr, nullptr,
                [&](int64_t idle) { told.emplace_back(engine.steps.size(), idle); });
    EXPECT_TRUE(told.empty());
    EXPECT_EQ(after.tokens, lists.tokens);
}

TEST(LaneDecode, WithAGateAndManyWindowsTheDecodeWaitsForTheFirstBeforeAnyStep) {
    const Assets assets = smallAssets(4);
    ScriptedEngine engine(assets, 8);
    WindowGate gate;
    DecodeWorker worker;
    const auto encoded = encodedBatch(assets.configuration, 20, {{{0, 2}, 2}, {{19, 0}, 3}});
    WindowTokens lists(20);
    const std::vector<int64_t> counts(20, 4);
    auto done = worker.submit([&] { decodeBatch(assets, engine, engine.buffers, encoded, counts, lists, &gate); });
    while (gate.waitingFor() != std::vector<int64_t>{0}) std::this_thread::yield();
    // The decode is blocked on window 0 at this point, so the test thread can look at steps
    // without a race.
    EXPECT_TRUE(engine.steps.empty());
    for (int i = 0; i < 20; ++i) gate.markReady();
    gate.finish(20);
    done.get();
    // Windows 0 and 19 carry the only tokens, codes 2 and 3, so the first and the last window are
    // both shown to reach their own lists.
    EXPECT_EQ(lists.tokens[0], (std::vector<int64_t>{1}));
    EXPECT_EQ(lists.tokens[19], (std::vector<int64_t>{2}));
}

}  // namespace
}  // namespace tovik
