/*
 * Runs small stored graphs through TorchScriptSession and checks converted inputs and outputs,
 * frozen against written graphs, the pool of input bindings, and the fall from concurrent to
 * serial prediction. A run takes a binding from the pool or makes one, predicts through an
 * optional hook given to the constructor, and puts the binding back, also after a failure. The
 * hook receives the mode and a predict callback, so tests can hold, fail or order predictions from
 * outside. The statistics counters then show what the session did; tests with threads join them
 * before reading those counters.
 */
#include "speech/runtime/sessions/TorchScriptSession.h"
#include "speech/runtime/inference/HalfFloat.h"
#include "speech/runtime/sessions/Int8Linear.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace tovik;
namespace fs = std::filesystem;

namespace {

std::string genericGraph() { return (tovik::test::testModelsDir() / "generic" / "generic.mlmodelc").string(); }

// Features hold the given base and three fixed values that half precision keeps exactly; 65504 is
// its largest finite number. Tokens count up from first, and the graph's counts output adds 1 to
// them, so first = 7 must answer 8, 9, 10. A distinct first thus marks the run a result belongs
// to.
std::map<std::string, Tensor> genericInputs(float base = 0.1f, int32_t first = 1) {
    return {{"features", Tensor::float32({base, -1.5f, 3.0f, 65504.0f}, {1, 4})},
            {"tokens", Tensor::int32({first, first + 1, first + 2}, {1, 3})}};
}

}  // namespace

TEST(TorchScriptSession, RunsAGraphFolderAndConvertsOutputsInRequestOrder) {
    TorchScriptSession session(genericGraph());
    const auto outputs = session.run(genericInputs(), {"halved", "counts", "scaled", "flat", "empty"});
    ASSERT_EQ(outputs.size(), 5u);

    // A float16-declared input reaches the graph rounded to half precision.
    const float tenth = roundedToHalf(0.1f);
    // Guards the checks below: if 0.1 survived the rounding to half precision unchanged, they
    // could not tell a rounded input from an unrounded one.
    ASSERT_NE(tenth, 0.1f);
    EXPECT_EQ(outputs[2].element(), TensorElement::float32);
    EXPECT_EQ(outputs[2].shape(), (std::vector<int64_t>{1, 4}));
    // The last value, 2 x 65504 = 131008, lies beyond the finite range of half precision, so it
    // also shows that this output was not squeezed through float16 on its way back.
    EXPECT_EQ(outputs[2].floats(), (std::vector<float>{2 * tenth, -3.0f, 6.0f, 131008.0f}));

    // A float16 output comes back as float32.
    EXPECT_EQ(outputs[0].element(), TensorElement::float32);
    EXPECT_EQ(outputs[0].floats(), (std::vector<float>{roundedToHalf(tenth / 2), -0.75f, 1.5f, 32752.0f}));

    // A dense int32 array of two or more dimensions stays int32.
    EXPECT_EQ(outputs[1].element(), TensorElement::int32);
    EXPECT_EQ(outputs[1].int32s(), (std::vector<int32_t>{2, 3, 4}));

    // Without a row layout (one dimension) the values come back as floats.
    EXPECT_EQ(outputs[3].element(), TensorElement::float32);
    EXPECT_EQ(outputs[3].shape(), (std::vector<int64_t>{3}));
    EXPECT_EQ(outputs[3].floats(), (std::vector<float>{2, 3, 4}));

    // An int32 array with a zero dimension becomes an empty float32 tensor of the same shape.
    EXPECT_EQ(outputs[4].element(), TensorElement::float32);
    EXPECT_EQ(outputs[4].shape(), (std::vector<int64_t>{1, 0}));
    // Shape {1, 0} holds no elements, so there are no bytes, yet the output is still present and
    // keeps its two dimensions.
    EXPECT_TRUE(outputs[4].bytes().empty());
}

