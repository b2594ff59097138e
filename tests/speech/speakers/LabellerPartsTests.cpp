// The labeller's building blocks on small inputs whose answers are worked out by hand: side-file
// readers, front end, decisions, turn merging, embeddings, clustering and results.
#include "speech/runtime/inference/HalfFloat.h"
#include "speech/speakers/Diarization.h"
#include "speech/speakers/Embedding.h"
#include "speech/speakers/Frontend.h"
#include "speech/speakers/HuloError.h"
#include "speech/speakers/ModelAssets.h"
#include "speech/speakers/Model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace tovik::hulo {
namespace {

// Builds a bank table: rows and columns as 32-bit numbers, then rows x columns floats, all zero.
// For 80 x 201 that is 8 + 4 x 80 x 201 = 64328 bytes, and extra = 1 makes the 64329 quoted in a
// message below. The product is taken in size_t so that it does not wrap at 32 bits.
std::vector<uint8_t> bankFile(uint32_t rows, uint32_t columns, size_t extra = 0) {
    std::vector<uint8_t> bytes(8 + 4 * static_cast<size_t>(rows) * columns + extra, 0);
    std::memcpy(bytes.data(), &rows, 4);
    std::memcpy(bytes.data() + 4, &columns, 4);
    return bytes;
}

// Runs the action and returns the text of its HuloError, checking the kind on the way. Without an
// exception it returns "(no error)", which matches none of the expected messages, so a missing
// refusal fails the comparison. Exceptions of other types pass through to the test.
std::string invalidModelText(const std::function<void()>& action) {
    try {
        action();
    } catch (const HuloError& error) {
        EXPECT_EQ(error.kind(), HuloError::Kind::invalidModel);
        return error.message();
    }
    return "(no error)";
}

TEST(LabellerBankFile, ShapeAndSizeAreCheckedAgainstTheBytes) {
    EXPECT_EQ(invalidModelText([] { Frontend::readBankTable(std::vector<uint8_t>(7)); }),
              "Invalid Hulo model: mel bank table is truncated.");
    EXPECT_EQ(Frontend::readBankTable(bankFile(80, 201)).rows, 80);
    EXPECT_EQ(invalidModelText([] { Frontend::readBankTable(bankFile(80, 201, 1)); }),
              "Invalid Hulo model: mel bank table of 80 x 201 does not match 64329 bytes.");
    // The 8 bytes are exactly what a table of no rows needs, so the size agrees; the empty
    // dimension itself is what gets refused.
    EXPECT_EQ(invalidModelText([] { Frontend::readBankTable(bankFile(0, 201)); }),
              "Invalid Hulo model: mel bank table of 0 x 201 does not match 8 bytes.");
    // A header that claims more than the file holds, even past 32 bits of bytes.
    EXPECT_EQ(invalidModelText([] { Frontend::readBankTable(std::vector<uint8_t>{255, 255, 255, 255, 255, 255, 255, 255, 0, 0}); }),
              "Invalid Hulo model: mel bank table of 4294967295 x 4294967295 does not match 10 bytes.");
    // An FFT of 512 has 512 / 2 + 1 = 257 bins, which is the column count the bank must have; the
    // 80 is its row count.
    const Frontend::Geometry geometry{16000, 400, 160, 512, 80, 0.97f, 1, 1e-10f};
    EXPECT_EQ(invalidModelText([&] { Frontend(geometry, bankFile(64, 257)); }),
              "Invalid Hulo model: mel bank table is 64 x 257, the geometry says 80 x 257.");
    // nFFT 400 has 201 bins.
    EXPECT_NO_THROW(Frontend({16000, 400, 160, 400, 80, 0.97f, 1, 1e-10f}, bankFile(80, 201)));
}

TEST(LabellerFrontend, GeometriesThatCannotRunAreRefused) {
    const auto make = [](int64_t frame, int64_t shift, int64_t nFFT) {
        // The bank is sized to fit the FFT length being tried, so that a refusal concerns the
        // geometry and not the table. For an FFT length of 0 one column is used, since a table
        // without columns would be refused first.
        return invalidModelText([=] { Frontend({16000, frame, shift, nFFT, 4, 0.97f, 1, 1e-10f}, bankFile(4, nFFT > 0 ? nFFT / 2 + 1 : 1)); });
    };
    // A frame needs at least 2 samples and may not be longer than the FFT. A frame as long as the
    // FFT is allowed; the sine test below uses 512 for both.
    EXPECT_EQ(make(1, 160, 512), "Invalid Hulo model: the front end's frame of 1 samples does not fit an FFT of 512.");
    EXPECT_EQ(make(513, 160, 512), "Invalid Hulo model: the front end's frame of 513 samples does not fit an FFT of 512.");
    EXPECT_EQ(make(400, 0, 512), "Invalid Hulo model: the front end's shift of 0 samples is not positive.");
    // A frame of 400 does not fit an FFT of 0 either, but the message names the FFT length, so
    // that check has to come first.
    EXPECT_EQ(make(400, 160, 0), "Invalid Hulo model: the front end's FFT length 0 is not positive.");
}

TEST(LabellerFrontend, SilenceGivesTheLogFloorAndMeansDoNotDependOnConcurrency) {
    std::vector<uint8_t> banks = bankFile(4, 257);
    // Starts at 8 to leave the header alone and sets each weight to 1, so every band sums the
    // whole spectrum.
    for (size_t i = 8; i < banks.size(); i += 4) {
        const float one = 1.0f;
        std::memcpy(&banks[i], &one, 4);
    }
    const Frontend frontend({16000, 400, 160, 512, 4, 0.97f, 1, 1e-6f}, banks);
    const std::vector<float> silence(4000, 0.0f);
    const auto rows = frontend.features(silence, 0, 3, std::vector<float>(4, 0.0f));
    ASSERT_EQ(rows.size(), 12u);
    // Silence has no energy, so each of the 3 x 4 values is the floor's logarithm, about -13.8,
    // and the zero means subtract nothing. Without the floor this would be log(0).
    for (float v : rows) EXPECT_FLOAT_EQ(v, std::log(1e-6f));
    // The frame range is half open: from 2 to 2 is empty and gives no rows.
    EXPECT_TRUE(frontend.features(silence, 2, 2, std::vector<float>(4, 0.0f)).empty());

    // Shorter than one frame: no frames, zero means.
    const auto none = Frontend::recordingMeans({&frontend}, std::vector<float>(399, 0.5f), 6000, 2);
    EXPECT_EQ(none.frames, 0);
    EXPECT_EQ(none.means[0], std::vector<float>(4, 0.0f));

    std::vector<float> noise(16000 * 3);
    uint32_t state = 12345;
    for (auto& v : noise) {
        // A fixed generator, so the noise is the same on each run; the unsigned product is meant
        // to wrap. The top 24 bits, divided by 2^24, fit a float exactly and give values from -0.5
        // up to, but not including, 0.5.
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
    const auto one = Frontend::recordingMeans({&frontend, &frontend}, noise, 37, 1);
    const auto two = Frontend::recordingMeans({&frontend, &frontend}, noise, 37, 2);
    // Whole frames only: (48000 - 400) / 160 is 297 after integer division, plus the first frame
    // makes 298.
    EXPECT_EQ(one.frames, (48000 - 400) / 160 + 1);
    // Compared exactly. Float addition depends on its order, so the way the sums are put together
    // must not change with the last argument, the only one that differs between the two calls.
    EXPECT_EQ(one.means, two.means);
}

TEST(LabellerFrontend, PowerSpectrumOfASineSitsInItsBin) {
    // The bank's weights may stay zero here, because the check reads the power spectrum and not
    // the bank's output.
    const Frontend frontend({16000, 512, 160, 512, 1, 0.0f, 1, 1e-10f}, [] {
        auto b = bankFile(1, 257);
        return b;
    }());
    std::vector<float> sine(512);
    for (size_t i = 0; i < sine.size(); ++i) sine[i] = std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 16000.0);
    const auto power = frontend.powerSpectrum(sine, 0, 1);
    ASSERT_EQ(power.size(), 257u);
    EXPECT_EQ(std::max_element(power.begin(), power.end()) - power.begin(), 32);  // 1000 Hz / 31.25 Hz
}

TEST(LabellerSideFiles, EmbeddingFileIsCheckedAndHalvesWidenExactly) {
    EXPECT_EQ(invalidModelText([] { Embedding(std::vector<uint8_t>(7)); }),
              "Invalid Hulo model: embedding sidecar is truncated.");
    std::vector<uint8_t> odd = {1, 0, 0, 0, 3, 0, 0, 0};
    // The size does agree with the header: 1 x (3 + 1) halves are 8 bytes, 16 with the header.
    // What is refused is the odd input count, since the inputs are means and deviations in equal
    // numbers.
    odd.resize(8 + 2 * 1 * 4);
    EXPECT_EQ(invalidModelText([&] { Embedding{odd}; }),
              "Invalid Hulo model: embedding sidecar of 1 x 3 does not match 16 bytes.");
    // out 1, inputs 2: weights {+inf, NaN}, bias smallest subnormal.
    std::vector<uint8_t> bytes = {1, 0, 0, 0, 2, 0, 0, 0, 0x00, 0x7C, 0x00, 0xFE, 0x01, 0x00};
    const Embedding embedding(bytes);
    EXPECT_EQ(embedding.columns(), 1);
    EXPECT_TRUE(std::isinf(embedding.weight()[0]) && embedding.weight()[0] > 0);
    // The stored NaN, 0xFE00, has its sign bit set; the widened one must not.
    EXPECT_TRUE(std::isnan(embedding.weight()[1]) && !std::signbit(embedding.weight()[1]));
    EXPECT_EQ(embedding.bias()[0], std::ldexp(1.0f, -24));
}

TEST(LabellerEmbedding, ProjectsPooledMeansAndDeviationsToUnitLength) {
    // out 2 over 2 columns: row 0 reads the first mean, row 1 the first deviation.
    std::vector<uint8_t> bytes = {2, 0, 0, 0, 4, 0, 0, 0};
    // Ten numbers: two rows of four weights, then two biases. Inputs are ordered mean 0, mean 1,
    // deviation 0, deviation 1, so the 1 in third place of the second row picks the first
    // deviation.
    for (float w : {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f}) {
        const uint16_t h = floatToHalf(w);
        bytes.push_back(static_cast<uint8_t>(h & 0xFF));
        bytes.push_back(static_cast<uint8_t>(h >> 8));
    }
    const Embedding embedding(bytes);
    Embedding::Pool pool{{0.0, 0.0}, {0.0, 0.0}, 1};
    // One column is not enough: the deviation divides by n - 1, which would be 0, so no embedding
    // is given.
    EXPECT_FALSE(embedding.embed(pool));
    // Columns 3 and 5: mean 4, deviation sqrt(2).
    pool = {{8.0, 0.0}, {34.0, 0.0}, 2};
    const auto e = embedding.embed(pool);
    ASSERT_TRUE(e);
    // Sum 8 and square sum 34 over 2 columns give the mean 4 and the variance (34 - 2 x 16) / (2 -
    // 1) = 2. The projected vector (4, sqrt(2)) has length sqrt(16 + 2), by which both parts are
    // divided.
    EXPECT_NEAR((*e)[0], 4.0 / std::sqrt(18.0), 1e-6);
    EXPECT_NEAR((*e)[1], std::sqrt(2.0) / std::sqrt(18.0), 1e-6);
}

TEST(LabellerJoining, ClustersColumnsNearestLanesAndRenumbering) {
    // Distances a-b 0.1, a-c 0.9, b-c 0.8 with unit vectors in a plane.
    const auto unit = [](double angle) { return std::vector<float>{float(std::cos(angle)), float(std::sin(angle))}; };
    const double ab = std::acos(0.9);
    const double ac = std::acos(0.1);
    // a and b join at 0.1, below the limit of 0.5; c, at 0.9 from a, keeps a cluster of its own.
    EXPECT_EQ(clusterEmbeddings({unit(0), unit(ab), unit(ac)}, 0.5f), (std::vector<int64_t>{0, 0, 1}));
    // A distance of exactly the limit does not join.
    EXPECT_EQ(clusterEmbeddings({unit(0), unit(std::acos(0.5))}, 0.5f), (std::vector<int64_t>{0, 1}));
    EXPECT_EQ(clusterEmbeddings({}, 0.5f), std::vector<int64_t>{});
    EXPECT_EQ(clusterEmbeddings({unit(1)}, 0.5f), std::vector<int64_t>{0});

    const std::vector<float> twoSolo = {1, 1, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(voicedColumns(twoSolo, 0, 2, 4), (std::vector<bool>{true, false}));
    EXPECT_EQ(voicedColumns(twoSolo, 4, 4, 4), (std::vector<bool>{false, true, false, false}));

    const std::vector<LabelledTurn> a = {{0, 5, 0}};
    const std::vector<LabelledTurn> b = {{13, 20, 0}};
    // The turn ends 1 before b's turn starts and begins 5 after a's ends, so b's lane, 7, is the
    // nearest.
    EXPECT_EQ(nearestVoicedLane({{10, 12, 0}}, {a, b}, {3, 7}), 7);
    // Both lanes overlap the turn by 2, and the tie goes to the earlier lane. Having no turns to
    // place gives the first lane too.
    EXPECT_EQ(nearestVoicedLane({{10, 20, 0}}, {{{5, 12, 0}}, {{18, 30, 0}}}, {3, 7}), 3);
    EXPECT_EQ(nearestVoicedLane({}, {a, b}, {3, 7}), 3);

    // -1 gets no special treatment: it is the third label to appear and becomes 2.
    EXPECT_EQ(renumberedByFirstAppearance({5, 5, 2, -1, 2}), (std::vector<int64_t>{0, 0, 1, 2, 1}));
}

TEST(LabellerDecision, ThresholdsAreStrictAndPoolingAveragesBlocks) {
    Decision decision{0.5f, 0.5f, Decision::Rule::mask, 1};
    const std::vector<float> presence = {0.5f, 0.9f};
    const std::vector<float> mask = {1, 1, 1, 1, 0.6f, 0.5f, 0.7f, 0.8f};
    // Query 0 sits exactly on the presence threshold; query 1's 0.5 ends a run.
    EXPECT_EQ(decision.stretches(presence, mask, 4),
              (std::vector<Decision::Stretch>{{1, 0, 1}, {1, 2, 4}}));
    decision.rule = Decision::Rule::product;
    // Under "product" the presence scales the mask: 0.6 x 0.8 falls below 0.5.
    EXPECT_EQ(decision.stretches(std::vector<float>{0.6f}, std::vector<float>{0.9f, 0.8f}, 2),
              (std::vector<Decision::Stretch>{{0, 0, 1}}));
    decision = {0.5f, 0.5f, Decision::Rule::mask, 4};
    std::vector<float> row = {1, 1, 0, 0, 0, 0, 0, 1, 1, 0.9f};
    // Blocks of 4 average 0.5, 0.25 and 0.95. The first only meets the threshold and is dropped.
    // The last has 2 frames and is averaged over those 2; divided by 4 it would be 0.475 and fail.
    // Its stretch ends at 10, the real length, not at 12.
    EXPECT_EQ(decision.stretches(std::vector<float>{1}, row, 10),
              (std::vector<Decision::Stretch>{{0, 8, 10}}));
    EXPECT_TRUE(decision.stretches({}, {}, 0).empty());
}

TEST(LabellerTurns, MergingJoinsTouchingTurnsOfOneLabelOnly) {
    const auto merged = mergeTouchingTurns({{12.0025, 15, 1}, {0, 12.0025, 1}, {3, 4, 0}, {16, 17, 1}, {1, 3.5, 0}});
    // Turns may come unsorted. Label 1's first two touch at 12.0025 and join, while the one from
    // 16 stays apart; label 0's two overlap and become 1 to 4. The result is ordered by label,
    // then start, so label 0 comes first although label 1 starts earlier.
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].label, 0);
    EXPECT_DOUBLE_EQ(merged[0].start, 1);
    EXPECT_DOUBLE_EQ(merged[0].end, 4);
    EXPECT_DOUBLE_EQ(merged[1].start, 0);
    EXPECT_DOUBLE_EQ(merged[1].end, 15);
    EXPECT_DOUBLE_EQ(merged[2].start, 16);

