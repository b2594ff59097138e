/*
 * Checks how recogniser assets are built from metadata, a vocabulary and an embedding, first from
 * bytes in memory and then from a model directory. The tests start from one valid set and spoil a
 * single part at a time, so the error can be traced to that part. Loading goes in stages: the JSON
 * must decode, then the metadata rules run in a fixed order, and the vocabulary and embedding are
 * measured against the sizes the metadata gives. Decoding, rule and file errors have different
 * exception types.
 */
#include "speech/recognition/RecogniserAssets.h"
#include "speech/recognition/SayoError.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace tovik {
namespace {

using nlohmann::json;

// A set of values that loads. The other tests depend on its vocab_size of 2, pred_hidden of 3 and
// three durations for their expected sizes.
json goodMeta() {
    return json{{"sample_rate", 16000}, {"hop_length", 160},   {"n_samples", 80000},   {"n_rows", 502},
                {"n_mels", 11},         {"n_fft", 320},        {"preemph", 0.97},      {"n_padded_samples", 80320},
                {"valid_frames", 501},  {"enc_frames", 63},    {"joint_hidden", 4},    {"pred_hidden", 3},
                {"pred_layers", 1},     {"vocab_size", 2},     {"blank_idx", 2},       {"durations", {0, 1, 2}},
                {"decode_width", 4}};
}

std::vector<uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The default of 18 bytes is (2 + 1) rows, one of them for the blank, times 3 values of 2 bytes
// each.
Assets make(const json& meta, const json& vocab = json{"▁a", "b"}, size_t embeddingBytes = 18) {
    return Assets::make(bytes(meta.dump()), bytes(vocab.dump()), std::vector<uint8_t>(embeddingBytes, 0));
}

// Returns the message of the SayoError, or "loaded" on success, so good and bad cases fit in one
// table. Any exception that is not a SayoError goes on to the test.
std::string loadFailure(const json& meta, const json& vocab = json{"▁a", "b"}, size_t embeddingBytes = 18) {
    try {
        make(meta, vocab, embeddingBytes);
    } catch (const SayoError& error) {
        EXPECT_EQ(error.kind(), SayoError::Kind::invalidModel);
        return error.message();
    }
    return "loaded";
}

TEST(RecogniserAssets, MetadataRulesGiveTheirMessagesInOrder) {
    struct Case {
        const char* what;
        json meta;
        std::string expected;
    };
    // Works on a fresh copy, so no case sees another's changes. Assigning by key replaces a value
    // or adds a new one, which is how the extra key gets in.
    auto with = [](std::initializer_list<std::pair<const char*, json>> changes) {
        json m = goodMeta();
        for (const auto& [key, value] : changes) m[key] = value;
        return m;
    };
    const std::string geometry = "invalid model: model metadata has invalid geometry";
    const std::string vocabulary = "invalid model: model metadata has an invalid vocabulary";
    const std::string decodeGeometry = "invalid model: model metadata has invalid decode geometry";
    // The limits are tried from both sides: blank_idx may equal vocab_size (2) but not exceed it
    // (3), and n_padded_samples may equal n_samples (80000) but not be one less. The case with
    // both n_fft and vocab_size at zero breaks two rules and fixes which is reported first. In the
    // last case the embedding alone would take 3 * 2^62 * 2 bytes, more than 64 bits can count.
    const Case cases[] = {
        {"extra key", with({{"comment", "any"}}), "loaded"},
        {"blank equal to vocab size", with({{"blank_idx", 2}}), "loaded"},
        {"any preemph", with({{"preemph", -7.5}}), "loaded"},
        {"padded equal to samples", with({{"n_padded_samples", 80000}}), "loaded"},
        {"zero hop", with({{"hop_length", 0}}), geometry},
        {"zero prediction layers", with({{"pred_layers", 0}}), geometry},
        {"no valid mel frame", with({{"valid_frames", 0}}), geometry},
        {"negative blank", with({{"blank_idx", -1}}), vocabulary},
        {"blank past vocab", with({{"blank_idx", 3}}), vocabulary},
        {"no durations", with({{"durations", json::array()}}), vocabulary},
        {"negative duration", with({{"durations", {0, 1, -2}}}), vocabulary},
        {"geometry before vocabulary", with({{"n_fft", 0}, {"vocab_size", 0}}), geometry},
        {"zero decode width", with({{"decode_width", 0}}), decodeGeometry},
        {"padded one short", with({{"n_padded_samples", 79999}}), decodeGeometry},
        {"rate of 2^40", with({{"sample_rate", int64_t(1) << 40}}),
         "invalid model: model metadata has an unusable sample rate (1099511627776 Hz; 4000 to 192000 Hz)"},
        {"rate of 1 Hz", with({{"sample_rate", 1}}),
         "invalid model: model metadata has an unusable sample rate (1 Hz; 4000 to 192000 Hz)"},
        {"sizes past 64 bits", with({{"pred_hidden", int64_t(1) << 62}}),
         "invalid model: model metadata has sizes this system cannot hold"},
    };
    // EXPECT_EQ goes on after a mismatch, so one run lists all the cases that differ.
    for (const Case& c : cases) EXPECT_EQ(loadFailure(c.meta), c.expected) << c.what;
}

TEST(RecogniserAssets, VocabularyAndEmbeddingSizesAreChecked) {
    EXPECT_EQ(loadFailure(goodMeta(), json{"▁a"}), "invalid model: vocabulary is smaller than the model's vocab size");
    // One byte short and one byte over are both refused: the size must match exactly.
    EXPECT_EQ(loadFailure(goodMeta(), json{"▁a", "b"}, 17), "invalid model: embedding.f16 has 17 bytes, expected 18");
    EXPECT_EQ(loadFailure(goodMeta(), json{"▁a", "b"}, 19), "invalid model: embedding.f16 has 19 bytes, expected 18");

    // A vocabulary longer than vocab_size loads and keeps its extra entries.
    const Assets assets = make(goodMeta(), json{"▁a", "b", "<x>", "y"});
    EXPECT_EQ(assets.vocabulary, (std::vector<std::string>{"▁a", "b", "<x>", "y"}));
    EXPECT_EQ(assets.embedding.size(), 9u);
    // Three token rows, the blank included, and three durations.
    EXPECT_EQ(assets.configuration.scoreRows(), 6);
    EXPECT_FLOAT_EQ(assets.configuration.preemph, 0.97f);
}

TEST(RecogniserAssets, JsonThatDoesNotDecodeFailsBeforeAnyRule) {
    json missing = goodMeta();
    missing.erase("decode_width");
    json wrongType = goodMeta();
    wrongType["hop_length"] = "160";
    json fractional = goodMeta();
    fractional["n_rows"] = 502.5;
    // A missing key, a string in place of a number and a fraction in place of an integer all count
    // as decoding errors. The values are not converted.
    for (const json& meta : {missing, wrongType, fractional}) {
        EXPECT_THROW(make(meta), MetadataDecodingError) << meta.dump();
    }
    // The vocabulary and embedding are empty here as well, but the cut-off metadata is what gets
    // reported.
    EXPECT_THROW(Assets::make(bytes("{\"sample_rate\": 16000,"), bytes("[]"), {}), MetadataDecodingError);
    EXPECT_THROW(make(goodMeta(), json{"▁a", 2}), MetadataDecodingError);
    try {
        // The loop above has shown that this throws; the second call is there to check that the
        // message names the missing key.
        make(missing);
    } catch (const MetadataDecodingError& error) {
        EXPECT_NE(error.message().find("decode_width"), std::string::npos) << error.message();
    }
}


TEST(RecogniserAssets, ModelFilesThatAreNoRegularFilesAreRefusedWithoutReading) {
    test::TempDir dir;
    // Builds the model directory anew, so a link or pipe left by the previous step cannot leak
    // into the next one.
    const auto write = [&] {
        std::filesystem::remove_all(dir / "model");
        std::filesystem::create_directory(dir / "model");
        test::writeFile(dir / "model/meta.json", goodMeta().dump());
        test::writeFile(dir / "model/vocab.json", R"(["a","b"])");
        test::writeFile(dir / "model/embedding.f16", std::string(18, '\0'));
    };
    write();
    // Shows that the untouched directory loads, so the failures below come from the file that was
    // swapped.
    EXPECT_EQ(Assets::read(dir / "model").embedding.size(), 9u);
    // A file that never ends, a named pipe with no writer, and a file larger than its metadata says.
    for (const char* name : {"meta.json", "vocab.json", "embedding.f16"}) {
        SCOPED_TRACE(name);
        const auto file = dir / "model" / name;
        // Started before both reads, so the limit of ten seconds covers the device and the pipe
        // together.
        const auto started = std::chrono::steady_clock::now();
        write();
        std::filesystem::remove(file);
        // The link leads to a character device whose data never runs out, so reading to the end
        // would not finish.
        std::filesystem::create_symlink("/dev/zero", file);
        EXPECT_THROW(Assets::read(dir / "model"), std::system_error);
        write();
        std::filesystem::remove(file);
        // Opening a pipe for reading normally blocks until a writer appears, so the refusal has to
        // come without such a wait.
        ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
        EXPECT_THROW(Assets::read(dir / "model"), std::system_error);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    }
    write();
    // A regular file this time, 1 MiB in place of 18 bytes. It therefore fails on the size rule,
    // with a SayoError and not a system_error.
    test::writeFile(dir / "model/embedding.f16", std::string(1 << 20, '\0'));
    try {
        Assets::read(dir / "model");
        ADD_FAILURE() << "read an embedding larger than the metadata gives";
    } catch (const SayoError& error) {
        EXPECT_EQ(error.message(), "invalid model: embedding.f16 is larger than the 18 bytes the model's metadata gives");
    }
}

}  // namespace
}  // namespace tovik
