/*
 * Exercises how a distribution picks its file list and decides between a local folder and the hub
 * store. A recording store, installed through the store factory, notes each fetch, each
 * completeness question and the cache root of each store created, so a test can also prove that
 * the store was left alone. A local folder with all listed files and no bookkeeping is used
 * directly; an incomplete one, or one the store filled earlier, is handed to the store. The
 * factory must be installed before the distribution is used.
 */
#include "speech/models/ModelDistribution.h"
#include "speech/models/ModelStoreError.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

using namespace tovik;
using tovik::test::TempDir;
using tovik::test::writeFile;
namespace fs = std::filesystem;

namespace {

// A store that remembers what the distribution asked of it.
struct RecordingStore final : HubStore {
    std::mutex lock;
    std::vector<ModelRequest> fetched, completenessAsked;
    std::vector<std::optional<std::string>> cacheRoots;
    bool complete = false;
    std::vector<std::string> revisions;

    StoredModel fetch(const ModelRequest& model, const DownloadProgressCallback& progress) override {
        std::lock_guard guard(lock);
        fetched.push_back(model);
        progress({5, 10});
        // The folder named in the request wins; otherwise the path is made up from repo and
        // revision and need not exist.
        return StoredModel(model.cacheDirectory.value_or("/cache/" + model.repo + "/" + model.revision));
    }
    bool isComplete(const ModelRequest& model) override {
        std::lock_guard guard(lock);
        completenessAsked.push_back(model);
        return complete;
    }
    std::vector<std::string> cachedRevisions(const std::string&) override { return revisions; }
    std::vector<std::string> cachedDirectories(const std::string& repo) override { return {"/cache/" + repo + "/v1"}; }
    std::string resolve(const std::string&, const RevisionRequirement& requirement) override {
        return requirement.value() + "-resolved";
    }
};

// The recording store, installed as every distribution's store for as long as this lives.
struct InstalledStore {
    // Has to be declared before the factory: members are initialised in declaration order, and the
    // lambda below copies this pointer. The copy also keeps the store alive as long as the factory
    // holds it.
    std::shared_ptr<RecordingStore> store = std::make_shared<RecordingStore>();
    ScopedHubStoreFactory installed{[store = store](const std::optional<std::string>& cacheRoot) {
        store->cacheRoots.push_back(cacheRoot);
        return store;
    }};
    RecordingStore* operator->() const { return store.get(); }
};

ModelDistribution labeller() {
    return {"corvent-labs/hulo", "v0.3.4", {{ModelPlatform::apple, {"meta.json", "coreml-fp16/encoder.mlmodelc/"}}}, {}};
}

// Creates both entries that labeller() lists. The encoder directory stays empty, which is enough,
// because a listed folder only has to exist.
void completeFolder(const fs::path& dir) {
    writeFile(dir / "meta.json", "{}");
    fs::create_directories(dir / "coreml-fp16" / "encoder.mlmodelc");
}

}  // namespace

TEST(ModelDistribution, RawValuesAndRuntimeOfAFileName) {
    EXPECT_EQ(modelPlatform("linux"), ModelPlatform::linux);
    // Raw names are matched with their exact case, for platforms and runtimes alike.
    EXPECT_FALSE(modelPlatform("Apple"));
    EXPECT_EQ(rawValue(ModelRuntime::coreML), "coreml");
    EXPECT_EQ(modelRuntime("coreai"), ModelRuntime::coreAI);
    EXPECT_FALSE(modelRuntime("CoreML"));

    // The extension of the last path component decides, with its exact case and with a trailing
    // slash ignored. So "x.aimodel/weights.bin" has no runtime although its folder carries a known
    // extension.
    const std::pair<const char*, std::optional<ModelRuntime>> cases[] = {
        {"coreml-fp16/encoder.mlmodelc/", ModelRuntime::coreML}, {"x.mlpackage", ModelRuntime::coreML},
        {"a/x.aimodel", ModelRuntime::coreAI},                   {"m.tflite", ModelRuntime::liteRT},
        {"x.AIMODEL", std::nullopt},                              {"x.aimodel/weights.bin", std::nullopt},
        {"meta.json", std::nullopt},                              {"", std::nullopt},
    };
    for (const auto& [name, runtime] : cases) EXPECT_EQ(runtimeOfFile(name), runtime) << name;
    EXPECT_EQ(preferredRuntime(), ModelRuntime::coreML);
}