TEST(TorchScriptSession, OpensPlainArchivesFunctionsAndAnswersDeclaredShapes) {
    TorchScriptSession plain((tovik::test::testModelsDir() / "generic" / "plain.pt").string());
    EXPECT_EQ(plain.run(genericInputs(), {"counts"})[0].int32s(), (std::vector<int32_t>{2, 3, 4}));
    EXPECT_FALSE(plain.functionName());

    // A function made from forward under another name answers as forward does.
    TorchScriptSession again(genericGraph(), "again");
    EXPECT_EQ(again.run(genericInputs(), {"counts"})[0].int32s(), (std::vector<int32_t>{2, 3, 4}));

    TorchScriptSession tripled(genericGraph(), "tripled");
    EXPECT_EQ(tripled.functionName(), "tripled");
    // 0.5 is exact in half precision, so plain multiples can be expected here without
    // roundedToHalf: 3 x 0.5 = 1.5 and 3 x 65504 = 196512.
    EXPECT_EQ(tripled.run(genericInputs(0.5f), {"scaled"})[0].floats(),
              (std::vector<float>{1.5f, -4.5f, 9.0f, 196512.0f}));

    // The answer is the last entry of the declared shape: 4 for features of {1, 4}, 3 for tokens
    // of {1, 3}. An undeclared name gives an empty optional instead of an error.
    EXPECT_EQ(tripled.lastInputDimension("features"), 4);
    EXPECT_EQ(tripled.lastInputDimension("tokens"), 3);
    EXPECT_FALSE(tripled.lastInputDimension("nope"));
    EXPECT_TRUE(tripled.runsConcurrently());
}

TEST(TorchScriptSession, AFrozenGraphKeepsItsFunctionsDeclarationsAndResults) {
    for (const GraphPreparation preparation :
         {GraphPreparation::frozenForInference, GraphPreparation::frozenLinearsPacked}) {
        TorchScriptSession frozen(genericGraph(), std::nullopt, {}, preparation);
        EXPECT_TRUE(frozen.frozen());
        // With no preparation argument the session stays as written; the comparison further down
        // depends on this, since it takes such a session as its reference.
        EXPECT_FALSE(TorchScriptSession(genericGraph()).frozen());
        // Another function of the frozen graph shares it, frozen too.
        const std::unique_ptr<TorchScriptSession> tripled = frozen.function("tripled");
        EXPECT_TRUE(tripled->frozen());
        EXPECT_EQ(tripled->functionName(), "tripled");
        // Asking a frozen session for an unknown function throws the same error type as naming one
        // in the constructor does.
        EXPECT_THROW(frozen.function("nope"), GraphError);

        // The outputs to compare for forward (no name) and for "tripled". The list for tripled is
        // shorter, and the loop below uses one list for both the written and the prepared session.
        const std::pair<std::optional<std::string>, std::vector<std::string>> cases[] = {
            {std::nullopt, {"halved", "counts", "scaled", "flat"}},
            {"tripled", {"scaled"}},
        };
        for (const auto& [function, outputs] : cases) {
            TorchScriptSession written(genericGraph(), function);
            // Picks the session that was frozen for this function, so the frozen function is
            // compared with a freshly opened written one of the same name.
            TorchScriptSession& prepared = function ? *tripled : frozen;
            EXPECT_EQ(prepared.declaredInputShapes(), written.declaredInputShapes());
            EXPECT_EQ(prepared.lastInputDimension("tokens"), 3);
            const auto expected = written.run(genericInputs(0.5f), outputs);
            const auto got = prepared.run(genericInputs(0.5f), outputs);
            ASSERT_EQ(got.size(), expected.size());
            for (size_t i = 0; i < got.size(); ++i) {
                EXPECT_EQ(got[i].shape(), expected[i].shape()) << outputs[i];
                // Compares raw bytes and not values within a tolerance: on this graph freezing
                // must not change even the last bit. The test after this one allows rounding,
                // because its graphs have layers that freezing rewrites.
                EXPECT_EQ(got[i].bytes(), expected[i].bytes()) << outputs[i];
            }
        }
    }
}

