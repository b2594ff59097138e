// Finding the recogniser's folder locally or fetching it from a loopback hub, and the bound
// model's framed transcription on the test recogniser.
#include "speech/models/SHA256.h"
#include "speech/recognition/Sayo.h"
#include "speech/recognition/SayoError.h"
#include "speech/recognition/SayoModel.h"
#include "tests/support/HttpRig.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tovik {
namespace {

namespace fs = std::filesystem;

// The recogniser folder shipped with the test models. The first test opens it in place, and the
// second serves its files through the hub.
fs::path modelDir() { return test::testModelsDir() / "recogniser"; }

// Frames a request as the bound model reads it: the float array first, then the sample rate as a
// 64-bit float.
std::vector<uint8_t> request(const std::vector<float>& samples, double rate) {
    FFIWriter writer;
    writer.writeFloat32Array(samples);
    writer.writeFloat64(rate);
    return writer.bytes();
}

// Keeps only the number of words. Their texts and times are read past and dropped.
struct Response {
    std::string text;
    uint32_t words = 0;
    double duration = 0;
};

// The duration comes after the words, so each word's string and two numbers must be consumed
// first. Skipping one would read the duration from the middle of a word.
Response read(const std::vector<uint8_t>& bytes) {
    FFIReader reader(bytes);
    Response response;
    response.text = reader.readString();
    response.words = reader.readUInt32();
    for (uint32_t i = 0; i < response.words; ++i) {
        reader.readString();
        reader.readFloat64();
        reader.readFloat64();
    }
    response.duration = reader.readFloat64();
    return response;
}

TEST(SayoLoad, BoundModelTranscribesFramedRequestsFromALocalFolder) {
    // bind takes the cache folder first and the local folder second. Sayo::isAvailable, load and
    // fetchModel, used in the next test, take the cache folder second.
    const auto bound = sayoBinding().bind(std::nullopt, modelDir().string());
    EXPECT_TRUE(bound->isAvailable());
    // No samples, or a rate of zero, gives no answer at all, unlike silence below, which gives a
    // framed answer with empty text.
    EXPECT_EQ(bound->run(FFIReader(request({}, 16000)), FFIReader(std::vector<uint8_t>{})), std::nullopt);
    EXPECT_EQ(bound->run(FFIReader(request({0.0f}, 0)), FFIReader(std::vector<uint8_t>{})), std::nullopt);
    // A host's absurd rate is refused instead of turning one sample into a giant buffer.
    EXPECT_EQ(bound->run(FFIReader(request({0.0f}, 1e-300)), FFIReader(std::vector<uint8_t>{})), std::nullopt);

    // The rate comes from the model itself, so that "rate" samples make exactly one second
    // whatever rate the test recogniser uses.
    const double rate = Sayo(modelDir()).sampleRate();
    const auto silence = bound->run(FFIReader(request(std::vector<float>(static_cast<size_t>(rate), 0.0f), rate)),
                                    FFIReader(std::vector<uint8_t>{}));
    ASSERT_TRUE(silence.has_value());
    const Response plain = read(*silence);
    EXPECT_EQ(plain.text, "");
    EXPECT_EQ(plain.words, 0u);
    EXPECT_DOUBLE_EQ(plain.duration, 1.0);

    // Three times the model's rate: converted first, so the duration is the same second.
    const auto faster = bound->run(FFIReader(request(std::vector<float>(static_cast<size_t>(3 * rate), 0.0f), 3 * rate)),
                                   FFIReader(std::vector<uint8_t>{}));
    ASSERT_TRUE(faster.has_value());
    // The tolerance is one sample at the model's rate, which leaves room for rounding in the
    // converted length.
    EXPECT_NEAR(read(*faster).duration, 1.0, 1.0 / rate);

    // Binding to a folder that does not exist succeeds. The failure shows only at run, as a
    // missing answer and not as an exception.
    const auto missing = sayoBinding().bind(std::nullopt, (modelDir() / "no-such-folder").string());
    EXPECT_EQ(missing->run(FFIReader(request({0.0f}, rate)), FFIReader(std::vector<uint8_t>{})), std::nullopt);
}

TEST(SayoLoad, LoadFetchesTheFolderFromTheHubOnce) {
    test::HttpRig hub;
    test::TempDir cache;
    ::setenv("TOVIK_HUB_ENDPOINT", hub.url().c_str(), 1);
    nlohmann::json tree = nlohmann::json::array();
    for (const auto& item : fs::recursive_directory_iterator(modelDir())) {
        if (!item.is_regular_file()) continue;
        const std::string path = fs::relative(item.path(), modelDir()).string();
        // The listed size and hash come from the same file that the route below serves, so a check
        // of the download against the listing can pass.
        const std::string bytes = test::readFile(item.path());
        tree.push_back({{"type", "file"}, {"path", path}, {"size", bytes.size()},
                        {"lfs", {{"oid", SHA256::hash(std::string_view(bytes))}}}});
        hub.setRoute("/corvent-labs/sayo/resolve/v0.5.0/" + path, {{"bodyFile", item.path().string()}});
    }
    // One listing covers nested folders too, since the paths above are relative to the model
    // folder. The query string is part of the route.
    hub.setRoute("/api/models/corvent-labs/sayo/tree/v0.5.0?recursive=true", {{"body", tree.dump()}});

    EXPECT_FALSE(Sayo::isAvailable(std::nullopt, cache.path().string()));
    const auto bound = sayoBinding().bind(cache.path().string(), std::nullopt);
    std::vector<double> fractions;
    bound->prepare([&](double f) { fractions.push_back(f); });
    ASSERT_FALSE(fractions.empty());
    EXPECT_EQ(fractions.front(), 0.0);
    EXPECT_EQ(fractions.back(), 1.0);
    EXPECT_TRUE(Sayo::isAvailable(std::nullopt, cache.path().string()));
    // Counted after the download. Neither load nor fetchModel below may add a request, not even
    // for the listing.
    const size_t asked = hub.requests().size();

    const auto sayo = Sayo::load(std::nullopt, cache.path().string());
    EXPECT_GT(sayo->sampleRate(), 0);
    // The folder inside the cache is built from a fixed name, the repository and the version.
    EXPECT_EQ(Sayo::fetchModel(std::nullopt, cache.path().string()),
              (cache.path() / "corvent-models/corvent-labs/sayo/v0.5.0").string());
    EXPECT_EQ(hub.requests().size(), asked);
    ::unsetenv("TOVIK_HUB_ENDPOINT");
}

}  // namespace
}  // namespace tovik
