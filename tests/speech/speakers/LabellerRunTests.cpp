// The labeller end to end on the generated test labeller (tools/testmodels/labeller.py): two
// synthetic voices, one low and one high, whose turns are known; broken folders; the binding
// bytes; and the devtool command.
#include "speech/models/NativeBindings.h"
#include "speech/models/StoredModel.h"
#include "speech/runtime/audio/AudioIO.h"
#include "speech/runtime/platform/FFIBuffer.h"
#include "speech/runtime/platform/PlatformSupport.h"
#include "speech/runtime/audio/Resample.h"
#include "speech/runtime/sessions/TorchScriptSession.h"
#include "speech/speakers/Hulo.h"
#include "speech/speakers/HuloError.h"
#include "speech/speakers/Model.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace tovik {
namespace {

const std::filesystem::path labellers = test::testModelsDir() / "labeller";

std::string folder(const std::string& name) { return (labellers / name).string(); }

std::vector<float> voices(const std::string& name) {
    return AudioIO::decodeMono(labellers / name, 16000);
}

// The scheduled turns of two-voices-30s.wav: the first voice speaks first.
const std::vector<Turn> scheduled = {{0.5, 5.0, 0}, {6.0, 9.0, 1}, {10.0, 15.0, 0}, {16.0, 22.0, 1}, {23.0, 29.0, 0}};

// Speaker numbers are compared too, so numbering has to follow first appearance: the voice heard
// at 0.5 s is 0. The size is asserted before the loop because the loop indexes result.turns by the
// schedule's positions. A failed ASSERT leaves only this helper; the calling test carries on.
void expectScheduled(const Diarization& result) {
    EXPECT_EQ(result.speakerCount, 2);
    EXPECT_NEAR(result.duration, 30.0, 1e-3);
    ASSERT_EQ(result.turns.size(), scheduled.size());
    for (size_t i = 0; i < scheduled.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(result.turns[i].speaker, scheduled[i].speaker);
        EXPECT_NEAR(result.turns[i].start, scheduled[i].start, 0.04);  // two frames of 20 ms
        EXPECT_NEAR(result.turns[i].end, scheduled[i].end, 0.04);
    }
}

// "(no error)" stands for a normal return, so an action that wrongly succeeds shows up as a
// readable mismatch. Exceptions not derived from std::exception pass through and fail the test.
std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

// The longest window is 600 frames of 20 ms, or 12 s, so 30 s splits at 12 s and 24 s. The turns
// from 10 to 15 s and from 23 to 29 s each cross a split, and must still come back as one turn
// with one speaker number.
TEST(LabellerRun, TwoVoicesOverThreePiecesAreTwoSpeakersWithTurnsWholeAcrossPieceBoundaries) {
    Hulo hulo(folder("good"), hulo::ModelVariant::fp16, ComputeUnits::cpuAndAccelerator);
    expectScheduled(hulo.diarize(voices("two-voices-30s.wav"), 16000));
}

TEST(LabellerRun, WithoutTheVoiceGraphThePiecesStayUnjoined) {
    // The first voice is heard in all three pieces and the second in two. With nothing to match
    // them between pieces, each appearance keeps its own number: 3 + 2 = 5.
    Hulo hulo(folder("no-voice"), hulo::ModelVariant::fp16, ComputeUnits::cpuOnly);
    const Diarization result = hulo.diarize(voices("two-voices-30s.wav"), 16000);
    // Each piece numbers its voices by first appearance: 2 + 2 + 1 provisional speakers.
    EXPECT_EQ(result.speakerCount, 5);
}

TEST(LabellerRun, AnotherRateIsResampledAndARateWithinOneHertzIsNot) {
    Hulo hulo(folder("good"), hulo::ModelVariant::fp16, ComputeUnits::cpuAndAccelerator);
    const auto samples = voices("two-voices-30s.wav");
    expectScheduled(hulo.diarize(Resample::linear(samples, 16000, 48000), 48000));
    // 16000.5 Hz is taken as the model's rate: the same samples, the same duration.
    EXPECT_NEAR(hulo.diarize(samples, 16000.5).duration, 30.0, 1e-3);
}

TEST(LabellerRun, LabellingSetsItsOwnThreadCountWhateverAnotherThreadSetLast) {
    Hulo hulo(folder("good"), hulo::ModelVariant::fp16, ComputeUnits::cpuAndAccelerator);
    const auto samples = voices("two-voices-5s.wav");
    // A recogniser's decode thread leaves one thread as the last count set in the process.
    std::thread([] { setGraphThreads(1); }).join();
    int64_t threads = 0;
    // The count is read on the same thread that did the labelling, right after it. join() orders
    // the write to threads before the read below, so a plain integer is enough.
    std::thread([&] {
        hulo.diarize(samples, 16000);
        threads = graphThreads();
    }).join();
    // A quarter of the cores, rounded down, but at least one: 16 cores give 4, and 2 give 0, which
    // the lower bound lifts to 1.
    EXPECT_EQ(threads, std::max<int64_t>(1, processorCores() / 4));
}

TEST(LabellerRun, ARecordingThatFitsOneWindowNeverRunsTheVoiceGraph) {
    // This folder's voice graph fails whenever it runs.
    Hulo hulo(folder("failing-voice"), hulo::ModelVariant::fp16, ComputeUnits::cpuAndAccelerator);
    // 5 s fits the 6 s window, so there is one piece and nothing to match across pieces. Getting a
    // result shows that the failing graph was left alone.
    const Diarization result = hulo.diarize(voices("two-voices-5s.wav"), 16000);
    EXPECT_EQ(result.speakerCount, 2);
    ASSERT_EQ(result.turns.size(), 2u);
    EXPECT_NEAR(result.turns[0].start, 0.5, 0.04);
    EXPECT_EQ(result.turns[0].speaker, 0);
    EXPECT_NEAR(result.turns[1].end, 4.5, 0.04);
    // A long recording does reach it, and its failure ends the run.
    EXPECT_THROW(hulo.diarize(voices("two-voices-30s.wav"), 16000), std::exception);
}

TEST(LabellerRun, AudioShorterThanOneFrameOrEmptyIsRefused) {
    // No model files are needed to refuse empty input.
    Hulo absent("/nonexistent/hulo", hulo::ModelVariant::fp16, ComputeUnits::cpuAndAccelerator);
    // The folder does not exist, so this message instead of a loading error shows that the samples
    // are checked before the load.
    EXPECT_EQ(messageOf([&] { absent.diarize(std::vector<float>{}, 16000); }), "Invalid audio: no samples.");

    Hulo hulo(folder("good"), hulo::ModelVariant::fp16, ComputeUnits::cpuAndAccelerator);
    // One frame is 400 samples, 25 ms at 16000 Hz: 399 is refused and 400 accepted. The accepted
    // input is silence, which gives zero speakers and no error.
    EXPECT_EQ(messageOf([&] { hulo.diarize(std::vector<float>(399, 0.1f), 16000); }),
              "Invalid audio: shorter than one frame.");
    EXPECT_EQ(hulo.diarize(std::vector<float>(400, 0.0f), 16000).speakerCount, 0);
}

TEST(LabellerLoading, EveryBrokenFolderFailsWithItsOwnMessage) {
    // Messages are compared whole, so their wording and numbers are pinned here. Two pairs share a
    // text: chunks-short with queries-inputs, and voice-not-columns with zero-per-column. The last
    // two rows begin with the sidecar's file name instead of the usual prefix.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"wrong-id", "Invalid Hulo model: the sidecar describes hula."},
        {"schema-3", "Invalid Hulo model: the sidecar is schema 3 for eend_m2f."},
        {"no-window", "Invalid Hulo model: the sidecar traces no window."},
        {"uneven-steps", "Invalid Hulo model: the 6.0 s window is not a whole number of 4-frame steps."},
        {"zero-downsample", "Invalid Hulo model: the 12.0 s window is not a whole number of 0-frame steps."},
        {"chunks-short", "Invalid Hulo model: the 6.0 s window's chunks do not cover it."},
        {"queries-inputs", "Invalid Hulo model: the 6.0 s window's chunks do not cover it."},
        {"unknown-graph", "Invalid Hulo model: no session for encoder_9999.mlmodelc."},
        {"zero-frames", "Invalid Hulo model: the 6.0 s window has no frames."},
        {"encoder-outputs", "Invalid Hulo model: the 12.0 s window's encoder lists too few inputs or outputs."},
        {"queries-outputs", "Invalid Hulo model: the 12.0 s window's queries graph lists too few outputs."},
        {"zero-step", "Invalid Hulo model: the frame clock is not a positive step."},
        {"frame-one", "Invalid Hulo model: the front end's frame of 1 samples does not fit an FFT of 512."},
        {"frame-above-fft", "Invalid Hulo model: the front end's frame of 600 samples does not fit an FFT of 512."},
        {"zero-shift", "Invalid Hulo model: the front end's shift of 0 samples is not positive."},
        {"zero-fft", "Invalid Hulo model: the front end's FFT length 0 is not positive."},
        {"truncated-banks", "Invalid Hulo model: mel bank table is truncated."},
        {"long-banks", "Invalid Hulo model: mel bank table of 16 x 257 does not match 16457 bytes."},
        {"banks-shape", "Invalid Hulo model: mel bank table is 12 x 257, the geometry says 16 x 257."},
        {"voice-without-join", "Invalid Hulo model: a voice graph without a join."},
        {"voice-not-columns", "Invalid Hulo model: the voice window is not whole columns."},
        {"zero-per-column", "Invalid Hulo model: the voice window is not whole columns."},
        {"voice-outputs", "Invalid Hulo model: the voice graph lists too few inputs or outputs."},
        {"voice-margins", "Invalid Hulo model: the voice window is not longer than its two margins."},
        {"truncated-embedding", "Invalid Hulo model: embedding sidecar is truncated."},
        {"odd-embedding", "Invalid Hulo model: embedding sidecar of 8 x 32 does not match 534 bytes."},
        {"embedding-disagrees", "Invalid Hulo model: the embedding sidecar is 6 x 32, the sidecar says 8 x 32."},
        {"unknown-rule", "hulo_meta.json: \"vote\" is not a decision rule"},
        {"missing-key", "hulo_meta.json: no value for key \"first_centre_s\""},
    };
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        // The constructor stands outside messageOf, so making a labeller from a broken folder must
        // not throw; the error has to come from prepare(). A new labeller for each row keeps one
        // failure from carrying into the next.
        Hulo hulo(folder("broken/" + name), hulo::ModelVariant::fp16, ComputeUnits::cpuAndAccelerator);
        EXPECT_EQ(messageOf([&] { hulo.prepare(); }), message);
    }
    Hulo corrupt(folder("broken/corrupt-encoder"), hulo::ModelVariant::fp16, ComputeUnits::cpuAndAccelerator);
    EXPECT_NE(messageOf([&] { corrupt.prepare(); }), "(no error)");
}