    // A stretch from frame 0 with a first centre below half a step starts at 0.
    const auto result = diarizationOfStretches({{2, 0, 3}, {0, 5, 6}}, {0.02, 0.005}, 1.0);
    ASSERT_EQ(result.turns.size(), 2u);
    // Half a step before the first centre is 0.005 - 0.01, which is negative, so the start is held
    // at 0.
    EXPECT_DOUBLE_EQ(result.turns[0].start, 0);
    // The last frame is 2, with its centre at 0.005 + 2 x 0.02, and the turn runs half a step,
    // 0.01, beyond it.
    EXPECT_DOUBLE_EQ(result.turns[0].end, 0.01 + 0.005 + 0.04);
    EXPECT_EQ(result.speakerCount, 2);
}

TEST(LabellerResults, LabelsAreRenumberedByFirstAppearanceAndMinorSpeakersDropped) {
    const auto labelled = Diarization::fromLabelled({{1, 2, 7}, {2, 3, 3}, {3, 4, 7}, {0, 1, 5}, {0, 1, 2}}, 5);
    ASSERT_EQ(labelled.turns.size(), 5u);
    EXPECT_EQ(labelled.turns[0].speaker, 0);  // label 2 before label 5 at the same start
    EXPECT_EQ(labelled.turns[1].speaker, 1);
    // In order of start, then label, the labels appear as 2, 5, 7, 3 and become 0 to 3; the second
    // turn of 7 adds no speaker.
    EXPECT_EQ(labelled.speakerCount, 4);
    // The count is the highest speaker number plus one, not the number of distinct speakers.
    EXPECT_EQ(Diarization({{0, 1, 0}, {1, 2, 4}}, 2).speakerCount, 5);

    const Diarization talk = Diarization::fromLabelled({{0, 40, 0}, {40, 44, 1}, {44, 84, 2}}, 100);
    const Diarization kept = talk.droppingMinorSpeakers(0.05);
    // The middle speaker's 4 seconds are 0.04 of the 100 second recording, below 0.05. The third
    // speaker then moves down from 2 to 1, so the numbers stay without gaps, and the duration is
    // not shortened.
    EXPECT_EQ(kept.speakerCount, 2);
    EXPECT_EQ(kept.turns.back().speaker, 1);
    EXPECT_DOUBLE_EQ(kept.duration, 100);
    EXPECT_EQ(talk.droppingMinorSpeakers(0.04), talk);  // exactly the share survives
    EXPECT_EQ(Diarization({{0, 50, 0}, {50, 100, 1}}, 100).droppingMinorSpeakers(0.05).speakerCount, 2);
    Diarization silentThird({{0, 50, 0}, {50, 100, 1}}, 100);
    silentThird.speakerCount = 3;
    // A speaker who is counted but has no turns is dropped as well.
    EXPECT_EQ(silentThird.droppingMinorSpeakers(0.05).speakerCount, 2);
}