TEST(ModelDistribution, FileListsComeFromTheGraphFolderEntryOrThePlatformEntry) {
    ModelDistribution distribution = labeller();
    // With no runtime list at all, the platform entry is the answer.
    EXPECT_EQ(distribution.resolvedFiles(), distribution.files[ModelPlatform::apple]);

    // ".aimodel" files are ignored on this system; a graph-folder list replaces the platform one, without fallback.
    distribution.runtimeFiles[ModelRuntime::coreAI] = {"x.aimodel"};
    EXPECT_EQ(distribution.resolvedFiles(), distribution.files[ModelPlatform::apple]);
    EXPECT_FALSE(distribution.usesRuntimeFiles());
    // Core ML is the preferred runtime here, so this list takes effect where the Core AI one above
    // did not.
    distribution.runtimeFiles[ModelRuntime::coreML] = {"other.mlmodelc/"};
    EXPECT_EQ(distribution.resolvedFiles(), (std::vector<std::string>{"other.mlmodelc/"}));
    EXPECT_FALSE(distribution.hasRuntimeFallback());
    EXPECT_TRUE(distribution.withoutRuntimeFiles().runtimeFiles.empty());

    // Neither list applies: the platform entry is for android, and the runtime entry is for a
    // runtime that is not the preferred one. That leaves no file list.
    const ModelDistribution android{"corvent-labs/x", "v1", {{ModelPlatform::android, {"a.tflite"}}},
                                    {{ModelRuntime::coreAI, {"x.aimodel"}}}};
    EXPECT_FALSE(android.resolvedFiles());
    InstalledStore store;
    try {
        // The refusal comes before any download, as the empty fetched list below shows.
        android.fetch(std::nullopt, std::nullopt, [](const DownloadProgress&) {});
        FAIL() << "fetched without a file list";
    } catch (const ModelStoreError& error) {
        EXPECT_EQ(error.message(), "model does not support apple");
    }
    // A missing file list makes isCached answer false, where fetch throws.
    EXPECT_FALSE(android.isCached(std::nullopt, std::nullopt));
    EXPECT_TRUE(store->fetched.empty());
}

TEST(ModelDistribution, ACompleteLocalFolderWithoutBookkeepingIsUsedAsItIs) {
    InstalledStore store;
    TempDir dir;
    completeFolder(dir.path());
    int progressCalls = 0;
    const auto model = labeller().fetch(dir.path().string(), std::nullopt, [&](const DownloadProgress&) { ++progressCalls; });
    EXPECT_EQ(model.rootPath(), dir.path().string());
    EXPECT_TRUE(labeller().isCached(dir.path().string(), std::nullopt));
    // Nothing is downloaded, so the progress callback stays silent; a caller cannot count on
    // hearing a final report.
    EXPECT_EQ(progressCalls, 0);
    EXPECT_TRUE(store->fetched.empty());
    // Even isCached decides from the folder alone and does not ask the store.
    EXPECT_TRUE(store->completenessAsked.empty());
}

TEST(ModelDistribution, IncompleteOrStoreFilledFoldersGoThroughTheStore) {
    InstalledStore store;
    TempDir incomplete, filled;
    writeFile(incomplete / "meta.json", "{}");
    completeFolder(filled.path());
    // This folder marks the directory as filled by the store. The listed files are all present,
    // but the store now has to judge them, so the shortcut for complete folders no longer applies.
    fs::create_directory(filled / ".krv-meta");

    std::vector<DownloadProgress> heard;
    for (const auto& dir : {incomplete.path().string(), filled.path().string()}) {
        const auto model = labeller().fetch(dir, "", [&](const DownloadProgress& p) { heard.push_back(p); });
        EXPECT_EQ(model.rootPath(), dir);
        EXPECT_FALSE(labeller().isCached(dir, std::nullopt));
    }
    ASSERT_EQ(store->fetched.size(), 2u);
    // The local folder travels as the request's cache directory, which is how the store knows
    // where to put the files.
    EXPECT_EQ(store->fetched[1], (ModelRequest{"corvent-labs/hulo", "v0.3.4", labeller().files[ModelPlatform::apple],
                                            filled.path().string()}));
    // One question per folder, both from isCached: fetch goes straight to the store's fetch
    // without asking first.
    EXPECT_EQ(store->completenessAsked.size(), 2u);
    EXPECT_EQ(heard, (std::vector<DownloadProgress>{{5, 10}, {5, 10}}));
    // An empty cache root is no cache root.
    for (const auto& root : store->cacheRoots) EXPECT_FALSE(root);

    store->complete = true;
    EXPECT_TRUE(labeller().isCached(filled.path().string(), "/somewhere"));
    EXPECT_EQ(store->cacheRoots.back(), "/somewhere");
}

TEST(ModelDistribution, StoredModelNeedsEveryFileAndResolvingOfflineAsksNobody) {
    InstalledStore store;
    TempDir dir;
    writeFile(dir / "meta.json", "{}");
    try {
        // Unlike fetch, this only looks at the disk: a missing entry throws instead of being
        // downloaded. The message gives the path without the trailing slash of the list entry.
        labeller().storedModel(dir.path().string());
        FAIL() << "a folder missing its encoder was accepted";
    } catch (const ModelStoreError& error) {
        EXPECT_EQ(error.message(),
                  "required local model file is missing: " + dir.path().string() + "/coreml-fp16/encoder.mlmodelc");
    }
    // With the second argument false the revision is taken as given. No store is even created,
    // which the empty cacheRoots proves.
    EXPECT_EQ(labeller().resolved("v1.2.0", false, std::nullopt).revision, "v1.2.0");
    EXPECT_TRUE(store->cacheRoots.empty());
    EXPECT_EQ(labeller().resolved("v1.2.0", true, std::nullopt).revision, "v1.2.0-resolved");

    store->revisions = {"v0.3.0", "v0.3.9", "v1.0.0", "main"};
    // Of the four, v0.3.0 is below the minimum, v1.0.0 has a higher major number and main is not a
    // version, which leaves v0.3.9.
    EXPECT_EQ(labeller().cachedRevisions(RevisionRequirement::from("v0.3.4"), std::nullopt),
              (std::vector<std::string>{"v0.3.9"}));
    EXPECT_EQ(labeller().cachedDirectories(std::nullopt), (std::vector<std::string>{"/cache/corvent-labs/hulo/v1"}));
}
