// The engine over the generated test recogniser (tools/testmodels/recogniser.py): real graphs,
// real folders, and the decode driven through them.
#include "speech/recognition/BoostedChoice.h"
#include "speech/recognition/TransducerGraphs.h"
#include "speech/recognition/DecodeWorker.h"
#include "speech/recognition/FrameWindow.h"
#include "speech/recognition/LaneDecode.h"
#include "speech/recognition/SayoError.h"
#include "speech/runtime/sessions/TorchScriptSession.h"
#include "speech/runtime/inference/HalfFloat.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <set>
#include <system_error>
#include <thread>

namespace tovik {
namespace {

namespace fs = std::filesystem;

fs::path model(const std::string& name) { return test::testModelsDir() / name; }

// What a recogniser builds when it loads a folder, in the same order.
struct Loaded {
    // Members are destroyed in reverse order, so the engine goes before the struct lets go of its
    // share of the buffers the engine was built on.
    Assets assets;
    std::shared_ptr<PipelineBuffers> buffers;
    std::unique_ptr<TransducerGraphs> engine;
};

// The steps depend on each other. The lane count comes straight from the decode graph in the
// folder, the buffers are sized with that count and the configuration, and the engine is then
// built on those buffers. A folder whose metadata cannot be read therefore fails before a graph is
// opened.
Loaded load(const fs::path& directory, int64_t slots = 1) {
    Loaded loaded;
    loaded.assets = Assets::read(directory);
    const int64_t lanes = TransducerGraphs::decodeLanes(directory);
    loaded.buffers = std::make_shared<PipelineBuffers>(loaded.assets.configuration, lanes, 1, slots);
    loaded.engine = std::make_unique<TransducerGraphs>(directory, loaded.buffers,
                                                   loaded.assets.configuration);
    return loaded;
}

// The message of what loading and then encoding one second of silence throws.
std::string failureOf(const fs::path& directory) {
    // Each kind of exception becomes a short text, so one table can compare them all. Only a
    // SayoError keeps its own wording; JSON and graph failures are reduced to a fixed word because
    // their details come from elsewhere. An exception of another type leaves the function and
    // fails the test.
    try {
        Loaded loaded = load(directory);
        const Configuration& c = loaded.assets.configuration;
        std::vector<float> second(16000, 0.0f);
        // encode writes one half-float for each channel of each encoder frame, so a window's block
        // is encFrames x jointHidden values. Encoding at all is what reaches a graph that loads
        // well but returns a wrong shape, as with encoder-long-output.
        std::vector<uint16_t> destination(static_cast<size_t>(c.encFrames * c.jointHidden));
        std::span<const float> window(second);
        loaded.engine->encode(std::span(&window, 1), 0, destination);
    } catch (const SayoError& error) {
        return error.message();
    } catch (const MetadataDecodingError&) {
        return "JSON";
    } catch (const GraphError&) {
        return "graph";
    } catch (const std::system_error& error) {
        // The numeric code is compared rather than the text, since the wording of a system error
        // differs between platforms. A folder without metadata gives "system " followed by ENOENT.
        return std::string("system ") + std::to_string(error.code().value());
    }
    return "loaded";
}

TEST(RecogniserFolder, EveryBrokenFolderFailsWithItsOwnMessage) {
    const fs::path broken = model("recogniser-broken");
    auto missing = [&](const std::string& folder, const std::string& graph) {
        return "invalid model: missing " + graph + " in " + (broken / folder).string();
    };
    // The messages also pin the order of the checks. For missing-decoder the result is a graph
    // error and not a "missing decoder.mlmodelc" message, because load() asks the decode graph for
    // its lanes before the engine looks at the folder.
    const std::pair<std::string, std::string> cases[] = {
        {"missing-meta", "system " + std::to_string(ENOENT)},
        {"malformed-meta", "JSON"},
        {"missing-key", "JSON"},
        {"wrong-type", "JSON"},
        {"bad-geometry", "invalid model: model metadata has invalid geometry"},
        {"zero-valid-frames", "invalid model: model metadata has invalid geometry"},
        {"bad-vocabulary", "invalid model: model metadata has an invalid vocabulary"},
        {"negative-duration", "invalid model: model metadata has an invalid vocabulary"},
        {"bad-decode-geometry", "invalid model: model metadata has invalid decode geometry"},
        {"oversized-geometry", "invalid model: model metadata has sizes this system cannot hold"},
        {"short-vocabulary", "invalid model: vocabulary is smaller than the model's vocab size"},
        {"short-embedding", "invalid model: embedding.f16 has 351 bytes, expected 352"},
        {"missing-mel", missing("missing-mel", "mel.mlmodelc")},
        {"missing-encoder", missing("missing-encoder", "encoder.mlmodelc")},
        {"missing-decoder", "graph"},  // the lane count is read first, straight from the graph
        {"corrupt-encoder", "graph"},
        {"decoder-without-embed", "invalid model: decode step is missing its embed input"},
        {"decoder-without-lanes", "invalid model: decode step is missing its embed input"},
        {"metadata-disagrees-with-decoder",
         "invalid model: decode step declares h_in as [8, 32, 1, 1], the model metadata gives [8, 16, 1, 1]"},
        {"encoder-long-output", "invalid model: encoder returned enc_proj of shape [1, 4, 1, 64], expected [1, 4, 1, 63]"},
    };
    for (const auto& [folder, expected] : cases) EXPECT_EQ(failureOf(broken / folder), expected) << folder;
    // The intact folder must pass through the same helper, which shows that the failures above
    // come from the folders and not from the way they are loaded.
    EXPECT_EQ(failureOf(model("recogniser")), "loaded");
}

// The engine's own checks, for buffers a caller made without asking the decode step.
TEST(RecogniserFolder, TheEngineChecksTheDecodeStepItLoads) {
    const fs::path broken = model("recogniser-broken");
    const Assets assets = Assets::read(model("recogniser"));
    // Fixing the lane count at 8 skips decodeLanes(), the step that stops these folders in load().
    // That is why decoder-without-lanes reports "declares no lanes" here but a missing embed input
    // in the table above. The configuration comes from the intact folder, so only the decode step
    // differs.
    auto engineFailure = [&](const std::string& folder) -> std::string {
        auto buffers = std::make_shared<PipelineBuffers>(assets.configuration, 8, 1, 1);
        try {
            TransducerGraphs(broken / folder, buffers, assets.configuration);
        } catch (const SayoError& error) {
            return error.message();
        }
        return "loaded";
    };
    EXPECT_EQ(engineFailure("decoder-without-lanes"), "invalid model: decode step declares no lanes");
    EXPECT_EQ(engineFailure("decoder-without-embed"), "invalid model: decode step is missing its embed input");
    EXPECT_EQ(engineFailure("missing-decoder"),
              "invalid model: missing decoder.mlmodelc in " + (broken / "missing-decoder").string());
}

TEST(RecogniserFolder, NarrowDecodeFunctionsAreLoadedBelowTheLaneCountAndChosenByBusyLanes) {
    // The narrow list holds the widths below the full lane count, and busyToStep pairs a number of
    // busy lanes with the width that should run. The smallest width that fits is chosen: with 1,
    // 2, 4 and 8 available, 3 busy lanes run on 4 and 5 run on 8. Where the width 2 is absent, 2
    // busy lanes also run on 4.
    struct Case {
        const char* folder;
        int64_t lanes;
        std::vector<int64_t> narrow;
        std::vector<std::pair<int64_t, int64_t>> busyToStep;
    } cases[] = {
        {"recogniser", 8, {1, 2, 4}, {{1, 1}, {2, 2}, {3, 4}, {4, 4}, {5, 8}, {8, 8}}},
        {"recogniser-lanes16", 16, {1, 2, 4, 8}, {{3, 4}, {8, 8}, {9, 16}}},
        {"recogniser-lanes1", 1, {}, {{1, 1}}},
        {"recogniser-no-decoder2", 8, {1, 4}, {{2, 4}}},
    };
    for (const Case& c : cases) {
        Loaded loaded = load(model(c.folder));
        EXPECT_EQ(loaded.engine->decodeLanes(), c.lanes) << c.folder;
        EXPECT_EQ(loaded.engine->narrowLanes(), c.narrow) << c.folder;
        for (const auto& [busy, step] : c.busyToStep) EXPECT_EQ(loaded.engine->stepLanes(busy), step) << c.folder;
    }
}

TEST(RecogniserFolder, SlotCountsAreCappedAndHugeGeometriesAreRefused) {
    const Configuration c = Assets::read(model("recogniser")).configuration;
    // Requests are clamped to the range 1 to 64: a billion slots become 64, while 0 and -3 become
    // 1.
    EXPECT_EQ(PipelineBuffers(c, 8, 1, 1'000'000'000).slots.size(), 64u);
    EXPECT_EQ(PipelineBuffers(c, 8, 1, 0).slots.size(), 1u);
    EXPECT_EQ(PipelineBuffers(c, 8, 1, -3).slots.size(), 1u);
    // The third argument is 0 here, and the rows still have a leading dimension of 1. Looking at
    // the second slot shows that later slots get the same full shape as the first.
    const PipelineBuffers buffers(c, 8, 0, 2);
    EXPECT_EQ(buffers.slots[1].rows.shape(), (std::vector<int64_t>{1, 160, 1, 502}));
    EXPECT_EQ(halfToFloat(buffers.padMask.values()[62]), 1.0f);
    try {
        // The size has to be refused before memory is asked for. The expected result is a
        // SayoError with its own message; a std::bad_alloc would not be caught here and would fail
        // the test.
        PipelineBuffers(c, int64_t(1) << 40, 1, 4);
        FAIL() << "a trillion lanes were allocated";
    } catch (const SayoError& error) {
        EXPECT_EQ(error.message(), "invalid model: model needs buffers too large to allocate");
    }
}

// Samples of a tone at `hz` for `seconds` (amplitude 0.3), or silence for hz 0.
void append(std::vector<float>& samples, double hz, double seconds) {
    // The product is truncated to whole samples, so 0.3 s gives 4800. Tests that rely on an exact
    // total length assert it after the last call.
    const auto count = static_cast<size_t>(seconds * 16000);
    for (size_t i = 0; i < count; ++i) {
        // The phase starts at zero with each call because i does, so a tone does not continue the
        // wave of the one before it.
        samples.push_back(hz == 0 ? 0.0f : static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * hz * i / 16000.0)));
    }
}

void appendNoise(std::vector<float>& samples, double seconds) {
    // The generator is seeded anew in each call, so repeated calls append the same noise and a run
    // can be repeated. The standard fixes the output of mt19937 but not how the distribution maps
    // it, so exact samples may differ between standard libraries.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-0.5f, 0.5f);
    for (size_t i = 0; i < static_cast<size_t>(seconds * 16000); ++i) samples.push_back(uniform(random));
}

// Encodes the windows one after another on slot 0, each into its own block of one shared array,
// then decodes them all as a single batch without a gate or a booster. Window i starts at i x
// block, which is the layout decodeBatch reads.
WindowTokens encodeAndDecode(Loaded& loaded, const std::vector<std::vector<float>>& windows) {
    const Configuration& c = loaded.assets.configuration;
    const int64_t block = c.encFrames * c.jointHidden;
    std::vector<uint16_t> encoded(static_cast<size_t>(block) * windows.size());
    std::vector<int64_t> counts;
    for (size_t i = 0; i < windows.size(); ++i) {
        std::span<const float> window(windows[i]);
        loaded.engine->encode(std::span(&window, 1), 0,
                              std::span(encoded).subspan(i * static_cast<size_t>(block), static_cast<size_t>(block)));
        // Eight mel frames make one encoder frame, rounded up and capped at the window's
        // encFrames. 80000 samples give 501 mel frames, and (501 + 7) / 8 is 63; an empty window
        // counts as one mel frame and so as one encoder frame.
        counts.push_back(std::min((std::max<int64_t>(maskedMelFrames(static_cast<int64_t>(windows[i].size()), c), 1) + 7) / 8,
                                  c.encFrames));
    }
    WindowTokens lists(windows.size());
    decodeBatch(loaded.assets, *loaded.engine, *loaded.buffers, encoded, counts, lists, nullptr);
    return lists;
}

TEST(RecogniserFolder, ToneBurstsBecomeTheirPiecesAtTheirOnsetAndNoiseIsBlank) {
    Loaded loaded = load(model("recogniser"));
    std::vector<float> full;
    append(full, 0, 0.5);
    append(full, 400, 0.3);   // ▁we at 0.48 s
    append(full, 0, 0.2);
    append(full, 1600, 0.3);  // ▁hel at 1.04 s
    append(full, 1800, 0.3);  // lo at 1.28 s
    append(full, 0, 0.4);
    appendNoise(full, 1.0);
    append(full, 0, 0.3);
    append(full, 2200, 0.5);  // ▁tovik at 3.28 s
    append(full, 0, 1.2);
    // The pieces add up to exactly 5 s. The frames expected below are the onset divided by 0.08 s,
    // rounded to the nearest: 0.5 s is 6.25 and gives 6, 1.0 s is 12.5 and gives 13, 3.3 s is
    // 41.25 and gives 41.
    ASSERT_EQ(full.size(), 80000u);
    std::vector<float> shortWindow;
    append(shortWindow, 1000, 0.4);  // ▁to
    append(shortWindow, 0, 0.16);
    append(shortWindow, 1200, 0.3);  // day at 0.56 s, in the last frames of a short window
    std::vector<float> noise;
    appendNoise(noise, 5.0);

    // The last window has no samples at all. It still takes part in the batch with a count of one
    // frame and must come back with an empty list.
    const WindowTokens lists = encodeAndDecode(loaded, {full, shortWindow, noise, {}});
    EXPECT_EQ(lists.tokens[0], (std::vector<int64_t>{0, 6, 7, 9}));
    EXPECT_EQ(lists.frames[0], (std::vector<int64_t>{6, 13, 16, 41}));
    // An end is the piece's frame plus its duration, so these four last 1, 1, 2 and 3 frames.
    EXPECT_EQ(lists.ends[0], (std::vector<int64_t>{7, 14, 18, 44}));
    EXPECT_EQ(lists.tokens[1], (std::vector<int64_t>{3, 4}));
    EXPECT_EQ(lists.frames[1], (std::vector<int64_t>{0, 7}));
    EXPECT_TRUE(lists.tokens[2].empty());
    EXPECT_TRUE(lists.tokens[3].empty());
}

TEST(RecogniserFolder, EncodesOnDifferentSlotsAtTheSameTimeMatchOneAtATime) {
    Loaded loaded = load(model("recogniser"), 4);
    const Configuration& c = loaded.assets.configuration;
    const auto block = static_cast<size_t>(c.encFrames * c.jointHidden);
    // Each window has its own tone and its own onset, 0.1 s later than the one before, so samples
    // or output mixed up between slots would change the result.
    std::vector<std::vector<float>> windows(8);
    const double tones[] = {400, 600, 800, 1000, 1200, 1400, 1600, 2200};
    for (size_t i = 0; i < windows.size(); ++i) {
        append(windows[i], 0, 0.1 * static_cast<double>(i));
        append(windows[i], tones[i], 0.5);
        append(windows[i], 0, 1.0);
    }
    auto encodeInto = [&](std::vector<uint16_t>& out, size_t i, int64_t slot) {
        std::span<const float> window(windows[i]);
        loaded.engine->encode(std::span(&window, 1), slot, std::span(out).subspan(i * block, block));
    };
    std::vector<uint16_t> serial(block * windows.size()), parallel(block * windows.size());
    for (size_t i = 0; i < windows.size(); ++i) encodeInto(serial, i, 0);
    std::vector<std::thread> threads;
    for (int64_t slot = 0; slot < 4; ++slot) {
        // The slot is captured by value because the loop variable changes while the threads run.
        // Each thread keeps to one slot and takes every fourth window, for instance 1 and 5 on
        // slot 1, so no two threads share a slot or write to the same block and no lock is needed
        // here.
        threads.emplace_back([&, slot] {
            for (size_t i = static_cast<size_t>(slot); i < windows.size(); i += 4) encodeInto(parallel, i, slot);
        });
    }
    for (auto& thread : threads) thread.join();
    // The comparison is of the raw half-float bits, with no tolerance. It can be made only after
    // every thread has been joined.
    EXPECT_EQ(parallel, serial);
    const float pieces[] = {1, 2, 3, 4, 5, 6, 7, 10};  // 1 + the piece of each window's tone
    for (size_t i = 0; i < windows.size(); ++i) {
        float onsets = 0;  // channel 0 holds the one onset
        // Channel 0 fills the first encFrames values of a block. Summing it gives the piece value
        // only if the tone was marked at a single frame; an onset marked twice would double the
        // sum.
        for (size_t t = 0; t < static_cast<size_t>(c.encFrames); ++t) onsets += halfToFloat(serial[i * block + t]);
        EXPECT_EQ(onsets, pieces[i]) << "window " << i;
    }
}

// Channel 3 of the test encoder shows which frames the key bias let in.
TEST(RecogniserFolder, KeyBiasLetsInTheEncoderFramesTheWindowBegins) {
    Loaded loaded = load(model("recogniser"));
    const Configuration& c = loaded.assets.configuration;
    // An encoder frame spans 1280 samples and a begun frame counts in full. 32000 samples let in
    // 25 frames and one more sample makes it 26; 80000 samples are 62.5 frames and give 63. An
    // empty window still lets in one.
    for (const auto& [samples, expected] : std::vector<std::pair<size_t, int64_t>>{{0, 1}, {1, 1}, {1280 * 25, 25},
                                                                                    {1280 * 25 + 1, 26}, {80000, 63}}) {
        std::vector<float> window(samples, 0.1f);
        std::vector<uint16_t> out(static_cast<size_t>(c.encFrames * c.jointHidden));
        std::span<const float> view(window);
        loaded.engine->encode(std::span(&view, 1), 0, out);
        int64_t letIn = 0;
        // Channels lie one after another, each encFrames long, so channel 3 starts at 3 x
        // encFrames. The comparison adds 1 for each frame that was let in.
        for (int64_t t = 0; t < c.encFrames; ++t) letIn += halfToFloat(out[static_cast<size_t>(3 * c.encFrames + t)]) > 0.5f;
        EXPECT_EQ(letIn, expected) << samples << " samples";
    }
}

// Encoder output written by hand: channel 0 = 1 + piece (0 blank), channel 1 = 1 + duration index.
struct HandBatch {
    // Held by reference, so the configuration must outlive the batch, also after the batch has
    // been moved. The values start at zero, which makes each frame that is not set a blank without
    // a chosen duration.
    const Configuration& c;
    std::vector<uint16_t> values;
    HandBatch(const Configuration& configuration, size_t windows)
        : c(configuration), values(windows * static_cast<size_t>(configuration.encFrames * configuration.jointHidden)) {}
    void set(int64_t window, int64_t channel, int64_t frame, float value) {
        // The order is window, then channel, then frame. With 4 channels of 63 frames, frame 2 of
        // channel 0 in window 1 is at (1 x 4 + 0) x 63 + 2 = 254.
        values[static_cast<size_t>((window * c.jointHidden + channel) * c.encFrames + frame)] = floatToHalf(value);
    }
    // Both values are stored plus one because zero means that nothing was set. With the default of
    // -1 the duration channel is left alone and the test graph picks the duration itself.
    void piece(int64_t window, int64_t frame, int64_t id, int64_t durationIndex = -1) {
        set(window, 0, frame, static_cast<float>(id + 1));
        if (durationIndex >= 0) set(window, 1, frame, static_cast<float>(durationIndex + 1));
    }
    // Writes only the duration and leaves channel 0 as it is, so a frame that already holds a
    // piece stays a piece.
    void blank(int64_t window, int64_t frame, int64_t durationIndex) { set(window, 1, frame, static_cast<float>(durationIndex + 1)); }
};

TEST(RecogniserFolder, BlanksAndZeroDurationsAdvanceAsTheDecodeRulesSay) {
    Loaded loaded = load(model("recogniser"));
    const Configuration& c = loaded.assets.configuration;
    HandBatch batch(c, 3);
    // Window 0: blanks of durations 0, 1, 2, 3, 4 at frames 0, 1, 2, 4, 7 reach frame 11.
    for (const auto& [frame, index] : std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {1, 1}, {2, 2}, {4, 3}, {7, 4}}) {
        // A blank of duration 0 still moves on by one frame, since the lane could otherwise never
        // leave it. The path is 0 to 1, 1 to 2, 2 to 4, 4 to 7 and 7 to 11, where the next piece
        // waits.
        batch.blank(0, frame, index);
    }
    batch.piece(0, 3, 1);  // skipped by the blank of duration 2 at frame 2
    batch.piece(0, 11, 2, 1);
    // Window 1: a blank of duration 2, then a piece of duration 3 at frame 2; the next step starts at 5.
    batch.blank(1, 0, 2);
    batch.piece(1, 2, 5, 3);
    batch.piece(1, 4, 6);  // inside the piece's duration: never decoded
    batch.piece(1, 5, 7, 1);
    // Window 2: a piece of duration 0 holds the lane at frame 0 until the tenth forces it on.
    batch.piece(2, 0, 9, 0);
    batch.piece(2, 2, 3, 1);