// The layers a frozen graph rewrites (convolutions with their ReLUs, Linear layers with and
// without a SiLU after them, LSTM cells from a given state, with and without biases) give the
// written graph's values up to rounding, whichever way the graph is frozen.
TEST(TorchScriptSession, FrozenGraphsGiveTheWrittenValues) {
    // Makes a tensor of the given shape filled with sin(step x i) over the flat index i. The
    // values are repeatable, differ from place to place and take both signs, so a transposed
    // weight or a dropped ReLU is likely to show. A shape of {5, 24} gives 120 values.
    auto filled = [](std::vector<int64_t> shape, float step) {
        int64_t count = 1;
        for (int64_t size : shape) count *= size;
        std::vector<float> values(static_cast<size_t>(count));
        for (size_t i = 0; i < values.size(); ++i) values[i] = std::sin(step * static_cast<float>(i));
        return Tensor::float32(values, shape);
    };
    // One graph with the inputs it needs and the outputs to compare. The output order matters,
    // because results are matched with these names by index.
    struct Case {
        const char* graph;
        std::map<std::string, Tensor> inputs;
        std::vector<std::string> outputs;
    };
    const Case cases[] = {
        {"convolution.mlmodelc", {{"features", filled({1, 2, 12, 10}, 0.37f)}}, {"mixed"}},
        {"recurrent.mlmodelc",
         {{"features", filled({5, 24}, 0.37f)}, {"hidden", filled({5, 40}, 0.11f)}, {"cell", filled({5, 40}, 0.23f)}},
         {"hidden", "cell", "projected"}},
        {"feed-forward.mlmodelc", {{"features", filled({6, 20}, 0.37f)}}, {"mixed", "gate", "gated"}},
    };
    for (const Case& c : cases) {
        const std::string graph = (tovik::test::testModelsDir() / "generic" / c.graph).string();
        // The reference comes from a session of its own, opened as written, and is computed once
        // for both ways of freezing.
        const auto expected = TorchScriptSession(graph).run(c.inputs, c.outputs);
        for (const GraphPreparation preparation :
             {GraphPreparation::frozenForInference, GraphPreparation::frozenLinearsPacked}) {
            TorchScriptSession session(graph, std::nullopt, {}, preparation);
            EXPECT_TRUE(session.frozen()) << c.graph;
            const auto got = session.run(c.inputs, c.outputs);
            for (size_t o = 0; o < c.outputs.size(); ++o) {
                // Has to be an ASSERT: the loop below indexes the frozen result by the reference's
                // length, and equal shapes are what keep that index in range.
                ASSERT_EQ(got[o].shape(), expected[o].shape()) << c.graph << " " << c.outputs[o];
                const std::vector<float> want = *expected[o].floats(), have = *got[o].floats();
                for (size_t i = 0; i < want.size(); ++i) {
                    // The allowance is absolute near zero and grows with the value: 1e-5 for an
                    // expected 0, 4e-5 for an expected 3. A purely relative bound would leave no
                    // room for rounding around zero.
                    EXPECT_NEAR(have[i], want[i], 1e-5f * (1.0f + std::abs(want[i])))
                        << c.graph << " " << c.outputs[o] << " " << i;
                }
            }
        }
    }
}

// 0 ... 255, one value a row, through a quantised Linear of weight 1: on 8 bits the activations'
// scale is 1 and every value comes back exact (times the weight); on 7 bits over the whole input it
// is about 2 and odd values round off, while our AVX2 kernel's 7 bits over the range of each row's
// own depths give every value exactly again. As written, the layers sit in a submodule's graph;
// frozen, in the module's own.
TEST(TorchScriptSession, QuantisedLayersTakeFullRangeActivationsWhereProductsAddIn32Bits) {
    // An empty answer means that the runtime was prepared without a complaint. This comes before
    // the session is opened, since the branch at the end of the test depends on what the runtime
    // offers.
    EXPECT_EQ(prepareGraphRuntime(), "");
    const std::string graph = (tovik::test::testModelsDir() / "generic" / "quantised-copy.mlmodelc").string();
    std::vector<float> values(256);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
    for (const GraphPreparation preparation : {GraphPreparation::asWritten, GraphPreparation::frozenLinearsPacked}) {
        TorchScriptSession session(graph, std::nullopt, {}, preparation);
        ASSERT_TRUE(session.holdsQuantisedLayers());
        EXPECT_EQ(session.frozen(), preparation == GraphPreparation::frozenLinearsPacked);
        const auto copied = session.run({{"features", Tensor::float32(values, {256, 1})}}, {"copied"})[0].floats();
        // Checks the optional before its size, and stops here if either is wrong, because back()
        // and the indexing below need 256 real values.
        ASSERT_TRUE(copied && copied->size() == values.size());
        // The weight itself comes back as 127/127.5 of 1 (symmetric int8); 255 meets the top of either range.
        const float weight = copied->back() / 255.0f;
        ASSERT_NEAR(weight, 1.0f, 0.01f);
        size_t off = 0;
        // Counts values that miss i x weight by more than 0.001. With 7 bits over 0 ... 255 the
        // step is 255 / 127, about 2.008, so an input of 1 can only come back near 0 or 2.008 and
        // is counted; with a step of 1 it comes back as 1 x weight.
        for (size_t i = 0; i < values.size(); ++i) off += std::abs((*copied)[i] - values[i] * weight) > 1e-3f;
        if (int8ProductsAddInFullWidth() || int8LinearKernelInstalled()) {
            EXPECT_EQ(off, 0u) << "frozen: " << session.frozen();
        } else {
            // The loss is expected as well, so the test notices when a machine gains or loses
            // full-range activations without the two capability functions saying so.
            EXPECT_GT(off, 0u) << "frozen: " << session.frozen();
        }
    }
}

