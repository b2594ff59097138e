// The engine's vocabulary for model families: what a family declares about itself, how it is
// bound for the C-callable interface, how its model object is loaded once with progress, and
// which system versions a model needs.
#pragma once

#include "speech/models/ModelDistribution.h"
#include "speech/runtime/platform/FFIBuffer.h"
#include "speech/runtime/platform/LazyLoader.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tovik {

struct OSFloor {
    int iOS = 0;
    int macOS = 0;
    int tvOS = 0;
    int visionOS = 0;
    int watchOS = 0;

    bool operator==(const OSFloor&) const = default;

    static const OSFloor generation16;
    static const OSFloor generation17;
    static const OSFloor multifunctionModels;

    // The floors are versions of other operating systems; this one never falls short of them.
    bool isSatisfied() const { return true; }
    bool isSatisfied(int macOSMajor) const { return macOSMajor >= macOS; }
    // None here; against a given version, "<name> needs iOS 18 / macOS 15 / … ; this system is older"
    // when it falls short.
    std::optional<std::string> message(const std::string& modelName) const;
    std::optional<std::string> message(const std::string& modelName, int macOSMajor) const;
};

// One model family. Families are values built once by their owners.
struct ModelDeclaration {
    std::string id;  // lower case, also the binding's name
    std::string displayName;
    std::string version;     // the hub revision
    std::string sdkVersion;  // the engine release the model belongs to
    std::string description;
    std::map<ModelPlatform, std::vector<std::string>> files;
    std::map<ModelRuntime, std::vector<std::string>> runtimeFiles;
    OSFloor osFloor;
    std::function<std::string(ModelPlatform)> encoderFile;

    std::string repo() const { return "corvent-labs/" + id; }
    ModelDistribution distribution() const { return {repo(), version, files, runtimeFiles}; }
    bool supports(ModelPlatform platform) const { return files.contains(platform); }
    bool isCached(const std::optional<std::string>& directory, const std::optional<std::string>& cacheRoot) const {
        return distribution().isCached(directory, cacheRoot);
    }
    StoredModel fetch(const std::optional<std::string>& directory, const std::optional<std::string>& cacheRoot,
                      const DownloadProgressCallback& progress) const {
        return distribution().fetch(directory, cacheRoot, progress);
    }
};

// A model bound to its folder and cache for the C-callable interface.
class BoundModel {
public:
    virtual ~BoundModel() = default;
    // Whether the model opens without network access.
    virtual bool isAvailable() = 0;
    // Fetches the files when needed (a family may also load its model then); progress 0 to 1.
    virtual void prepare(const std::function<void(double)>& progress) = 0;
    // The family's framed result, or none when anything fails.
    virtual std::optional<std::vector<uint8_t>> run(FFIReader input, FFIReader options) = 0;
};

struct ModelBinding {
    std::string name;
    // Touches no file and loads nothing.
    std::function<std::shared_ptr<BoundModel>(const std::optional<std::string>& cacheRoot,
                                              const std::optional<std::string>& directory)>
        bind;
};

enum class ModelLoadPhase { downloading, preparing };

struct ModelLoadProgress {
    ModelLoadPhase phase = ModelLoadPhase::downloading;
    double fraction = 0;
    bool operator==(const ModelLoadProgress&) const = default;
};

// One model object, loaded once on first demand and shared. The first half of the load's
// progress is the download, the second the load step.
template <typename M>
class LoadedModel {
public:
    using LoadStep = std::function<M(const StoredModel&, const ModelDistribution&)>;

    LoadedModel(ModelDistribution distribution, std::optional<std::string> directory,
                std::optional<std::string> cacheRoot, LoadStep load)
        : loader_([=](const Reporter& report) { return loadWith(distribution, directory, cacheRoot, load, report); }),
          availability_([=] { return distribution.isCached(directory, cacheRoot); }) {}

    LoadedModel(std::function<ModelDistribution()> resolve, std::function<bool()> availability,
                std::optional<std::string> directory, std::optional<std::string> cacheRoot, LoadStep load)
        : loader_([=](const Reporter& report) { return loadWith(resolve(), directory, cacheRoot, load, report); }),
          availability_(std::move(availability)) {}

    explicit LoadedModel(std::function<M()> load)
        : loader_([=](const Reporter&) { return load(); }), availability_([] { return true; }) {}

    LoadedModel(const ModelDeclaration& declaration, std::optional<std::string> directory,
                std::optional<std::string> cacheRoot, LoadStep load)
        : LoadedModel(declaration.distribution(), std::move(directory), std::move(cacheRoot), std::move(load)) {}

    M value() { return loader_.value(); }

    // Follows the download from 0 to 1, then stays at 1.0 while the model object is prepared.
    M value(const std::function<void(double)>& progress) {
        return loader_.value([&](double l) { progress(l < 0.5 ? 2 * l : 1.0); });
    }

    M value(const std::function<void(ModelLoadProgress)>& progress) {
        return loader_.value([&](double l) {
            if (l < 0.5) progress({ModelLoadPhase::downloading, 2 * l});
            else progress({ModelLoadPhase::preparing, std::min(2 * (l - 0.5), 1.0)});
        });
    }

    bool isAvailable() const { return availability_(); }

private:
    using Reporter = typename LazyLoader<M>::Reporter;

    static M loadWith(const ModelDistribution& distribution, const std::optional<std::string>& directory,
                      const std::optional<std::string>& cacheRoot, const LoadStep& load, const Reporter& report) {
        const auto fetch = [&](const ModelDistribution& d) {
            return d.fetch(directory, cacheRoot, [&](const DownloadProgress& p) { report(p.fraction() * 0.5); });
        };
        const StoredModel stored = fetch(distribution);
        report(0.5);
        return load(stored, distribution);
    }

    LazyLoader<M> loader_;
    std::function<bool()> availability_;
};

}  // namespace tovik