    WindowTokens lists(3);
    decodeBatch(loaded.assets, *loaded.engine, *loaded.buffers, batch.values, std::vector<int64_t>{20, 8, 4}, lists,
                nullptr);
    EXPECT_EQ(lists.tokens[0], (std::vector<int64_t>{2}));
    EXPECT_EQ(lists.frames[0], (std::vector<int64_t>{11}));
    EXPECT_EQ(lists.tokens[1], (std::vector<int64_t>{5, 7}));
    EXPECT_EQ(lists.frames[1], (std::vector<int64_t>{2, 5}));
    EXPECT_EQ(lists.ends[1], (std::vector<int64_t>{5, 6}));
    // Ten copies of piece 9, all at frame 0, followed by piece 3 at frame 2.
    std::vector<int64_t> tokens(10, 9), frames(10, 0);
    tokens.push_back(3);
    frames.push_back(2);
    EXPECT_EQ(lists.tokens[2], tokens);
    EXPECT_EQ(lists.frames[2], frames);
}

// A batch of hand-written windows that exercises every rule: pieces, blanks and durations drawn
// at random, frame counts from 0 to past the window.
std::pair<HandBatch, std::vector<int64_t>> randomBatch(const Configuration& c, size_t windows) {
    std::mt19937 random(11);
    HandBatch batch(c, windows);
    std::vector<int64_t> counts;
    for (size_t w = 0; w < windows; ++w) {
        // With 63 encoder frames the counts run from 0 to 66, so some windows have nothing to
        // decode and others claim more frames than their block holds.
        counts.push_back(std::uniform_int_distribution<int64_t>(0, c.encFrames + 3)(random));
        for (int64_t t = 0; t < c.encFrames; ++t) {
            // Of ten equally likely kinds, 0 is a piece with a set duration, 1 and 2 are pieces
            // whose duration the graph picks, 3 and 4 are blanks with a set duration, and the
            // other five leave the frame blank. All three numbers are drawn for each frame, used
            // or not, so changing one case does not shift the later draws.
            const int kind = std::uniform_int_distribution<int>(0, 9)(random);
            const auto index = std::uniform_int_distribution<int64_t>(0, 4)(random);
            const auto id = std::uniform_int_distribution<int64_t>(0, 9)(random);
            if (kind < 3) batch.piece(static_cast<int64_t>(w), t, id, kind == 0 ? index : -1);
            else if (kind < 5) batch.blank(static_cast<int64_t>(w), t, index);
        }
    }
    return {std::move(batch), counts};
}

// Runs the decode on a worker while this thread announces the windows one at a time, so the decode
// can meet a batch that is only partly ready. The task refers to local variables of this function,
// so it must have ended before they go out of scope.
WindowTokens decodeGated(Loaded& loaded, const std::vector<uint16_t>& encoded, const std::vector<int64_t>& counts) {
    DecodeWorker worker;
    WindowGate gate;
    WindowTokens lists(counts.size());
    auto done = worker.submit([&] { decodeBatch(loaded.assets, *loaded.engine, *loaded.buffers, encoded, counts, lists, &gate); });
    for (size_t i = 0; i < counts.size(); ++i) {
        gate.markReady();
        // Gives the worker a chance to run between two windows. The result must be the same
        // whichever thread gets ahead.
        std::this_thread::yield();
    }
    // Tells the gate the final number of windows, so the decode knows that no more will be
    // announced.
    gate.finish(static_cast<int64_t>(counts.size()));
    done.get();
    return lists;
}

TEST(RecogniserFolder, TheSameBatchDecodesAlikeOnAnyNumberOfLanesWithOrWithoutTheGate) {
    Loaded reference = load(model("recogniser-lanes1"));
    // Plain references, not a structured binding: clang before 16 cannot capture one in a lambda.
    auto generated = randomBatch(reference.assets.configuration, 37);
    HandBatch& batch = generated.first;
    std::vector<int64_t>& counts = generated.second;
    // The reference comes from the folder with one lane, where windows cannot share a decode step
    // and so cannot influence one another.
    const WindowTokens expected =
        [&] {
            WindowTokens lists(counts.size());
            decodeBatch(reference.assets, *reference.engine, *reference.buffers, batch.values, counts, lists, nullptr);
            return lists;
        }();
    size_t emitted = 0;
    for (const auto& tokens : expected.tokens) emitted += tokens.size();
    // Guards against a batch that decodes to almost nothing, for which the comparisons below would
    // hold without testing much.
    ASSERT_GT(emitted, 200u);

    for (const char* folder : {"recogniser-lanes1", "recogniser", "recogniser-lanes16", "recogniser-no-decoder2"}) {
        Loaded loaded = load(model(folder));
        // 37 windows are more than the widest folder has lanes, so lanes must be refilled with
        // waiting windows. Three windows leave lanes idle in the folders with 8 and 16 lanes,
        // which is where narrower steps come in.
        for (size_t windows : {counts.size(), size_t(3)}) {
            // A prefix of the counts is enough to decode fewer windows, since window w sits at the
            // same offset in the values however many follow it.
            const std::vector<int64_t> some(counts.begin(), counts.begin() + static_cast<ptrdiff_t>(windows));
            WindowTokens ungated(windows);
            decodeBatch(loaded.assets, *loaded.engine, *loaded.buffers, batch.values, some, ungated, nullptr);
            const WindowTokens gated = decodeGated(loaded, batch.values, some);
            for (size_t w = 0; w < windows; ++w) {
                // The cast gives both pointers the same type; the braces would otherwise mix a
                // const and a non-const pointer and the list's type could not be deduced.
                for (const WindowTokens* lists : {static_cast<const WindowTokens*>(&ungated), &gated}) {
                    EXPECT_EQ(lists->tokens[w], expected.tokens[w]) << folder << " window " << w;
                    EXPECT_EQ(lists->frames[w], expected.frames[w]) << folder << " window " << w;
                    EXPECT_EQ(lists->ends[w], expected.ends[w]) << folder << " window " << w;
                }
            }
        }
    }
}

// Opens a trial at a window's first token and never confirms it, so every window ends with a
// rollback and is decoded again from the trial's state.
class DoubtingBooster final : public DecodeBooster {
public:
    // Keeps the best piece, so this booster changes no choice and any difference from a plain
    // decode must come from the rollback.
    int64_t chooseBoosted(LaneDecode&, int64_t, int64_t, int64_t best) override { return best; }
    Emission checkEmission(LaneDecode& decode, int64_t l, int64_t, int64_t, int64_t column) override {
        DecodeLane& lane = decode.lane(l);
        // A mark of zero or more shows that the lane has been rolled back. The window is recorded
        // and the piece let through without opening a new trial, so the second pass can run to its
        // end.
        if (lane.rollbackMark.first >= 0) {
            rolledBack.insert(lane.window);
            return Emission::emit;
        }
        // One trial is opened per pass, at the first emission. Later emissions leave it as it is,
        // so a rollback goes back to the beginning of the window's tokens and not to a later one.
        if (!lane.trial) {
            DecodeTrial trial;
            trial.position = lane.position;
            trial.label = lane.label;
            trial.emitted = lane.emitted;
            // The number of tokens already listed for the window, which tells a rollback how much
            // of the list to keep.
            trial.count = static_cast<int64_t>(decode.lists().tokens[static_cast<size_t>(lane.window)].size());
            auto h = decode.buffers().hIn.row(l);
            auto c = decode.buffers().cIn.row(l);
            // The lane's rows of the decoder state are copied, because the shared buffers go on
            // changing as the decode steps ahead. Replaying from the old position with a newer
            // state could give other pieces.
            trial.h.assign(h.begin(), h.end());
            trial.c.assign(c.begin(), c.end());
            // The position is where the current step starts and the column is an offset within it,
            // so the sum is the frame of the piece itself.
            trial.frame = lane.position + column;
            lane.trial = std::move(trial);
        }
        return Emission::emit;
    }
    std::set<int64_t> rolledBack;
};

TEST(RecogniserFolder, AWindowEndingInAnUnconfirmedTrialIsRolledBackAndDecodedAgainAlike) {
    Loaded loaded = load(model("recogniser"));
    HandBatch batch(loaded.assets.configuration, 3);
    for (int64_t w = 0; w < 3; ++w) {
        // The windows hold the same pieces 2, 6, 0 and 3, each window one frame later than the one
        // before. The last piece of window 2 is at frame 15, well inside the count of 20.
        for (int64_t frame : {2, 6, 10, 13}) batch.piece(w, frame + w, frame % 10);
    }
    const std::vector<int64_t> counts{20, 20, 20};
    WindowTokens plain(3), boosted(3);
    decodeBatch(loaded.assets, *loaded.engine, *loaded.buffers, batch.values, counts, plain, nullptr);
    DoubtingBooster booster;
    decodeBatch(loaded.assets, *loaded.engine, *loaded.buffers, batch.values, counts, boosted, nullptr, &booster);
    // Shows that a rollback really took place in all three windows. Without this the equal lists
    // below could also mean that no trial was ever undone.
    EXPECT_EQ(booster.rolledBack, (std::set<int64_t>{0, 1, 2}));
    EXPECT_EQ(boosted.tokens, plain.tokens);
    EXPECT_EQ(boosted.frames, plain.frames);
    EXPECT_EQ(boosted.ends, plain.ends);
    // The pieces start at 2, 6, 10 and 13, so the durations the graph picked are 1, 1, 2 and 3.
    // Piece 0 lasts 2 frames here but 1 in the tone test, so durations are not fixed per piece,
    // and equal ends are a real check on the replay.
    EXPECT_EQ(plain.ends[0], (std::vector<int64_t>{3, 7, 12, 16}));
}

TEST(RecogniserFolder, AWrongDecodeStepOutputIsRefusedBeforeItIsCopied) {
    const fs::path folder = model("recogniser-broken") / "decoder-wide-state";
    // Loading is outside the try block because it must succeed: the wrong shape appears only in
    // what the step returns. Four blank frames are enough to make it run once.
    Loaded loaded = load(folder);
    HandBatch batch(loaded.assets.configuration, 1);
    WindowTokens lists(1);
    try {
        decodeBatch(loaded.assets, *loaded.engine, *loaded.buffers, batch.values, std::vector<int64_t>{4}, lists, nullptr);
        FAIL() << "decoded";
    } catch (const SayoError& error) {
        EXPECT_EQ(error.message(),
                  "invalid model: decode step returned h_out of shape [8, 64, 1, 1], expected [8, 32, 1, 1]");
    }
}

TEST(RecogniserFolder, DevtoolSayoEncodePrintsEveryWindowsFramesAndTokens) {
    test::TempDir dir;
    const std::string wav = (dir / "tones.wav").string();
    // 0.5 s silence, 1600 Hz and 1800 Hz for 0.3 s each, 5 s silence, 2200 Hz: at 44.1 kHz in stereo.
    const std::string sox = "sox -n -r 44100 -c 2 -b 16 " + test::shellQuote(wav) +
                            " synth 0.5 sine 0 vol 0 : synth 0.3 sine 1600 vol 0.3 : synth 0.3 sine 1800 vol 0.3"
                            " : synth 5 sine 0 vol 0 : synth 0.4 sine 2200 vol 0.3 : synth 0.5 sine 0 vol 0";
    // Needs the sox program on the machine. The file lasts 7 s, so it is split into a window of 5
    // s and one of 2 s.
    ASSERT_EQ(test::runCommand(sox).status, 0);
    const auto result = test::runCommand(tovik::test::devtoolPath().string() + " sayo-encode " +
                                         test::shellQuote(model("recogniser").string()) + " " + test::shellQuote(wav));
    ASSERT_EQ(result.status, 0);
    const auto out = nlohmann::json::parse(result.output);
    ASSERT_EQ(out["windows"].size(), 2u);
    EXPECT_EQ(out["windows"][0]["frames"], 63);
    // The remaining 2 s are 32000 samples, which give 201 mel frames and (201 + 7) / 8 = 26
    // encoder frames.
    EXPECT_EQ(out["windows"][1]["frames"], 26);
    std::vector<std::pair<std::string, int64_t>> tokens;
    for (const auto& window : out["windows"]) {
        for (const auto& token : window["tokens"]) tokens.emplace_back(token["piece"], token["frame"]);
    }
    // Frames count from the start of their own window. The last tone starts at 6.1 s, which is 1.1
    // s into the second window, or 13.75 frames, and is reported at 14.
    EXPECT_EQ(tokens, (std::vector<std::pair<std::string, int64_t>>{{"▁hel", 6}, {"lo", 10}, {"▁tovik", 14}}));
}

TEST(FrameWindow, SamplesFollowHalfAnFFTOfZerosAndOnlyFullWindowsGetADecayingTail) {
    Configuration c;
    c.hopLength = 4;
    c.nRows = 6;
    c.nFFT = 4;
    c.nSamples = 16;
    c.nPaddedSamples = 22;
    c.preemph = 0.5f;
    // Maps a position in the padded signal to its place in the block. Each hop of 4 samples is a
    // column, and the 6 columns are stored row by row: position 18 is row 2 of column 4, at 2 x 6
    // + 4 = 16.
    auto positionOf = [&](int64_t p) { return static_cast<size_t>((p % 4) * 6 + p / 4); };

    std::vector<float> full(16);
    for (size_t k = 0; k < full.size(); ++k) full[k] = static_cast<float>(k + 1);
    // The block starts full of nines, so an element that frameWindow leaves unwritten shows up as
    // a mismatch, including those that should be zero.
    std::vector<uint16_t> block(24, floatToHalf(9.0f));
    frameWindow(full, c, block);
    std::vector<float> expected(24, 0.0f);
    // Half of nFFT is 2, so the 16 samples take positions 2 to 17 and the tail starts at 18.
    for (int64_t k = 0; k < 16; ++k) expected[positionOf(k + 2)] = static_cast<float>(k + 1);
    expected[positionOf(18)] = 8;  // 16 x 0.5
    expected[positionOf(19)] = 4;
    expected[positionOf(20)] = 2;
    expected[positionOf(21)] = 1;  // position 22 is past n_padded_samples
    for (size_t i = 0; i < block.size(); ++i) EXPECT_EQ(halfToFloat(block[i]), expected[i]) << "element " << i;

    // One sample fewer makes the window short: position 17 becomes zero and the tail disappears.
    // The same block is used again, so the old tail also has to be overwritten.
    const std::vector<float> shortWindow(full.begin(), full.end() - 1);
    frameWindow(shortWindow, c, block);
    expected[positionOf(17)] = 0;
    for (int64_t p = 18; p < 22; ++p) expected[positionOf(p)] = 0;
    for (size_t i = 0; i < block.size(); ++i) EXPECT_EQ(halfToFloat(block[i]), expected[i]) << "element " << i;
}

TEST(FrameWindow, ValidMelAndEncoderFramesOfAWindow) {
    Configuration c;
    c.hopLength = 160;
    c.validFrames = 501;
    c.encFrames = 63;
    // The mel count is samples / 160 + 1, capped at 501. The encoder count is samples / 1280
    // rounded up, at least 1 and at most 63. They change at different points: 3840 and 3841
    // samples both have 25 mel frames, but 3 and 4 encoder frames.
    struct Case {
        int64_t samples, mel, encoder;
    } cases[] = {{0, 1, 1}, {159, 1, 1}, {160, 2, 1}, {1280 * 3, 25, 3}, {1280 * 3 + 1, 25, 4},
                 {80000, 501, 63}, {1'000'000, 501, 63}};
    for (const Case& k : cases) {
        EXPECT_EQ(maskedMelFrames(k.samples, c), k.mel) << k.samples;
        EXPECT_EQ(keyBiasFrames(k.samples, c), k.encoder) << k.samples;
    }
}

// A best piece at `frame` with a second piece `gap` below it (recogniser-runner-up only).
void closeCall(HandBatch& batch, int64_t window, int64_t frame, int64_t best, int64_t second, float gap) {
    // The best piece goes in as usual, the second goes into channel 2 with the same plus-one rule,
    // and channel 3 carries the gap with 2 added, so a gap of 3.5 is stored as 5.5.
    batch.piece(window, frame, best);
    batch.set(window, 2, frame, static_cast<float>(second + 1));
    batch.set(window, 3, frame, 2.0f + gap);
}

// Pieces of the test recogniser.
enum : int64_t { we = 0, home = 2, hel = 6, lo = 7 };

// Decodes with a booster made from the phrases, or without one when make() gives nothing back. The
// choice is built anew for each call, so no trial carries over from one decode to the next, and
// both objects live until the decode has returned.
WindowTokens decodeWith(Loaded& loaded, const HandBatch& batch, std::span<const int64_t> counts,
                        const std::vector<std::string>& phrases) {
    WindowTokens lists(counts.size());
    const auto booster = Booster::make(phrases, loaded.assets.vocabulary);
    std::optional<BoostedChoice> choice;
    if (booster) choice.emplace(*booster);
    decodeBatch(loaded.assets, *loaded.engine, *loaded.buffers, batch.values, counts, lists, nullptr,
                choice ? &*choice : nullptr);
    return lists;
}

TEST(BoostedDecode, APhrasePieceWinsOnlyWhenItsBoostedScoreBeatsTheBest) {
    Loaded loaded = load(model("recogniser-runner-up"));
    struct Case {
        float gap;
        std::vector<int64_t> tokens;
    };
    // ▁hel earns 4.0 inside the word "hello"; lo then completes it.
    for (const Case& c : std::vector<Case>{{3.5f, {hel, lo}}, {4.0f, {we, lo}}, {6.5f, {we, lo}}}) {
        HandBatch batch(loaded.assets.configuration, 1);
        closeCall(batch, 0, 2, we, hel, c.gap);
        batch.piece(0, 6, lo);
        const std::vector<int64_t> counts{20};
        EXPECT_EQ(decodeWith(loaded, batch, counts, {"hello"}).tokens[0], c.tokens) << "gap " << c.gap;
        EXPECT_EQ(decodeWith(loaded, batch, counts, {}).tokens[0], (std::vector<int64_t>{we, lo})) << c.gap;
    }
}

TEST(BoostedDecode, AnUnfinishedPhraseWordIsRolledBackAndDecodedAgainUnboosted) {
    Loaded loaded = load(model("recogniser-runner-up"));
    HandBatch batch(loaded.assets.configuration, 3);
    HandBatch plain(loaded.assets.configuration, 3);
    // Window 0: a new word follows the boosted piece. Window 1: the window ends after it.
    // Window 2: the boosted piece at column 3 of the first step, after blanks.
    for (const auto& [window, frame] : std::vector<std::pair<int64_t, int64_t>>{{0, 2}, {1, 2}, {2, 3}}) {
        // A gap of 3.5 is one the boost overcomes, so the phrase piece is taken first and must
        // then be given up. The plain batch holds only the best piece, which is what the rollback
        // should lead back to.
        closeCall(batch, window, frame, we, hel, 3.5f);
        plain.piece(window, frame, we);
    }
    // Both batches get the same following words, so they differ only at the boosted frame.
    for (HandBatch* b : {&batch, &plain}) {
        b->piece(0, 6, home);
        b->piece(2, 8, home);
    }
    const std::vector<int64_t> counts{20, 20, 20};
    const WindowTokens boosted = decodeWith(loaded, batch, counts, {"hello"});
    const WindowTokens expected = decodeWith(loaded, plain, counts, {});
    EXPECT_EQ(boosted.tokens, expected.tokens);
    EXPECT_EQ(boosted.frames, expected.frames);
    EXPECT_EQ(boosted.ends, expected.ends);
    // The literal lists keep the test from passing when both decodes are wrong in the same way.
    EXPECT_EQ(expected.tokens, (std::vector<std::vector<int64_t>>{{we, home}, {we}, {we, home}}));
    EXPECT_EQ(expected.frames[2], (std::vector<int64_t>{3, 8}));
}

TEST(BoostedDecode, AFinishedPhraseWordStandsAtTheWindowEndAndBeforeTheNextWord) {
    Loaded loaded = load(model("recogniser-runner-up"));
    HandBatch batch(loaded.assets.configuration, 2);
    for (int64_t window : {0, 1}) {
        closeCall(batch, window, 2, we, hel, 3.5f);
        batch.piece(window, 6, lo);
    }
    batch.piece(1, 10, home);
    // Window 0 ends at frame 8, soon after the piece at 6 completes the word, so it closes with
    // the word just finished. Window 1 goes on to a new word at frame 10. In both the boosted
    // piece must stay, although it was not the best one at frame 2.
    const std::vector<int64_t> counts{8, 20};
    const WindowTokens boosted = decodeWith(loaded, batch, counts, {"hello"});
    EXPECT_EQ(boosted.tokens, (std::vector<std::vector<int64_t>>{{hel, lo}, {hel, lo, home}}));
    EXPECT_EQ(boosted.frames[1], (std::vector<int64_t>{2, 6, 10}));
}

}  // namespace
}  // namespace tovik