TEST(TorchScriptSession, RefusesInt64AndMissingOutputsAndStaysUsable) {
    TorchScriptSession session(genericGraph());
    auto inputs = genericInputs();
    // insert_or_assign is needed because tokens is already in the map; insert would leave the
    // int32 tensor in place and the run would succeed.
    inputs.insert_or_assign("tokens", Tensor::int64({1, 2, 3}, {1, 3}));
    try {
        session.run(inputs, {"counts"});
        FAIL() << "an int64 input ran";
    } catch (const InferenceError& error) {
        EXPECT_EQ(error.message(), "Invalid tensor: Core ML takes int32, not int64; export the model accordingly");
    }
    // The element type is refused before a binding is made, so the counter is still 0. The missing
    // output below is different: it is found after a binding was taken.
    EXPECT_EQ(session.statistics().bindingsMade, 0);

    try {
        session.run(genericInputs(), {"scaled", "nope"});
        FAIL() << "a missing output was answered";
    } catch (const InferenceError& error) {
        EXPECT_EQ(error.kind(), InferenceError::Kind::runFailed);
        EXPECT_EQ(error.message(), "Inference failed: the model returned no 'nope'");
    }
    // The binding went back to the pool and the next run reuses it.
    EXPECT_EQ(session.statistics().idleBindings, 1);
    EXPECT_EQ(session.run(genericInputs(), {"counts"})[0].int32s(), (std::vector<int32_t>{2, 3, 4}));
    // Still one binding over the failed run and the good one, which shows that the second run took
    // the first one's binding from the pool.
    EXPECT_EQ(session.statistics().bindingsMade, 1);
    EXPECT_EQ(session.statistics().inFlight, 0);
    EXPECT_FALSE(session.statistics().serial);
}

TEST(TorchScriptSession, PooledBindingsMatchElementTypesNotOnlyNamesAndShapes) {
    TorchScriptSession session(genericGraph());
    for (int i = 0; i < 10; ++i) session.run(genericInputs(), {"counts"});
    // Ten runs one after another need a single binding, since each run returns it before the next
    // one starts.
    EXPECT_EQ(session.statistics().bindingsMade, 1);

    // Same names and shapes, other element type: a float array must not receive int32 bytes.
    auto floatTokens = genericInputs();
    floatTokens.insert_or_assign("tokens", Tensor::float32({1, 2, 3}, {1, 3}));
    const auto asFloats = session.run(floatTokens, {"counts"});
    EXPECT_EQ(asFloats[0].element(), TensorElement::float32);
    EXPECT_EQ(asFloats[0].floats(), (std::vector<float>{2, 3, 4}));
    // Starts the tokens at 7 and not 1, so values left in the reused int32 binding from the first
    // ten runs would answer 2, 3, 4 and fail here.
    EXPECT_EQ(session.run(genericInputs(0.1f, 7), {"counts"})[0].int32s(), (std::vector<int32_t>{8, 9, 10}));
    EXPECT_EQ(session.run(floatTokens, {"counts"})[0].floats(), (std::vector<float>{2, 3, 4}));
    // One binding for int32 tokens and one for float tokens; switching back and forth between them
    // made no third.
    EXPECT_EQ(session.statistics().bindingsMade, 2);
}