TEST(LabellerLoading, AnIncompleteFolderFailsAtOnceWhenTheHubDoesNotAnswer) {
    const std::string incomplete = folder("broken/missing-voice-graph");
    EXPECT_FALSE(Hulo::isAvailable(incomplete, std::nullopt));
    EXPECT_TRUE(Hulo::isAvailable(folder("good"), std::nullopt));
    test::TempDir empty;
    EXPECT_FALSE(Hulo::isAvailable(empty.path().string(), std::nullopt));

    // A hub that does not answer: nothing listens on port 1.
    test::ScopedEnvironment hub("TOVIK_HUB_ENDPOINT", "http://127.0.0.1:1");
    Hulo hulo(incomplete, hulo::ModelVariant::fp16, ComputeUnits::cpuAndAccelerator);
    const auto started = std::chrono::steady_clock::now();
    // One second of silence gets past the checks for empty and too-short input, so the run goes as
    // far as asking the hub for what the folder lacks. No prepare() is needed first.
    const std::string message = messageOf([&] { hulo.diarize(std::vector<float>(16000, 0.0f), 16000); });
    EXPECT_NE(message.find("http://127.0.0.1:1/api/models/corvent-labs/hulo/tree/v0.3.4"), std::string::npos) << message;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST(LabellerLoading, PreparingReportsTheLoadAndTheModelIsSharedAfterwards) {
    Hulo hulo(folder("good"), hulo::ModelVariant::fp16, ComputeUnits::cpuAndAccelerator);
    std::vector<ModelLoadProgress> reports;
    hulo.prepare([&](ModelLoadProgress p) { reports.push_back(p); });
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().phase, ModelLoadPhase::preparing);
    EXPECT_DOUBLE_EQ(reports.back().fraction, 1.0);
    EXPECT_DOUBLE_EQ(hulo.sampleRate(), 16000);
}

