/*
 * Runs a long-audio speech recogniser over synthetic recordings whose words and times are known in
 * advance, and checks the words, times, progress reports, threading and errors that come out.
 * burstRecording builds the samples together with the expected words; they go in either through
 * Sayo or through runLongAudio with a RunSource, and expectSpokenWords compares the result. Tests
 * that watch or disturb the inside of a run put their own RunEngine between runLongAudio and a
 * real RecogniserPipeline, noting or altering calls before forwarding them. Those engines hold
 * references to the pipeline, and the sources to the samples, so both must outlive the run.
 */
#include "speech/recognition/LongAudioRun.h"
#include "speech/recognition/RecogniserPipeline.h"
#include "speech/recognition/Sayo.h"
#include "speech/recognition/SayoError.h"
#include "speech/runtime/sessions/TorchScriptSession.h"
#include "speech/runtime/audio/WAV.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace tovik {
namespace {

std::filesystem::path modelDir() { return test::testModelsDir() / "recogniser"; }

// The test recogniser hears a steady tone at one of its frequencies as one word piece.
const std::map<std::string, std::vector<double>> kWordTones{
    {"we", {400}}, {"went", {600}}, {"home", {800}}, {"today", {1000, 1200}}, {"hello", {1600, 1800}},
    {"tovik", {2200}}};
// Length of one tone, in seconds: "today" has two tones and lasts 0.72 s, "we" has one and lasts
// 0.36 s.
constexpr double kPieceSeconds = 0.36;
// In seconds. Serves as the tolerance when heard word times are compared with the spoken ones.
constexpr double kEncoderFrame = 0.08;

// A word placed in a recording, with its times in seconds from the start of the recording. The end
// leaves out the pause that follows.
struct Spoken {
    std::string text;
    double start, end;
};

// The words stand in the order they sound, which expectSpokenWords needs because it compares by
// index.
struct Recording {
    std::vector<float> samples;
    std::vector<Spoken> words;
};

// Words as tone bursts with pauses of varying length, a silent stretch, and a stretch of noise
// that has energy but no words.
Recording burstRecording(double rate, double seconds) {
    Recording recording;
    // Everything starts as zero, so any stretch that neither noise nor a tone writes to is exact
    // silence.
    recording.samples.assign(static_cast<size_t>(seconds * rate), 0.0f);
    // Rounds to the nearest sample. Truncating could land one sample early when the product falls
    // just below a whole number.
    auto index = [&](double t) { return static_cast<size_t>(std::llround(t * rate)); };
    // A fixed seed gives the same noise in every run. The generator relies on unsigned arithmetic
    // wrapping around.
    uint32_t noise = 12345;
    // The second bound lets shorter recordings through: one under 42 s gets no noise at all.
    for (size_t i = index(42.0); i < index(47.0) && i < recording.samples.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        // The upper 24 bits run from 0 to 16777215, so dividing by 8388608 and subtracting 1 gives
        // -1 up to just under 1. The noise therefore stays within 0.1, half the height of the
        // tones.
        recording.samples[i] = 0.1f * (static_cast<float>(noise >> 8) / 8388608.0f - 1.0f);
    }
    const std::vector<std::string> cycle{"hello", "tovik", "we", "went", "home", "today"};
    // Nine pauses against six words: a word meets the same pause again only after 18 words, so the
    // gaps around each word vary.
    const std::vector<double> pauses{0.3, 0.5, 0.8, 1.2, 0.4, 2.0, 0.6, 0.35, 0.9};
    double t = 0.4;
    for (size_t n = 0;; ++n) {
        // Makes the silent stretch. The "today" that ends at 29.22 s is followed by a 2.0 s pause,
        // which would put the next word at 31.22 s; it moves to 36 s instead.
        if (t >= 30.0 && t < 36.0) t = 36.0;
        // Keeps words clear of the noise between 42 and 47 s. A word that starts just before 41 s
        // lasts at most 0.72 s, so it ends before the noise begins.
        if (t >= 41.0 && t < 53.0) t = 53.0;
        const std::string& word = cycle[n % cycle.size()];
        const auto& tones = kWordTones.at(word);
        const double end = t + kPieceSeconds * static_cast<double>(tones.size());
        // The only way out of the loop. It keeps the tone writes inside the samples and leaves at
        // least half a second of silence at the end. With 12 s, the next "went" would end at 12.13
        // s, past the limit of 11.5 s, so the last word is the "we" that ends at 10.87 s.
        if (end > seconds - 0.5) break;
        for (size_t p = 0; p < tones.size(); ++p) {
            const double pieceStart = t + kPieceSeconds * static_cast<double>(p);
            for (size_t i = index(pieceStart); i < index(pieceStart + kPieceSeconds); ++i) {
                // Time counts from the start of the piece, so each tone begins near phase zero
                // wherever it lies in the recording.
                const double time = static_cast<double>(i) / rate - pieceStart;
                recording.samples[i] = static_cast<float>(0.2 * std::sin(2 * M_PI * tones[p] * time));
            }
        }
        recording.words.push_back({word, t, end});
        // The first "hello" runs from 0.4 to 1.12 s; the pause of 0.3 s then puts "tovik" at 1.42
        // s.
        t = end + pauses[n % pauses.size()];
    }
    return recording;
}

// Hands the recording's samples to a run in the pieces it asks for, its length known.
RunSource readingSource(const Recording& recording) {
    // Held by shared pointer because the callable outlives this function, and copies of it have to
    // go on from the same sample.
    auto position = std::make_shared<size_t>(0);
    return RunSource{[&recording, position](std::vector<float>& buffer, int64_t count) {
                         // Held to what is left, so a read past the end appends nothing and
                         // returns 0.
                         const size_t n = std::min(static_cast<size_t>(count), recording.samples.size() - *position);
                         // Appends to the buffer and leaves what it already holds in place.
                         buffer.insert(buffer.end(), recording.samples.begin() + *position,
                                       recording.samples.begin() + *position + n);
                         *position += n;
                         return static_cast<int64_t>(n);
                     },
                     static_cast<int64_t>(recording.samples.size())};
}

// The texts are compared first, since the loop below indexes both lists and needs them to be
// equally long. A failed ASSERT returns from this helper only, and the calling test goes on.
void expectSpokenWords(const std::vector<Word>& words, const std::vector<Spoken>& spoken) {
    std::vector<std::string> heard, said;
    for (const Word& word : words) heard.push_back(word.text);
    for (const Spoken& word : spoken) said.push_back(word.text);
    ASSERT_EQ(heard, said);
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_NEAR(words[i].start, spoken[i].start, kEncoderFrame) << i << " " << words[i].text;
        EXPECT_GE(words[i].end, words[i].start) << i;
        // The end is bounded only from above, by one frame past the spoken end, while the start
        // must lie within a frame on either side.
        EXPECT_LE(words[i].end, spoken[i].end + kEncoderFrame) << i << " " << words[i].text;
    }
}

