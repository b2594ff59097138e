/*
 * Checks how a declared model turns into a distribution, how system floors word their refusal, and
 * which progress values a caller of LoadedModel hears. A fake store replays fixed byte counts and
 * returns a folder on disk, so the load function runs without any network. LoadedModel takes
 * either a distribution with a load function or a plain function, and the expected progress
 * differs between the two.
 */
#include "speech/models/ModelCatalog.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using namespace tovik;

namespace {

std::string genericFolder() { return (tovik::test::testModelsDir() / "generic").string(); }

ModelDistribution genericDistribution() {
    return {"corvent-labs/generic", "v1.0.0", {{ModelPlatform::apple, {"generic.mlmodelc/", "plain.pt"}}}, {}};
}

// Hands out one stored model after reporting the given byte counts.
struct DownloadingStore final : HubStore {
    std::vector<DownloadProgress> steps;
    StoredModel fetch(const ModelRequest&, const DownloadProgressCallback& progress) override {
        // The steps are replayed synchronously, so all download progress is heard before the load
        // function gets the stored model.
        for (const auto& step : steps) progress(step);
        return StoredModel(genericFolder());
    }
    bool isComplete(const ModelRequest&) override { return false; }
    std::vector<std::string> cachedRevisions(const std::string&) override { return {}; }
    std::vector<std::string> cachedDirectories(const std::string&) override { return {}; }
    std::string resolve(const std::string&, const RevisionRequirement& r) override { return r.value(); }
};

}  // namespace

TEST(OSFloor, NamedFloorsAndTheMessageOfAnOlderSystem) {
    EXPECT_EQ(OSFloor::generation17, (OSFloor{17, 14, 17, 1, 11}));
    // The number is compared with the macOS part of the floor, here 15: 14 yields the message, 15
    // yields none.
    EXPECT_EQ(OSFloor::multifunctionModels.message("Hulo", 14),
              "Hulo needs iOS 18 / macOS 15 / tvOS 18 / visionOS 2 / watchOS 11; this system is older");
    EXPECT_FALSE(OSFloor::multifunctionModels.message("Hulo", 15));
    // These expectations depend on the machine running the tests, which must meet even the highest
    // of the three floors.
    for (const auto& floor : {OSFloor::generation16, OSFloor::generation17, OSFloor::multifunctionModels}) {
        EXPECT_TRUE(floor.isSatisfied());
        EXPECT_FALSE(floor.message("x"));
    }
}

TEST(ModelDeclaration, RepoDistributionAndSupportedPlatforms) {
    const ModelDeclaration hulo{"hulo", "Hulo", "v0.3.4", "4.2.3", "speaker labels",
                                {{ModelPlatform::apple, {"a.mlmodelc/"}}, {ModelPlatform::web, {}}}, {},
                                OSFloor::multifunctionModels,
                                [](ModelPlatform) { return std::string("coreml-fp16/encoder.mlmodelc"); }};
    EXPECT_EQ(hulo.repo(), "corvent-labs/hulo");
    EXPECT_EQ(hulo.distribution(), (ModelDistribution{"corvent-labs/hulo", "v0.3.4", hulo.files, {}}));
    EXPECT_TRUE(hulo.supports(ModelPlatform::web));
    EXPECT_FALSE(hulo.supports(ModelPlatform::linux));
}

TEST(LoadedModel, DownloadFillsTheFirstHalfOfTheProgress) {
    auto store = std::make_shared<DownloadingStore>();
    store->steps = {{300, 600}, {600, 600}};
    // The factory ignores the cache root and hands out the one store. It has to stay installed
    // until the last value() call that needs the store.
    const ScopedHubStoreFactory installed([store](const std::optional<std::string>&) { return store; });
    const auto load = [](const StoredModel& stored, const ModelDistribution&) { return stored.rootPath(); };

    LoadedModel<std::string> phasedModel(genericDistribution(), std::nullopt, std::nullopt, load);
    std::vector<ModelLoadProgress> phased;
    EXPECT_EQ(phasedModel.value([&](ModelLoadProgress p) { phased.push_back(p); }), genericFolder());
    // 300 of 600 bytes is heard as downloading 0.5. The finished download, 600 of 600, is not
    // heard as downloading 1.0; the next value is preparing 0.0.
    EXPECT_EQ(phased, (std::vector<ModelLoadProgress>{{ModelLoadPhase::downloading, 0.0},
                                                      {ModelLoadPhase::downloading, 0.5},
                                                      {ModelLoadPhase::preparing, 0.0},
                                                      {ModelLoadPhase::preparing, 1.0}}));

    LoadedModel<std::string> plainModel(genericDistribution(), std::nullopt, std::nullopt, load);
    std::vector<double> plain;
    plainModel.value([&](double x) { plain.push_back(x); });
    // The four values line up with the four phased ones: both preparing reports, 0.0 and 1.0, are
    // plain 1.0, so a plain callback may hear 1.0 before the value is ready.
    EXPECT_EQ(plain, (std::vector<double>{0.0, 0.5, 1.0, 1.0}));

    LoadedModel<int> immediate([] { return 7; });
    std::vector<ModelLoadProgress> simple;
    EXPECT_EQ(immediate.value([&](ModelLoadProgress p) { simple.push_back(p); }), 7);
    // Without a distribution there is nothing to fetch, so only the first and the last report
    // remain.
    EXPECT_EQ(simple, (std::vector<ModelLoadProgress>{{ModelLoadPhase::downloading, 0.0},
                                                      {ModelLoadPhase::preparing, 1.0}}));
    EXPECT_TRUE(immediate.isAvailable());
}