TEST(LabellerModel, LoadedAssetsGiveWindowsSmallestFirstAndTheVoiceWindowPlan) {
    hulo::ModelAssets assets =
        hulo::ModelAssets::load(StoredModel(folder("good")), hulo::ModelVariant::fp16, ComputeUnits::cpuOnly);
    // The sidecar travels in the assets as text, so another geometry can be tried without another
    // folder. The edits must be dumped back into metaJSON before the Model is built from it.
    auto meta = nlohmann::json::parse(assets.metaJSON);
    meta["voice"]["mel_frames"] = 300;
    meta["voice"]["margin_mel_frames"] = 50;
    meta["unknown"] = {{"ignored", true}};
    assets.metaJSON = meta.dump();
    const hulo::Model model(assets);
    // The file lists the 12 s window first.
    EXPECT_EQ(model.windows().front().frames, 300);
    EXPECT_EQ(model.windows().back().frames, 600);
    EXPECT_EQ(model.windowFor(500).frames, 600);
    EXPECT_EQ(model.windowFor(299).frames, 300);

    using W = std::vector<hulo::VoiceWindow>;
    // 1000 mel frames over 100 columns make 10 per column, so a window is 30 columns with margins
    // of 5, and windows advance by 300 - 2 x 50 = 200. The second starts at 200, column 20, and
    // its columns 5 to 25 land at 25 to 45. A window at 800 would run past the end, so the last
    // starts at 1000 - 300 = 700, column 70, and keeps 15 to 30, which fill 85 to 100. The outer
    // ends of the first and last have no margin dropped.
    EXPECT_EQ(model.voicePlan(1000, 100),
              (W{{0, 0, 25, 0}, {200, 5, 25, 25}, {400, 5, 25, 45}, {600, 5, 25, 65}, {700, 15, 30, 85}}));
    EXPECT_EQ(model.voicePlan(150, 15), (W{{0, 0, 15, 0}}));

    // A labeller made from assets builds its model at once, or is not made.
    meta["model"]["id"] = "x";
    assets.metaJSON = meta.dump();
    EXPECT_EQ(messageOf([&] { Hulo(assets, hulo::ModelVariant::fp16); }), "Invalid Hulo model: the sidecar describes x.");
}