TEST(RecogniserRun, LongRecordingGivesTheSameWordsForEveryBatchSizeAndEncodeDepth) {
    const Recording recording = burstRecording(16000, 70);
    ASSERT_GT(recording.words.size(), 30u);
    std::optional<SayoResult> first;
    // Each entry gives the search seconds, the windows in a batch and the encode depth. The first
    // entry's result is the reference for the others.
    const RunSettings table[] = {{3.0, 64, 4}, {3.0, 1, 1}, {3.0, 2, 1}, {3.0, 64, 1}, {3.0, 1, 4}, {3.0, 2, 4}};
    for (const RunSettings& settings : table) {
        SCOPED_TRACE("batch " + std::to_string(settings.batchWindows) + ", depth " +
                     std::to_string(settings.encodeDepth));
        Sayo sayo(modelDir(), settings);
        std::vector<double> fractions;
        const SayoResult result =
            sayo.transcribe(recording.samples, [&](SayoProgress p) { fractions.push_back(p.fractionCompleted); });
        expectSpokenWords(result.words, recording.words);
        EXPECT_DOUBLE_EQ(result.duration, 70.0);
        // One report per window, in window order, then the final 1.0.
        ASSERT_GE(fractions.size(), 15u);
        // With four encodes at once, windows may finish out of order; the sorted fractions show
        // that this does not reach the reports.
        EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
        EXPECT_EQ(fractions.back(), 1.0);
        // The last window already reports 1.0 itself, so the closing report repeats the value.
        EXPECT_EQ(fractions[fractions.size() - 2], 1.0);
        if (!first) {
            first = result;
            continue;
        }
        // Compared for equality with the first result, which is stricter than the one-frame
        // tolerance above: the settings may change the speed but not the output.
        EXPECT_EQ(result.words, first->words);
        EXPECT_EQ(result.text, first->text);
    }
}

TEST(RecogniserRun, SamplesAtFortyEightKilohertzAreResampledFirst) {
    Sayo sayo(modelDir(), RunSettings{});
    const Recording at16 = burstRecording(16000, 20);
    const Recording at48 = burstRecording(48000, 20);
    const SayoResult expected = sayo.transcribe(at16.samples);
    const SayoResult result = sayo.transcribe(at48.samples, 48000.0);
    EXPECT_EQ(result.text, expected.text);
    expectSpokenWords(result.words, at48.words);
    // The expected duration comes from the resampled count: 960000 samples at 48 kHz become 320000
    // at 16 kHz, which is 20 s.
    EXPECT_DOUBLE_EQ(result.duration, std::round(static_cast<double>(at48.samples.size()) / 3.0) / 16000.0);
}

