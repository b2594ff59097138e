/*
 * Loads a real Core ML test model from disk and checks that loading is shared and that sessions
 * can be used in parallel. Two threads ask one LoadedModel for its value and must get the same
 * session out of a single load, which many threads then run at once. The second test opens graphs
 * by file and by function name directly, without LoadedModel in between.
 */
#include "speech/models/ModelCatalog.h"
#include "speech/models/ModelSessions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace tovik;

namespace {

std::string genericFolder() { return (tovik::test::testModelsDir() / "generic").string(); }

ModelDistribution genericDistribution() {
    return {"corvent-labs/generic", "v1.0.0", {{ModelPlatform::apple, {"generic.mlmodelc/", "plain.pt"}}}, {}};
}

// Only the tokens depend on the argument: 5 gives 5, 6, 7. The features stay the same in each
// call.
std::map<std::string, Tensor> genericInputs(int32_t first) {
    return {{"features", Tensor::float32({1, 2, 3, 4}, {1, 4})},
            {"tokens", Tensor::int32({first, first + 1, first + 2}, {1, 3})}};
}

using Session = std::shared_ptr<InferenceSession>;

}  // namespace

TEST(LoadedModel, ConcurrentCallersShareOneLoadOfALocalFolderAndItsSessionRunsOnManyThreads) {
    std::atomic<int> loads{0};
    // Passing a local folder that holds the listed files keeps the hub out of this test.
    LoadedModel<Session> model(genericDistribution(), genericFolder(), std::nullopt,
                               [&](const StoredModel& stored, const ModelDistribution&) {
                                   ++loads;
                                   return makeInferenceSession(stored, "generic.mlmodelc", ComputeUnits::all);
                               });
    EXPECT_TRUE(model.isAvailable());

    // One mutex covers both lists, because the reports may arrive on different threads while the
    // two callers wait for the same load.
    std::mutex lock;
    std::vector<double> plain;
    std::vector<ModelLoadProgress> phased;
    Session first, second;
    std::thread a([&] { first = model.value([&](double x) { std::lock_guard g(lock); plain.push_back(x); }); });
    std::thread b([&] {
        second = model.value([&](ModelLoadProgress p) { std::lock_guard g(lock); phased.push_back(p); });
    });
    a.join();
    b.join();
    // Whichever thread comes first runs the load; the other gets the same session pointer,
    // compared below.
    EXPECT_EQ(loads, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);

    // No download: the plain callback goes from 0 (or at once 1.0) to 1.0; the phased one never
    // shows a download above 0 and ends preparing at 1.0.
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain.back(), 1.0);
    for (double x : plain) EXPECT_TRUE(x == 0.0 || x == 1.0) << x;
    ASSERT_FALSE(phased.empty());
    EXPECT_EQ(phased.back(), (ModelLoadProgress{ModelLoadPhase::preparing, 1.0}));
    // How many reports the phased caller hears depends on when it joins, so only the set of
    // permitted values is checked, not the sequence.
    for (const auto& p : phased) {
        EXPECT_TRUE(p == (ModelLoadProgress{ModelLoadPhase::downloading, 0.0}) ||
                    p == (ModelLoadProgress{ModelLoadPhase::preparing, 0.0}) ||
                    p == (ModelLoadProgress{ModelLoadPhase::preparing, 1.0}));
    }

    std::vector<std::thread> threads;
    // Counted atomically, since the eight threads all add to it.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                // t * 10 + i is different for each of the 80 runs, so an answer handed to the
                // wrong thread would show. For t = 3 and i = 4 the input is 34, 35, 36 and the
                // expected counts are 35, 36, 37.
                const auto out = first->run(genericInputs(t * 10 + i), {"counts"});
                if (out[0].int32s() != std::vector<int32_t>{t * 10 + i + 1, t * 10 + i + 2, t * 10 + i + 3}) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    // A later call returns the kept session and does not load again.
    EXPECT_EQ(model.value(), first);
    EXPECT_EQ(loads, 1);
}

TEST(ModelSessions, OpensGraphsOfAStoredModelByFileAndFunction) {
    const StoredModel stored(genericFolder());
    try {
        makeInferenceSession(stored, "x.aimodel", ComputeUnits::all);
        FAIL() << "an .aimodel asset opened";
    } catch (const InferenceError& error) {
        EXPECT_EQ(error.message(), "Inference session unavailable: Core AI assets need iOS 27 / macOS 27");
    }
    // With no functions named, nothing is opened, so even a folder that does not exist is no
    // error.
    EXPECT_TRUE(makeInferenceSessions(StoredModel("/nowhere"), "none.mlmodelc", {}, ComputeUnits::all).empty());
    const auto functions =
        makeInferenceSessions(stored, "generic.mlmodelc", {"tripled", "forward", "tripled"}, ComputeUnits::all);
    // The repeated name collapses into one map entry: three names, two sessions.
    EXPECT_EQ(functions.size(), 2u);
    EXPECT_EQ(functions.at("tripled")->run(genericInputs(0), {"scaled"})[0].floats(),
              (std::vector<float>{3, 6, 9, 12}));
    // One unknown function fails the whole call; the session for "tripled" is not returned on its
    // own.
    EXPECT_ANY_THROW(makeInferenceSessions(stored, "generic.mlmodelc", {"tripled", "decoder_9"}, ComputeUnits::all));
}