TEST(LabellerRun, AGraphOutputOfTheWrongSizeEndsTheRunNamingTheGraph) {
    hulo::ModelAssets assets =
        hulo::ModelAssets::load(StoredModel(folder("good")), hulo::ModelVariant::fp16, ComputeUnits::cpuOnly);
    // The 12 s queries graph in the 6 s slot cuts its masks at 300 frames: 3 x 300 values for chunk 0.
    assets.sessions["queries_6000"] = assets.sessions["queries_30000"];
    Hulo hulo(assets, hulo::ModelVariant::fp16);
    // A 5 s recording uses the 6 s slot, so the swapped graph is the one that runs. It gives 3 x
    // 300 = 900 values where 3 x 150 = 450 are due, and the message names the slot's key, not the
    // graph put there.
    EXPECT_EQ(messageOf([&] { hulo.diarize(voices("two-voices-5s.wav"), 16000); }),
              "On-device speaker labeling failed: queries_6000 returned 900 values, expected 450.");
}

TEST(LabellerBinding, RequestBytesGiveTheReplyOfTheSameResult) {
    const auto samples = voices("two-voices-5s.wav");
    FFIWriter request;
    // A request is a 32-bit sample count, that many 32-bit floats, then the rate as a 64-bit
    // float. This order must match the one the binding reads.
    request.writeUInt32(static_cast<uint32_t>(samples.size()));
    for (float s : samples) request.writeFloat32(s);
    request.writeFloat64(16000);

    auto bound = huloBinding().bind(std::nullopt, folder("good"));
    EXPECT_TRUE(bound->isAvailable());
    const auto reply = bound->run(FFIReader(request.bytes()), FFIReader(std::vector<uint8_t>{}));
    ASSERT_TRUE(reply);
    Hulo hulo(folder("good"), hulo::ModelVariant::fp16, ComputeUnits::cpuAndAccelerator);
    const Diarization expected = hulo.diarize(samples, 16000);
    // Two separate labellers must give identical bytes, so this also relies on the model repeating
    // its results exactly.
    EXPECT_EQ(*reply, encodeDiarization(expected));
    FFIReader read(*reply);
    EXPECT_EQ(read.readUInt32(), 2u);
    EXPECT_EQ(read.readUInt32(), expected.turns.size());

    // Nothing to label, or no rate: no reply, and nothing is loaded from the (absent) folder.
    auto absent = huloBinding().bind(std::nullopt, std::string("/nonexistent/hulo"));
    FFIWriter empty;
    empty.writeUInt32(0);
    empty.writeFloat64(16000);
    EXPECT_FALSE(absent->run(FFIReader(empty.bytes()), FFIReader(std::vector<uint8_t>{})));
    FFIWriter noRate;
    noRate.writeUInt32(1);
    noRate.writeFloat32(0.5f);
    noRate.writeFloat64(0);
    EXPECT_FALSE(absent->run(FFIReader(noRate.bytes()), FFIReader(std::vector<uint8_t>{})));
    // A count larger than the bytes that follow is refused, not read past the end.
    FFIWriter lying;
    // This count asks for 4,000,000 bytes of samples, while only the 8 bytes of the rate follow.
    lying.writeUInt32(1000000);
    lying.writeFloat64(16000);
    EXPECT_FALSE(absent->run(FFIReader(lying.bytes()), FFIReader(std::vector<uint8_t>{})));
    // A labelling error gives no reply either.
    FFIWriter shortAudio;
    shortAudio.writeUInt32(1);
    // One sample is less than a frame. The working folder is used here, so it is the labeller's
    // refusal that has to become a missing reply, not an exception out of run().
    shortAudio.writeFloat32(0.5f);
    shortAudio.writeFloat64(16000);
    EXPECT_FALSE(bound->run(FFIReader(shortAudio.bytes()), FFIReader(std::vector<uint8_t>{})));
}