TEST(RecogniserRun, SearchSpanOutsideTheWindowStillMakesProgress) {
    const Recording recording = burstRecording(16000, 25);
    // Longer than the window: the search is held inside the window and every word is found.
    Sayo wide(modelDir(), RunSettings{1e9, 64, 4});
    expectSpokenWords(wide.transcribe(recording.samples).words, recording.words);
    // Zero or negative: every cut is the nominal window end, so the five 5 s windows of 25 s
    // follow each other without overlap.
    for (double search : {0.0, -1.0}) {
        Sayo sayo(modelDir(), RunSettings{search, 64, 4});
        std::vector<double> fractions;
        sayo.transcribe(recording.samples, [&](SayoProgress p) { fractions.push_back(p.fractionCompleted); });
        // Five windows report a fifth of the recording each, and the closing 1.0 follows. Only the
        // fractions are compared here: a fixed cut at 10 s falls inside the "tovik" spoken from
        // 9.80 to 10.16 s.
        EXPECT_EQ(fractions, (std::vector<double>{0.2, 0.4, 0.6, 0.8, 1.0, 1.0})) << search;
    }
}

TEST(RecogniserRun, EmptySamplesFailAtOnceEvenWhileAnotherCallHoldsTheRecogniser) {
    Sayo sayo(modelDir(), RunSettings{});
    const Recording recording = burstRecording(16000, 12);
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false, release = false;
    std::thread busy([&] {
        // The progress callback runs inside the call, so blocking in it keeps the recogniser
        // occupied. Once release is set, later reports pass through without waiting.
        sayo.transcribe(recording.samples, [&](SayoProgress) {
            std::unique_lock lock(mutex);
            holding = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        });
    });
    {
        // Goes on only after the first report, when the other call is certain to hold the
        // recogniser.
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return holding; });
    }
    try {
        // If this call queued behind the busy one, the test would hang here, since release is set
        // only further down.
        sayo.transcribe(std::vector<float>{});
        ADD_FAILURE() << "no error";
    } catch (const SayoError& error) {
        EXPECT_EQ(error.message(), "invalid audio: no samples");
    }
    {
        // Changed under the lock, so the callback cannot miss it between checking the condition
        // and going to sleep.
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    busy.join();
}

TEST(RecogniserRun, ConcurrentCallsAreServedOneAfterAnotherInArrivalOrder) {
    Sayo sayo(modelDir(), RunSettings{});
    const Recording recording = burstRecording(16000, 12);
    std::mutex mutex;
    std::condition_variable changed;
    bool firstHolds = false, release = false;
    std::vector<int> reports;  // which call reported, in the order of the reports
    std::vector<std::thread> calls;
    auto call = [&](int id) {
        // The id is captured by value because the parameter is gone by the time the thread uses
        // it. The other captures are locals of the test, which joins all threads before it ends.
        calls.emplace_back([&, id] {
            sayo.transcribe(recording.samples, [&, id](SayoProgress) {
                std::unique_lock lock(mutex);
                reports.push_back(id);
                // Only the first call is held back; the others just note their id.
                if (id == 0) {
                    firstHolds = true;
                    changed.notify_all();
                    changed.wait(lock, [&] { return release; });
                }
            });
        });
    };
    call(0);
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return firstHolds; });
    }
    // Call 2 starts only once call 1 is counted as waiting, which fixes the order of arrival.
    // Started together, the two threads could queue either way round.
    for (int id : {1, 2}) {
        call(id);
        while (sayo.waitingCallers() < static_cast<size_t>(id)) std::this_thread::yield();
    }
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    for (std::thread& thread : calls) thread.join();
    ASSERT_FALSE(reports.empty());
    // Calls served in turn give a list like 0 0 1 1 2 2. A call that cut in would give something
    // like 0 1 0, which is not sorted.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    EXPECT_EQ(reports.back(), 2);
}

