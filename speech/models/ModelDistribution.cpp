/*
 * Chooses which files of a model apply here and obtains them from a given folder or through the
 * hub store. resolvedFiles() picks the list that the fetching, checking and opening methods share.
 * fetch() and isCached() first try the given folder as it stands, then turn to a store from
 * makeHubStore, built anew for each call. Failures reach the caller from fetch() and
 * storedModel(), while the cache queries answer false or an empty list and resolved() falls back
 * to the tag.
 */
#include "speech/models/ModelDistribution.h"

#include "speech/models/ModelFileSystem.h"
#include "speech/models/ModelStoreError.h"

namespace tovik {

std::string_view rawValue(ModelPlatform platform) {
    switch (platform) {
    case ModelPlatform::apple: return "apple";
    case ModelPlatform::android: return "android";
    case ModelPlatform::linux: return "linux";
    case ModelPlatform::windows: return "windows";
    case ModelPlatform::web: return "web";
    }
    // Reached only by a value that no case names.
    return "apple";
}

std::string_view rawValue(ModelRuntime runtime) {
    switch (runtime) {
    case ModelRuntime::coreML: return "coreml";
    case ModelRuntime::coreAI: return "coreai";
    case ModelRuntime::liteRT: return "litert";
    }
    return "coreml";
}

// The inverse of rawValue(), by exact comparison, so "Linux" gives none.
std::optional<ModelPlatform> modelPlatform(std::string_view raw) {
    for (auto platform : allModelPlatforms) {
        if (rawValue(platform) == raw) return platform;
    }
    return std::nullopt;
}

std::optional<ModelRuntime> modelRuntime(std::string_view raw) {
    for (auto runtime : allModelRuntimes) {
        if (rawValue(runtime) == raw) return runtime;
    }
    return std::nullopt;
}

// Only the last path component counts, after trailing slashes are cut, because folder requests end
// in one. "enc/A.mlmodelc/" gives coreML, but "enc/A.mlmodelc/weights.bin" gives none.
std::optional<ModelRuntime> runtimeOfFile(std::string_view fileName) {
    while (fileName.ends_with('/')) fileName.remove_suffix(1);
    const auto slash = fileName.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? fileName : fileName.substr(slash + 1);
    if (last.ends_with(".aimodel")) return ModelRuntime::coreAI;
    if (last.ends_with(".mlmodelc") || last.ends_with(".mlpackage")) return ModelRuntime::coreML;
    if (last.ends_with(".tflite")) return ModelRuntime::liteRT;
    return std::nullopt;
}

ModelRuntime preferredRuntime() { return ModelRuntime::coreML; }

namespace {

// A folder holding every listed entry and no store bookkeeping is used as it is.
bool qualifies(const std::string& directory, const std::optional<std::vector<std::string>>& list) {
    // Without a file list there is nothing to check the folder against, so it cannot qualify.
    if (!list) return false;
    const StoredModel model(directory);
    try {
        model.requireFiles(*list);
    } catch (const std::exception&) {
        return false;
    }
    // A folder with store bookkeeping is left to the hub store, which gets it as the cache
    // directory, even when every listed entry is present.
    return !model.exists(".krv-meta");
}

// The pointer leads into the caller's map and holds only while that map is unchanged; null means
// that the platform has no entry.
const std::vector<std::string>* entry(const std::map<ModelPlatform, std::vector<std::string>>& files,
                                      ModelPlatform platform) {
    auto found = files.find(platform);
    return found == files.end() ? nullptr : &found->second;
}

}  // namespace

// Files for the preferred runtime win over the apple platform files. When runtimeFiles lists only
// liteRT, for example, the lookup for coreML misses and the apple list is used. None means that
// this distribution offers nothing usable here.
std::optional<std::vector<std::string>> ModelDistribution::resolvedFiles() const {
    if (!runtimeFiles.empty()) {
        if (auto found = runtimeFiles.find(preferredRuntime()); found != runtimeFiles.end()) return found->second;
    }
    if (auto apple = entry(files, ModelPlatform::apple)) return *apple;
    return std::nullopt;
}

// Runtime-specific files with a fallback to the platform files are the ".aimodel" files, whose
// runtime this system does not have: the platform or graph-folder files are always the ones used.
bool ModelDistribution::usesRuntimeFiles() const { return false; }

bool ModelDistribution::hasRuntimeFallback() const { return false; }

// Works on a copy, whose resolvedFiles() can then only give the apple platform list.
ModelDistribution ModelDistribution::withoutRuntimeFiles() const {
    ModelDistribution copy = *this;
    copy.runtimeFiles.clear();
    return copy;
}

StoredModel ModelDistribution::fetch(const std::optional<std::string>& directory,
                                     const std::optional<std::string>& cacheRoot,
                                     const DownloadProgressCallback& progress) const {
    const auto list = resolvedFiles();
    // This path builds no store and never calls `progress`, so a caller cannot count on a final
    // report of 1.0.
    if (directory && qualifies(*directory, list)) return StoredModel(*directory);
    return fetchFromHub(directory, cacheRoot, progress);
}

// Tests the same two places in the same order as fetch(), so both must change together.
bool ModelDistribution::isCached(const std::optional<std::string>& directory,
                                 const std::optional<std::string>& cacheRoot) const {
    if (directory && qualifies(*directory, resolvedFiles())) return true;
    if (isHubCached(directory, cacheRoot)) return true;
    return false;
}

// Opens a folder without fetching anything. Unlike in qualifies(), a failure of requireFiles()
// reaches the caller, and bookkeeping in the folder does not matter.
StoredModel ModelDistribution::storedModel(const std::string& directory) const {
    const auto list = resolvedFiles();
    if (!list) throw ModelStoreError::unsupportedPlatform(std::string(rawValue(runningPlatform)));
    StoredModel model(directory);
    model.requireFiles(*list);
    return model;
}

StoredModel ModelDistribution::fetchFromHub(const std::optional<std::string>& cacheDirectory,
                                            const std::optional<std::string>& cacheRoot,
                                            const DownloadProgressCallback& progress) const {
    const auto list = resolvedFiles();
    // Checked before the store is built, so an unsupported platform fails without touching the
    // cache or the network.
    if (!list) throw ModelStoreError::unsupportedPlatform(std::string(rawValue(runningPlatform)));
    return makeHubStore(normalisedCacheRoot(cacheRoot))->fetch({repo, revision, *list, cacheDirectory}, progress);
}

bool ModelDistribution::isHubCached(const std::optional<std::string>& cacheDirectory,
                                    const std::optional<std::string>& cacheRoot) const {
    const auto list = resolvedFiles();
    if (!list) return false;
    // Building the store is inside the try as well, so a factory that throws also counts as not
    // cached.
    try {
        return makeHubStore(normalisedCacheRoot(cacheRoot))->isComplete({repo, revision, *list, cacheDirectory});
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<std::string> ModelDistribution::cachedDirectories(const std::optional<std::string>& cacheRoot) const {
    try {
        return makeHubStore(normalisedCacheRoot(cacheRoot))->cachedDirectories(repo);
    } catch (const std::exception&) {
        // A failure looks the same to the caller as a repository with no cached folders.
        return {};
    }
}

std::vector<std::string> ModelDistribution::cachedRevisions(const RevisionRequirement& requirement,
                                                            const std::optional<std::string>& cacheRoot) const {
    std::vector<std::string> kept;
    try {
        for (auto& name : makeHubStore(normalisedCacheRoot(cacheRoot))->cachedRevisions(repo)) {
            // Each name is offered alone, so select() answers whether that one is acceptable
            // instead of choosing among them, and every match is kept in the store's order. The
            // name is moved only after that test.
            if (requirement.select({name})) kept.push_back(std::move(name));
        }
    } catch (const std::exception&) {
        // Names already collected are dropped too, so the result is never a partial list.
        return {};
    }
    return kept;
}

// Returns a copy with its revision fixed and leaves this distribution unchanged. Offline, the tag
// is used as given and no store is built.
ModelDistribution ModelDistribution::resolved(const std::string& tag, bool online,
                                              const std::optional<std::string>& cacheRoot) const {
    ModelDistribution copy = *this;
    if (!online) {
        copy.revision = tag;
        return copy;
    }
    try {
        copy.revision = makeHubStore(normalisedCacheRoot(cacheRoot))->resolve(repo, RevisionRequirement::from(tag));
    } catch (const std::exception&) {
        // Any failure, including a tag that RevisionRequirement::from rejects by throwing, leaves
        // the tag itself as the revision, so the caller sees no error here.
        copy.revision = tag;
    }
    return copy;
}

bool ModelDistribution::usesRuntimeFiles(const StoredModel&) const { return false; }

}  // namespace tovik