TEST(LabellerBinding, TheCallableOpenEntryAnswersOnlyToItsName) {
    // A name other than the binding's own gives null, not a handle to a different model. The path
    // pointers come from temporary strings and last only until each call ends.
    EXPECT_EQ(NativeBindings::open(huloBinding(), "sayo", nullptr, folder("good").c_str()), nullptr);
    NativeHandle* handle = NativeBindings::open(huloBinding(), "hulo", nullptr, folder("good").c_str());
    ASSERT_NE(handle, nullptr);
    // EXPECT, not ASSERT, from here on: a failed check still reaches close(), so the handle is
    // released.
    EXPECT_EQ(NativeBindings::isAvailable(handle), 1);
    EXPECT_EQ(NativeBindings::prepare(handle), 0);
    NativeBindings::close(handle);
}

TEST(LabellerDevtool, DiarizePrintsTurnsAsJsonAndFailuresOnStderr) {
    const std::string tool = test::shellQuote(tovik::test::devtoolPath().string());
    // Stderr is not merged into this command's output, because that output is parsed as JSON. The
    // failing run below adds 2>&1 so that the error message can be searched for there.
    const auto run = test::runCommand(tool + " diarize " + test::shellQuote(folder("good")) + " " +
                                      test::shellQuote((labellers / "two-voices-30s.wav").string()));
    ASSERT_EQ(run.status, 0);
    const auto json = nlohmann::json::parse(run.output);
    EXPECT_EQ(json["speakerCount"], 2);
    EXPECT_NEAR(json["duration"].get<double>(), 30.0, 1e-3);
    ASSERT_EQ(json["turns"].size(), 5u);
    EXPECT_NEAR(json["turns"][2]["start"].get<double>(), 10.0, 0.04);
    EXPECT_NEAR(json["turns"][2]["end"].get<double>(), 15.0, 0.04);
    EXPECT_EQ(json["turns"][3]["speaker"], 1);

    const auto failed = test::runCommand(tool + " diarize " + test::shellQuote(folder("broken/wrong-id")) + " " +
                                         test::shellQuote((labellers / "two-voices-5s.wav").string()) + " 2>&1");
    EXPECT_NE(failed.status, 0);
    EXPECT_NE(failed.output.find("Invalid Hulo model: the sidecar describes hula."), std::string::npos);
}

}  // namespace
}  // namespace tovik