// Delegates to the real engine and fails the encode of one window.
class FailingEncoder : public RunEngine {
public:
    FailingEncoder(RecogniserPipeline& pipeline, int failingCall) : pipeline_(pipeline), failingCall_(failingCall) {}
    size_t encodeSlots() const override { return pipeline_.encodeSlots(); }
    void encode(std::span<const float> window, size_t slot, uint16_t* destination) override {
        // Counts from zero, so a failingCall of 5 fails the sixth encode. The counter is atomic
        // because encodes may run at the same time, and exactly one of them sees the failing
        // number.
        if (calls_++ == failingCall_) throw std::runtime_error("encoder failed");
        pipeline_.encode(window, slot, destination);
    }
    std::future<void> decodeBeside(const uint16_t* encoded, std::span<const int64_t> frameCounts, WindowGate& gate,
                                   DecodeResult& result, int64_t tailThreads) override {
        return pipeline_.decodeBeside(encoded, frameCounts, gate, result, tailThreads);
    }
    void decodeAfter(const uint16_t* encoded, std::span<const int64_t> frameCounts, WindowTokens& lists) override {
        pipeline_.decodeAfter(encoded, frameCounts, lists);
    }

private:
    RecogniserPipeline& pipeline_;
    std::atomic<int> calls_{0};
    int failingCall_;
};

TEST(RecogniserRun, EncodeErrorEndsTheRunAndLeavesTheDecodeWorkerFree) {
    const Recording recording = burstRecording(16000, 30);
    // At depth 1 the failing encode runs alone; at depth 4 others may be in flight when it throws.
    for (int64_t depth : {1, 4}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        RecogniserPipeline pipeline(modelDir(), depth);
        const RunSettings settings{3.0, 64, depth};
        const RunGeometry geometry = pipeline.geometry();
        FailingEncoder failing(pipeline, 5);
        // Each run needs a source of its own, because a source keeps its read position and the
        // failed run has already moved this one on.
        const RunSource first = readingSource(recording);
        try {
            runLongAudio(failing, geometry, pipeline.vocabulary(), settings, first, [](SayoProgress) {});
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "encoder failed");
        }
        // The same pipeline runs again to its end: nothing was left waiting on the decode worker.
        const RunSource second = readingSource(recording);
        // Goes straight to the pipeline, without the failing engine, so every word is expected
        // again.
        const RunOutput output = runLongAudio(pipeline, geometry, pipeline.vocabulary(), settings, second, {});
        expectSpokenWords(output.words, recording.words);
        EXPECT_EQ(output.samplesRead, static_cast<int64_t>(recording.samples.size()));
    }
}

// Delegates to the real engine and notes the threads that set their graph threads and the
// threads that run graphs.
class ThreadNotingEngine : public RunEngine {
public:
    explicit ThreadNotingEngine(RecogniserPipeline& pipeline) : pipeline_(pipeline) {}
    size_t encodeSlots() const override { return pipeline_.encodeSlots(); }
    EncodePlan encodePlan(int64_t chosenDepth) const override { return pipeline_.encodePlan(chosenDepth); }
    void enterEncodeThread(int64_t threads) override {
        note(entered);
        pipeline_.enterEncodeThread(threads);
    }
    void encode(std::span<const float> window, size_t slot, uint16_t* destination) override {
        note(ran);
        pipeline_.encode(window, slot, destination);
    }
    std::future<void> decodeBeside(const uint16_t* encoded, std::span<const int64_t> frameCounts, WindowGate& gate,
                                   DecodeResult& result, int64_t tailThreads) override {
        return pipeline_.decodeBeside(encoded, frameCounts, gate, result, tailThreads);
    }
    void decodeAfter(const uint16_t* encoded, std::span<const int64_t> frameCounts, WindowTokens& lists) override {
        note(ran);
        pipeline_.decodeAfter(encoded, frameCounts, lists);
    }

    // Written under mutex_ by the run's threads and read by the test without it once the run has
    // returned. Threads used by decodeBeside are not noted, so ran covers encode and decodeAfter
    // only.
    std::set<std::thread::id> entered, ran;

private:
    // Serves both sets with the same lock, since several workers may add their ids at once.
    void note(std::set<std::thread::id>& threads) {
        std::lock_guard lock(mutex_);
        threads.insert(std::this_thread::get_id());
    }

    RecogniserPipeline& pipeline_;
    std::mutex mutex_;
};

// The run's graphs run on its own workers, each of which set its threads first, never on the
// caller's thread: one window per batch (encoded alone) and four encodes at once.
TEST(RecogniserRun, GraphsRunOnTheRunsOwnWorkersNeverOnTheCallersThread) {
    const Recording recording = burstRecording(16000, 40);
    for (const RunSettings& settings : {RunSettings{3.0, 1, 4}, RunSettings{3.0, 64, 4}, RunSettings{3.0, 64, 1}}) {
        SCOPED_TRACE(std::to_string(settings.batchWindows) + " windows a batch, depth " +
                     std::to_string(settings.encodeDepth));
        RecogniserPipeline pipeline(modelDir(), settings.encodeDepth);
        ThreadNotingEngine noting(pipeline);
        const RunSource source = readingSource(recording);
        const RunOutput output = runLongAudio(noting, pipeline.geometry(), pipeline.vocabulary(), settings, source, {});
        expectSpokenWords(output.words, recording.words);
        ASSERT_FALSE(noting.ran.empty());
        EXPECT_FALSE(noting.ran.contains(std::this_thread::get_id()));
        EXPECT_FALSE(noting.entered.contains(std::this_thread::get_id()));
        // Each thread that ran a graph must have entered first. The reverse is not asked: a worker
        // may enter and then get no window.
        for (const std::thread::id& thread : noting.ran) EXPECT_TRUE(noting.entered.contains(thread));
    }
}