TEST(TorchScriptSession, OverlappingRunsEachGetABindingAndAtMostEightArePooled) {
    // The latch opens once ten predictions have arrived, so ten runs hold a binding at the same
    // moment. The count must equal the number of threads: with fewer arrivals, or runs taking
    // turns, the threads would wait here for ever.
    std::latch together(10);
    TorchScriptSession session(genericGraph(), std::nullopt,
                          [&](PredictionMode, const std::function<void()>& predict) {
                              together.arrive_and_wait();
                              predict();
                          });
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 10; ++t) {
        threads.emplace_back([&, t] {
            const auto out = session.run(genericInputs(0.5f, t), {"counts"});
            if (out[0].int32s() != std::vector<int32_t>{t + 1, t + 2, t + 3}) ++wrong;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    // Ten overlapping runs cannot share, so ten bindings are made; on return the pool keeps eight
    // and lets the other two go.
    EXPECT_EQ(session.statistics().bindingsMade, 10);
    EXPECT_EQ(session.statistics().idleBindings, 8);
}

TEST(TorchScriptSession, ManyThreadsShareOneSessionWithCorrectResults) {
    TorchScriptSession session(genericGraph());
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 12; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                // Unique to each run, as i stays below 100: thread 3's run 5 sends 305, 306, 307
                // and must get 306, 307, 308. An answer that belongs to another thread is
                // therefore counted as wrong.
                const int32_t first = t * 100 + i;
                const auto out = session.run(genericInputs(static_cast<float>(i), first), {"counts", "scaled"});
                if (out[0].int32s() != std::vector<int32_t>{first + 1, first + 2, first + 3}) ++wrong;
                // i runs from 0 to 19, which half precision holds exactly, so doubling it can be
                // compared with !=.
                if ((*out[1].floats())[0] != 2.0f * static_cast<float>(i)) ++wrong;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0);
    // Only an upper bound can be checked, because nothing here forces the runs to overlap and the
    // number of bindings made depends on scheduling.
    EXPECT_LE(session.statistics().idleBindings, 8);
    EXPECT_EQ(session.statistics().inFlight, 0);
}

TEST(TorchScriptSession, FailedConcurrentPredictionIsRetriedSeriallyAndTheSessionStaysSerial) {
    std::mutex lock;
    std::vector<PredictionMode> modes;
    TorchScriptSession session(genericGraph(), std::nullopt,
                          [&](PredictionMode mode, const std::function<void()>& predict) {
                              bool first;
                              {
                                  // The lock covers the list and the choice of the first call, and
                                  // is released before predicting or throwing.
                                  std::lock_guard guard(lock);
                                  modes.push_back(mode);
                                  first = modes.size() == 1;
                              }
                              if (first) throw std::runtime_error("concurrent prediction refused");
                              predict();
                          });
    EXPECT_EQ(session.run(genericInputs(), {"counts"})[0].int32s(), (std::vector<int32_t>{2, 3, 4}));
    EXPECT_TRUE(session.statistics().serial);
    session.run(genericInputs(), {"counts"});
    session.run(genericInputs(), {"counts"});
    // Four predictions for three runs: the first run has a concurrent try and its serial retry,
    // and the two later runs go straight to serial.
    EXPECT_EQ(modes, (std::vector<PredictionMode>{PredictionMode::concurrent, PredictionMode::serial,
                                                  PredictionMode::serial, PredictionMode::serial}));
    EXPECT_EQ(session.statistics().inFlight, 0);
}

TEST(TorchScriptSession, FailedRetryReportsTheFirstFailureAndLaterSerialFailuresTheirOwn) {
    std::atomic<int> calls{0};
    TorchScriptSession session(genericGraph(), std::nullopt,
                          [&](PredictionMode mode, const std::function<void()>&) {
                              ++calls;
                              throw std::runtime_error(mode == PredictionMode::concurrent ? "first" : "retry");
                          });
    // The first run fails twice, concurrently and then in its retry, and must report "first". The
    // session is serial by then, so the second run fails once, in serial mode, and reports that
    // error, "retry".
    for (const char* expected : {"first", "retry"}) {
        try {
            session.run(genericInputs(), {"counts"});
            ADD_FAILURE() << "a failed prediction ran";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), expected);
        }
    }
    // Two calls for the first run and one for the second: a prediction that fails in a session
    // already serial is not tried again.
    EXPECT_EQ(calls, 3);
    EXPECT_TRUE(session.statistics().serial);
    EXPECT_EQ(session.statistics().bindingsMade, 1);
    // The same binding served both failed runs and is back in the pool, so a failure that throws
    // out of run does not leak it.
    EXPECT_EQ(session.statistics().idleBindings, 1);
}