TEST(LabellerFolder, FileTablesPiecesAndSessionNames) {
    const auto fp16 = platformFiles(ModelVariant::fp16);
    ASSERT_EQ(fp16.size(), 1u);
    const auto& apple = fp16.at(ModelPlatform::apple);
    ASSERT_EQ(apple.size(), 9u);
    // Entries are picked by position, so the order of the table matters here. Model folders end in
    // a slash and plain files do not.
    EXPECT_EQ(apple[0], "coreml-fp16/encoder_6000.mlmodelc/");
    EXPECT_EQ(apple[8], "coreml-fp16/hulo_embed.f16");
    const auto int8 = platformFiles(ModelVariant::int8);
    EXPECT_EQ(int8.size(), 5u);
    EXPECT_EQ(int8.at(ModelPlatform::linux).front(), "litert-int8/hulo.tflite");
    EXPECT_EQ(int8.at(ModelPlatform::apple)[4], "coreml-int8/voice_3256.mlmodelc/");
    // Variant names are matched with their case, and an unknown or empty one gives no variant.
    EXPECT_FALSE(modelVariant("FP16"));
    EXPECT_FALSE(modelVariant(""));

    EXPECT_EQ(sessionName("voice_3256.mlmodelc", std::nullopt), "voice_3256");
    // The name is the last path component up to its first dot, with trailing slashes ignored; a
    // name given explicitly wins over it.
    EXPECT_EQ(sessionName("a/b/encoder_6000.mlmodelc/", std::nullopt), "encoder_6000");
    EXPECT_EQ(sessionName("x.y.z", std::nullopt), "x");
    EXPECT_EQ(sessionName("///", std::nullopt), "");
    EXPECT_EQ(sessionName("voice_3256.mlmodelc", std::string("other")), "other");

    using P = std::vector<Piece>;
    // An empty recording still gives one piece, an empty one, so callers can count on a first
    // piece. A negative length is treated as 0.
    EXPECT_EQ(Piece::split(0, 6000), (P{{0, 0}}));
    EXPECT_EQ(Piece::split(6000, 6000), (P{{0, 6000}}));
    // The last piece takes what is left, down to a single frame, and is not padded to 6000.
    EXPECT_EQ(Piece::split(6001, 6000), (P{{0, 6000}, {6000, 6001}}));
    EXPECT_EQ(Piece::split(15000, 6000), (P{{0, 6000}, {6000, 12000}, {12000, 15000}}));
    EXPECT_EQ(Piece::split(-3, 6000), (P{{0, 0}}));
    // With no usable piece length the whole recording becomes one piece.
    EXPECT_EQ(Piece::split(10, 0), (P{{0, 10}}));  // never loops
}

}  // namespace
}  // namespace tovik::hulo