// Delegates to the real engine under a plan of one-thread encodes on the cores it names, and notes
// for every window of the first pass the threads its worker entered and the threads of the other
// encodes in flight when it started.
class RoundNotingEngine : public RunEngine {
public:
    // block_ is the number of values one encoded window takes up in the batch's buffer, frames
    // times values per frame. encode uses it to turn an address into a window index.
    RoundNotingEngine(RecogniserPipeline& pipeline, int64_t encodes, int64_t cores)
        : pipeline_(pipeline), block_(static_cast<size_t>(pipeline.geometry().encFrames * pipeline.geometry().jointHidden)),
          encodes_(encodes), cores_(cores) {}
    size_t encodeSlots() const override { return pipeline_.encodeSlots(); }
    // Gives the core count of the test case, so the outcome does not depend on the machine the
    // test runs on.
    int64_t cores() const override { return cores_; }
    // Ignores the chosen depth: the number of encodes comes from the test case, each with one
    // thread.
    EncodePlan encodePlan(int64_t) const override { return {encodes_, 1}; }
    void enterEncodeThread(int64_t threads) override {
        // Remembered per thread, so that encode on the same worker knows how many threads it runs
        // with.
        entered = threads;
        pipeline_.enterEncodeThread(threads);
    }
    void encode(std::span<const float> window, size_t slot, uint16_t* destination) override {
        int repeats = 1;
        bool ofBatch = false;
        {
            // The lock covers the bookkeeping only. Held during the encode itself, it would let
            // just one encode run at a time and hide what the test measures.
            std::lock_guard lock(mutex_);
            // The address tells whether a window belongs to the batch being decoded beside. Until
            // decodeBeside has set batch_, and for windows written elsewhere, an encode still
            // counts as in flight but is not noted by index.
            if (batch_ && destination >= batch_ && destination < batch_ + windows * block_) {
                ofBatch = true;
                // A destination two blocks past the start of the batch is window 2.
                const size_t index = static_cast<size_t>(destination - batch_) / block_;
                threadsOf[index] = entered;
                // Read before this encode adds its own threads, so 0 means that nothing else was
                // running.
                othersAtStart[index] = inFlight_;
                // The last window of the round before the last one does its work many times over,
                // so that it ends well after the other encodes of its round.
                if (index + 2 == windows) repeats = 16;
            }
            inFlight_ += entered;
            mostInFlight = std::max(mostInFlight, inFlight_);
            if (ofBatch) mostWithIdle = std::max(mostWithIdle, inFlight_ + gate_->idleCores());
        }
        for (int i = 0; i < repeats; ++i) pipeline_.encode(window, slot, destination);
        std::lock_guard lock(mutex_);
        // Sampled a second time because the gate's idle count may have changed during the encode.
        // This has to come before the subtraction below, while this encode still counts as holding
        // its threads.
        if (ofBatch) mostWithIdle = std::max(mostWithIdle, inFlight_ + gate_->idleCores());
        inFlight_ -= entered;
    }
    std::future<void> decodeBeside(const uint16_t* encoded, std::span<const int64_t> frameCounts, WindowGate& gate,
                                   DecodeResult& result, int64_t tailThreads) override {
        {
            // The encodes read these fields on other threads, so they are set together under the
            // lock and before the call is passed on.
            std::lock_guard lock(mutex_);
            batch_ = encoded;
            windows = frameCounts.size();
            decodeTailThreads = tailThreads;
            gate_ = &gate;
        }
        return pipeline_.decodeBeside(encoded, frameCounts, gate, result, tailThreads);
    }
    void decodeAfter(const uint16_t* encoded, std::span<const int64_t> frameCounts, WindowTokens& lists) override {
        pipeline_.decodeAfter(encoded, frameCounts, lists);
    }

    // Keyed by the window's index in the batch; both maps are filled in the same step.
    std::map<size_t, int64_t> threadsOf, othersAtStart;
    size_t windows = 0;
    int64_t mostInFlight = 0;
    int64_t decodeTailThreads = 0;
    // The most threads of the batch's encodes in flight beside the cores the gate left the decode.
    int64_t mostWithIdle = 0;

private:
    // One value per worker thread, shared by all instances of the class. Each worker sets it in
    // enterEncodeThread before encode reads it.
    static thread_local int64_t entered;
    RecogniserPipeline& pipeline_;
    const size_t block_;
    const int64_t encodes_, cores_;
    std::mutex mutex_;
    // This, gate_ and inFlight_ are guarded by mutex_, as are the public counters above during a
    // run.
    const uint16_t* batch_ = nullptr;
    WindowGate* gate_ = nullptr;
    int64_t inFlight_ = 0;
};
thread_local int64_t RoundNotingEngine::entered = 0;