// Two runs overlap. The slow one waits inside its prediction until the other has failed, then goes
// on for a while; the failed run's serial retry must not start before the slow one has finished.
// The flags are shared between the threads under lock.
TEST(TorchScriptSession, SerialRetryWaitsForConcurrentPredictionsStillRunning) {
    std::mutex lock;
    std::condition_variable changed;
    bool failed = false, slowDone = false, retrySawSlowDone = false;
    std::atomic<int> concurrentCalls{0};
    TorchScriptSession session(genericGraph(), std::nullopt,
                          [&](PredictionMode mode, const std::function<void()>& predict) {
                              if (mode == PredictionMode::serial) {
                                  std::lock_guard guard(lock);
                                  retrySawSlowDone = slowDone;
                              } else if (concurrentCalls++ == 0) {
                                  // The slow one: still running when the other fails.
                                  std::unique_lock guard(lock);
                                  changed.wait(guard, [&] { return failed; });
                                  // The lock must be free while the slow prediction goes on. If it
                                  // were held, a retry that came too early would block on it and
                                  // read slowDone only after it was set, which would hide the very
                                  // overlap this test looks for.
                                  guard.unlock();
                                  // Leaves time for a retry that does not wait to arrive and read
                                  // slowDone while it is still false.
                                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                  predict();
                                  guard.lock();
                                  slowDone = true;
                                  // This branch has already predicted, so it must not fall through
                                  // to the shared predict() below.
                                  return;
                              } else {
                                  std::lock_guard guard(lock);
                                  // Set under the lock before notifying, so the slow thread's wait
                                  // either sees the flag at once or is woken by the notification.
                                  failed = true;
                                  changed.notify_all();
                                  throw std::runtime_error("refused");
                              }
                              predict();
                          });
    std::thread slow([&] { session.run(genericInputs(), {"counts"}); });
    while (concurrentCalls == 0) std::this_thread::yield();
    // Starts once the slow run has entered its hook, so this run gets the failing branch. Its own
    // retry still has to give the right answer.
    EXPECT_EQ(session.run(genericInputs(), {"counts"})[0].int32s(), (std::vector<int32_t>{2, 3, 4}));
    slow.join();
    EXPECT_TRUE(retrySawSlowDone);
}

TEST(TorchScriptSession, RuntimeFailuresPassThroughAsTheRuntimesOwnErrors) {
    tovik::test::TempDir dir;
    EXPECT_THROW(TorchScriptSession((dir / "absent.mlmodelc").string()), GraphError);
    // A function name the graph lacks is refused while the session is being constructed, not at
    // the first run.
    EXPECT_THROW(TorchScriptSession(genericGraph(), "decoder_4"), GraphError);

    TorchScriptSession session(genericGraph());
    try {
        // Leaving out an input is not caught by the session's own checks: the graph's runtime
        // reports it, so the error is a GraphError and not an InferenceError, and its text names
        // the input.
        session.run({{"features", Tensor::float32({1, 2, 3, 4}, {1, 4})}}, {"scaled"});
        FAIL() << "ran without its tokens input";
    } catch (const GraphError& error) {
        EXPECT_NE(error.message().find("tokens"), std::string::npos) << error.message();
    }
    // The failure came from the prediction: the binding went back and the session works.
    EXPECT_EQ(session.statistics().idleBindings, 1);
    EXPECT_EQ(session.run(genericInputs(), {"counts"})[0].int32s(), (std::vector<int32_t>{2, 3, 4}));
}
