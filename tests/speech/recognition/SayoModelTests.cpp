// The recogniser as a catalogue family: its file lists and what its bound model answers without
// loading anything.
#include "speech/recognition/SayoModel.h"

#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tovik {
namespace {

TEST(SayoModel, DeclaresItsFilesPerPlatform) {
    const ModelDeclaration& model = sayoModel();
    EXPECT_EQ(model.repo(), "corvent-labs/sayo");
    EXPECT_EQ(model.version, "v0.5.0");
    EXPECT_EQ(model.files.at(ModelPlatform::apple),
              (std::vector<std::string>{"encoder.mlmodelc/", "mel.mlmodelc/", "decoder.mlmodelc/", "meta.json",
                                        "vocab.json", "embedding.f16"}));
    EXPECT_EQ(model.files.at(ModelPlatform::linux), model.files.at(ModelPlatform::android));
    const auto& windows = model.files.at(ModelPlatform::windows);
    ASSERT_EQ(windows.size(), 7u);
    for (const std::string& file : windows) EXPECT_TRUE(file.starts_with("onnx-fp16/")) << file;
    EXPECT_EQ(model.encoderFile(ModelPlatform::apple), "encoder.mlmodelc");
    EXPECT_EQ(model.osFloor, OSFloor::generation16);
    EXPECT_EQ(sayoBinding().name, "sayo");
}

TEST(SayoBound, RequestsWithoutSamplesOrWithoutAPositiveRateAnswerNothingWithoutLoading) {
    test::TempDir empty;  // no model here: a load would fail, or reach for the network
    const auto bound = sayoBinding().bind(std::nullopt, empty.path().string());
    EXPECT_FALSE(bound->isAvailable());
    struct Case {
        std::vector<float> samples;
        double rate;
    };
    for (const Case& c : std::vector<Case>{{{}, 16000}, {{0.1f, 0.2f}, 0}, {{0.1f, 0.2f}, -16000}, {{0.1f}, std::nan("")}}) {
        FFIWriter request;
        request.writeFloat32Array(c.samples);
        request.writeFloat64(c.rate);
        EXPECT_FALSE(bound->run(FFIReader(request.bytes()), FFIReader(std::vector<uint8_t>{}))) << c.rate;
    }
    // A count claiming more samples than the request holds reads as no samples.
    FFIWriter truncated;
    truncated.writeUInt32(1000);
    truncated.writeFloat32(0.5f);
    EXPECT_FALSE(bound->run(FFIReader(truncated.bytes()), FFIReader(std::vector<uint8_t>{})));
}

}  // namespace
}  // namespace tovik