// A batch whose windows do not fill its last round ends on one window, which takes the threads of
// every encode once they are free: the run never holds more threads than the plan's cores. Where
// the encodes took the decode's core too (three encodes on three cores), the window leaves it one
// and starts once no other encode runs. The decode takes the cores the encodes leave idle.
TEST(RecogniserRun, LastRoundTakesTheCoresOfEveryEncode) {
    // Two encodes on three cores leave one core to the decode, so the last window takes both
    // encode threads. Three encodes on three cores leave none, so the last window takes 3 - 1 = 2.
    struct Case {
        int64_t encodes, cores;
        double seconds;  // of a recording that ends on a round of one window
        int64_t lastThreads, mostInFlight;
    } cases[] = {{2, 3, 40, 2, 2}, {3, 3, 32, 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.encodes << " encodes on " << c.cores << " cores");
        const Recording recording = burstRecording(16000, c.seconds);
        RecogniserPipeline pipeline(modelDir(), c.encodes);
        RoundNotingEngine noting(pipeline, c.encodes, c.cores);
        const RunSource source = readingSource(recording);
        // The number of encodes comes from the engine's plan, whatever depth the settings give.
        const RunOutput output =
            runLongAudio(noting, pipeline.geometry(), pipeline.vocabulary(), RunSettings{3.0, 64, 0}, source, {});
        expectSpokenWords(output.words, recording.words);
        // Checks the test case itself: the recording must be cut into a number of windows that
        // leaves one over. If the cutting of windows changes, the lengths in the table have to be
        // chosen again.
        ASSERT_EQ(noting.windows % static_cast<size_t>(c.encodes), 1u) << noting.windows << " windows";
        // At least one whole round must come before the last window, or there would be no other
        // encodes for it to wait for.
        ASSERT_GT(noting.windows, static_cast<size_t>(c.encodes));
        // Every window must have been noted. Otherwise the lookup in othersAtStart below would
        // insert a 0 for a missing window and pass.
        ASSERT_EQ(noting.threadsOf.size(), noting.windows);
        for (const auto& [window, threads] : noting.threadsOf) {
            EXPECT_EQ(threads, window + 1 == noting.windows ? c.lastThreads : 1) << "window " << window;
        }
        EXPECT_EQ(noting.othersAtStart[noting.windows - 1], 0);
        EXPECT_LE(noting.mostInFlight, c.mostInFlight);
        // The decode takes the cores the encodes leave idle, never one an encode holds, and every
        // core once the last encode has ended.
        EXPECT_LE(noting.mostWithIdle, c.cores);
        EXPECT_EQ(noting.decodeTailThreads, c.cores);
    }
}

