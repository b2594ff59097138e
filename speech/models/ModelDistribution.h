// Where a model lives and which of its files each kind of device needs: the engine's single
// entry to model files. A complete local folder without the store's ".krv-meta" is used as it
// is; anything else goes through the hub store.
#pragma once

#include "speech/models/HubStore.h"
#include "speech/models/RevisionRequirement.h"
#include "speech/models/StoredModel.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

enum class ModelPlatform { apple, android, linux, windows, web };
enum class ModelRuntime { coreML, coreAI, liteRT };

std::string_view rawValue(ModelPlatform platform);
std::string_view rawValue(ModelRuntime runtime);
std::optional<ModelPlatform> modelPlatform(std::string_view raw);
std::optional<ModelRuntime> modelRuntime(std::string_view raw);
inline constexpr ModelPlatform allModelPlatforms[] = {ModelPlatform::apple, ModelPlatform::android,
                                                      ModelPlatform::linux, ModelPlatform::windows, ModelPlatform::web};
inline constexpr ModelRuntime allModelRuntimes[] = {ModelRuntime::coreML, ModelRuntime::coreAI, ModelRuntime::liteRT};

// By the suffix of the last non-empty "/"-separated part: ".aimodel", ".mlmodelc" or ".mlpackage",
// ".tflite"; case-sensitive.
std::optional<ModelRuntime> runtimeOfFile(std::string_view fileName);

// The graph runtime this system prefers, and the platform whose file lists it reads: the graph
// folders' layout, whose names are part of the model format; ".aimodel" files are never used.
ModelRuntime preferredRuntime();
inline constexpr ModelPlatform runningPlatform = ModelPlatform::apple;

struct ModelDistribution {
    std::string repo;
    std::string revision;
    std::map<ModelPlatform, std::vector<std::string>> files;
    std::map<ModelRuntime, std::vector<std::string>> runtimeFiles;

    bool operator==(const ModelDistribution&) const = default;

    std::optional<std::vector<std::string>> resolvedFiles() const;
    bool usesRuntimeFiles() const;
    bool hasRuntimeFallback() const;
    ModelDistribution withoutRuntimeFiles() const;

    // An empty cache root counts as none throughout.
    StoredModel fetch(const std::optional<std::string>& directory, const std::optional<std::string>& cacheRoot,
                      const DownloadProgressCallback& progress) const;
    bool isCached(const std::optional<std::string>& directory, const std::optional<std::string>& cacheRoot) const;
    StoredModel storedModel(const std::string& directory) const;
    StoredModel fetchFromHub(const std::optional<std::string>& cacheDirectory, const std::optional<std::string>& cacheRoot,
                             const DownloadProgressCallback& progress) const;
    bool isHubCached(const std::optional<std::string>& cacheDirectory, const std::optional<std::string>& cacheRoot) const;
    std::vector<std::string> cachedDirectories(const std::optional<std::string>& cacheRoot) const;
    std::vector<std::string> cachedRevisions(const RevisionRequirement& requirement,
                                             const std::optional<std::string>& cacheRoot) const;
    ModelDistribution resolved(const std::string& tag, bool online, const std::optional<std::string>& cacheRoot) const;
    bool usesRuntimeFiles(const StoredModel& model) const;
};

}  // namespace tovik