// Delegates to the real engine (whose decode step fails after three pieces) and holds every
// encode after the first eight (a window for each decode lane) until the batch is cancelled.
class HeldEncoder : public RunEngine {
public:
    explicit HeldEncoder(RecogniserPipeline& pipeline) : pipeline_(pipeline) {}
    size_t encodeSlots() const override { return pipeline_.encodeSlots(); }
    void encode(std::span<const float> window, size_t slot, uint16_t* destination) override {
        // Calls are counted from zero, so the first eight go straight through and the ninth is the
        // first to be held.
        if (started++ >= 8) {
            // The deadline turns a cancel that does not arrive into a failed expectation instead
            // of a test that hangs.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            // Dereferences gate_ directly, so decodeBeside must have been called before the ninth
            // encode starts.
            while (!gate_.load()->cancelled()) {
                if (std::chrono::steady_clock::now() > deadline) {
                    heldTooLong = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        pipeline_.encode(window, slot, destination);
    }
    std::future<void> decodeBeside(const uint16_t* encoded, std::span<const int64_t> frameCounts, WindowGate& gate,
                                   DecodeResult& result, int64_t tailThreads) override {
        // Stored before the call is passed on. It is atomic because the encode workers read it
        // while this thread writes it.
        gate_ = &gate;
        return pipeline_.decodeBeside(encoded, frameCounts, gate, result, tailThreads);
    }
    void decodeAfter(const uint16_t* encoded, std::span<const int64_t> frameCounts, WindowTokens& lists) override {
        pipeline_.decodeAfter(encoded, frameCounts, lists);
    }

    std::atomic<int> started{0};
    std::atomic<bool> heldTooLong{false};

private:
    RecogniserPipeline& pipeline_;
    std::atomic<WindowGate*> gate_{nullptr};
};

TEST(RecogniserRun, DecodeErrorCancelsTheEncodesStillToCome) {
    const Recording recording = burstRecording(16000, 70);
    for (int64_t depth : {1, 4}) {
        SCOPED_TRACE("depth " + std::to_string(depth));
        RecogniserPipeline pipeline(test::testModelsDir() / "recogniser-failing-decode", depth);
        HeldEncoder held(pipeline);
        const RunSource source = readingSource(recording);
        try {
            // The depth sets how many encodes can be held at the same time, which the last check
            // of this test counts on.
            runLongAudio(held, pipeline.geometry(), pipeline.vocabulary(), RunSettings{3.0, 64, depth}, source, {});
            ADD_FAILURE() << "no error";
        } catch (const GraphError& error) {
            EXPECT_NE(error.message().find("decode step failed"), std::string::npos) << error.message();
        }
        // Shows that the encodes went on because the batch was cancelled, not because the deadline
        // ran out.
        EXPECT_FALSE(held.heldTooLong);
        // The recording has more than 15 windows; only those already started were encoded.
        EXPECT_LE(held.started, 8 + depth);
    }
}

// Linear layers quantised to int8 run on oneDNN and give the same words with every plan.
TEST(RecogniserRun, QuantisedGraphsGiveTheSameWords) {
    EXPECT_EQ(prepareGraphRuntime(), "");
    const std::filesystem::path quantisedDir = test::testModelsDir() / "recogniser-quantised";
    // Both directories are checked. If the flag did not tell them apart, the word comparisons
    // below could run on ordinary layers without anyone noticing.
    EXPECT_FALSE(RecogniserPipeline(modelDir(), 0).quantisedEncoder());
    EXPECT_TRUE(RecogniserPipeline(quantisedDir, 0).quantisedEncoder());
    const Recording recording = burstRecording(16000, 40);
    for (const RunSettings& settings : {RunSettings{}, RunSettings{3.0, 64, 1}, RunSettings{3.0, 8, 4}}) {
        SCOPED_TRACE("depth " + std::to_string(settings.encodeDepth));
        Sayo sayo(quantisedDir, settings);
        expectSpokenWords(sayo.transcribe(recording.samples).words, recording.words);
    }
}

TEST(RecogniserRun, StreamWithoutKnownLengthReportsNoProgressAndCountsWhatItRead) {
    const Recording recording = burstRecording(16000, 9);
    RecogniserPipeline pipeline(modelDir(), 4);
    size_t position = 0;
    // The same reading as in readingSource, but without a total length. The position lives in the
    // test, which is enough because the source is used only here.
    const RunSource source{[&](std::vector<float>& buffer, int64_t count) {
                               const size_t n = std::min(static_cast<size_t>(count), recording.samples.size() - position);
                               buffer.insert(buffer.end(), recording.samples.begin() + position,
                                             recording.samples.begin() + position + n);
                               position += n;
                               return static_cast<int64_t>(n);
                           },
                           std::nullopt};
    std::vector<double> fractions;
    const RunOutput output = runLongAudio(pipeline, pipeline.geometry(), pipeline.vocabulary(), RunSettings{}, source,
                                          [&](SayoProgress p) { fractions.push_back(p.fractionCompleted); });
    EXPECT_EQ(output.samplesRead, static_cast<int64_t>(recording.samples.size()));
    ASSERT_FALSE(fractions.empty());
    // Reports still arrive, but without a total there is no fraction to work out, so each one is
    // 0.
    for (double fraction : fractions) EXPECT_EQ(fraction, 0.0);
    expectSpokenWords(output.words, recording.words);
}

TEST(RecogniserRun, SilenceAndEmptyStreamsFormOneWindowAndNoWords) {
    RecogniserPipeline pipeline(modelDir(), 4);
    // Covers a stream with no samples at all and one second of silence at 16 kHz.
    for (size_t count : {size_t{0}, size_t{16000}}) {
        std::vector<float> samples(count, 0.0f);
        size_t position = 0;
        const RunSource source{[&](std::vector<float>& buffer, int64_t n) {
                                   const size_t take = std::min(static_cast<size_t>(n), samples.size() - position);
                                   buffer.insert(buffer.end(), samples.begin() + position,
                                                 samples.begin() + position + take);
                                   position += take;
                                   return static_cast<int64_t>(take);
                               },
                               static_cast<int64_t>(count)};
        std::vector<double> fractions;
        const RunOutput output = runLongAudio(pipeline, pipeline.geometry(), pipeline.vocabulary(), RunSettings{},
                                              source, [&](SayoProgress p) { fractions.push_back(p.fractionCompleted); });
        EXPECT_TRUE(output.words.empty());
        EXPECT_EQ(output.text, "");
        // The run itself reports once per window. The closing 1.0 that callers of Sayo see is not
        // part of it.
        ASSERT_EQ(fractions.size(), 1u);  // exactly one window
        // With a length of zero there is nothing to divide by, and the report is expected to be 0
        // rather than NaN or 1.
        EXPECT_EQ(fractions[0], count == 0 ? 0.0 : 1.0);
    }
    Sayo sayo(modelDir(), RunSettings{});
    // Silence is valid input and gives a result without words, whereas an empty vector passed to
    // Sayo is an error.
    const SayoResult silent = sayo.transcribe(std::vector<float>(16000, 0.0f));
    EXPECT_TRUE(silent.words.empty());
    EXPECT_EQ(silent.duration, 1.0);
}

TEST(RecogniserRun, DevtoolPrintsTheResultOfAnAudioFileAsJsonWithThePhrasesItPassedOn) {
    test::TempDir dir;
    const Recording recording = burstRecording(16000, 12);
    WAV::write(recording.samples, 16000, 1, dir / "bursts.wav");
    // The paths are quoted for the shell, as is the phrase with a space, which must arrive as a
    // single argument.
    const auto run = test::runCommand(test::shellQuote(tovik::test::devtoolPath().string()) +
                                      " transcribe " + test::shellQuote(modelDir().string()) + " " +
                                      test::shellQuote((dir / "bursts.wav").string()) +
                                      " --phrase hello --phrase 'New York'");
    ASSERT_EQ(run.status, 0);
    const auto json = nlohmann::json::parse(run.output);
    EXPECT_EQ(json.at("phrases"), nlohmann::json({"hello", "New York"}));
    std::vector<Word> words;
    for (const auto& word : json.at("words")) words.push_back(word.get<Word>());
    expectSpokenWords(words, recording.words);
    std::string text;
    // The expected text is the spoken words joined by single spaces, with none in front of the
    // first.
    for (const Spoken& word : recording.words) text += (text.empty() ? "" : " ") + word.text;
    EXPECT_EQ(json.at("text"), text);
    EXPECT_NEAR(json.at("duration").get<double>(), 12.0, 1e-3);
    EXPECT_GT(json.at("processingTime").get<double>(), 0.0);
}

TEST(RecogniserRun, PhrasesThatNeverScoreCloseAndAnEmptyVocabularyLeaveTheWordsAsTheyAre) {
    Sayo sayo(modelDir());
    const Recording recording = burstRecording(16000, 20);
    const SayoResult plain = sayo.transcribe(recording.samples);
    // The test recogniser scores every other piece far below the best, so no phrase wins.
    for (const Sayo::Vocabulary& vocabulary :
         {Sayo::Vocabulary{}, Sayo::Vocabulary{"  "}, Sayo::Vocabulary{"hello", "went home", "Tovik"}}) {
        const SayoResult boosted = sayo.transcribe(recording.samples, vocabulary);
        EXPECT_EQ(boosted.words, plain.words) << vocabulary.size();
        EXPECT_EQ(boosted.text, plain.text);
    }
    expectSpokenWords(plain.words, recording.words);
}

TEST(RecogniserRun, LiveTranscriptionOverTheRecogniserEndsWithTheSpokenWords) {
    Sayo sayo(modelDir());
    const Recording recording = burstRecording(16000, 8);
    const auto live = sayo.live();
    // Feeds the audio in pieces of 4000 samples, a quarter of a second at 16 kHz, so the 8 s
    // arrive in 32 pieces. The end is clamped in case the length is not a multiple of the step.
    for (size_t at = 0; at < recording.samples.size(); at += 4000) {
        const auto end = std::min(at + 4000, recording.samples.size());
        live->append(std::vector<float>(recording.samples.begin() + static_cast<ptrdiff_t>(at),
                                        recording.samples.begin() + static_cast<ptrdiff_t>(end)),
                     16000);
    }
    // Has to come before the updates are drained, because the final update checked below marks the
    // end of the audio.
    live->finish();
    std::optional<LiveUpdate> last;
    while (auto update = live->updates().next(std::chrono::seconds(30))) last = std::move(update);
    // Must hold before last is dereferenced; it is empty if no update came at all.
    ASSERT_TRUE(last);
    EXPECT_TRUE(last->isFinal);
    // The final update may leave nothing open, so every spoken word has to be among the committed
    // ones.
    EXPECT_TRUE(last->tentativeWords.empty());
    expectSpokenWords(last->committedWords, recording.words);
}

}  // namespace
}  // namespace tovik
