// tovik-devtool commands that put model files on the disk: a fetch from the model hub into a
// verified folder, and an install of a model lock from the hub and its mirror. Progress goes to
// stderr as one JSON object per line; the result is the JSON on stdout. Also the making of a
// model lock for the model folders of a release.
#include "tools/devtool/Command.h"

#include "app/models/DirectConfig.h"
#include "app/models/ModelInstaller.h"
#include "speech/models/CurlTransport.h"
#include "speech/models/ModelFileSystem.h"
#include "speech/models/Manifest.h"
#include "speech/models/ModelStore.h"
#include "speech/runtime/platform/PlatformSupport.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <system_error>

namespace tovik::devtool {
namespace {

void printProgress(const nlohmann::ordered_json& line) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    std::cerr << line.dump() << std::endl;
}

// The folder's own manifest names what it holds; a fresh folder takes every file the hub lists.
std::vector<std::string> filesToFetch(ModelStore& store, CurlTransport& transport, const ModelRequest& request) {
    try {
        const auto bytes = readFileBytes(StoredModel::join(*request.cacheDirectory, ".krv-meta/manifest"));
        if (auto manifest = Manifest::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            manifest && !manifest->requested.empty())
            return manifest->requested;
    } catch (const std::exception&) {
    }
    std::vector<std::string> files;
    for (const auto& entry : transport.listTree(store.treeURL(request))) files.push_back(entry.path);
    if (files.empty()) throw std::runtime_error(request.repo + " lists no files at " + request.revision);
    return files;
}

nlohmann::ordered_json modelFetch(const Arguments& arguments) {
    Arguments args = arguments;
    const auto endpoint = takeOption(args, "--endpoint");
    std::vector<std::string> requested;
    while (auto file = takeOption(args, "--file")) requested.push_back(*file);
    ModelRequest request{positional(args, 0, "REPO"), positional(args, 1, "REVISION"), {}, positional(args, 2, "DIR")};

    auto transport = std::make_shared<CurlTransport>();
    ModelStore store(transport, std::make_shared<ModelFileSystem>(), endpoint.value_or(defaultHubEndpoint()));
    request.files = requested.empty() ? filesToFetch(store, *transport, request) : requested;
    const StoredModel model = store.fetch(request, [](const DownloadProgress& p) {
        printProgress({{"completedBytes", p.completedBytes}, {"totalBytes", p.totalBytes}});
    });
    return {{"root", model.rootPath()}, {"repo", request.repo}, {"revision", request.revision}, {"files", request.files},
            {"complete", store.isComplete(request)}};
}

// Without DIR: the folder the transcriber reads, $TOVIK_MODELS_DIR or the application's models
// folder. "--verify" checks every file against the lock even when the folder's stamp says it is
// installed (the stamp goes first): a damaged file is fetched again, every intact one is kept.
nlohmann::ordered_json modelInstall(const Arguments& arguments) {
    Arguments args = arguments;
    if (auto mirror = takeOption(args, "--mirror")) ::setenv("TOVIK_MIRROR_ENDPOINT", mirror->c_str(), 1);
    if (auto endpoint = takeOption(args, "--endpoint")) ::setenv("TOVIK_HUB_ENDPOINT", endpoint->c_str(), 1);
    const bool verify = takeFlag(args, "--verify");
    const auto bytes = readFileBytes(positional(args, 0, "LOCK.json"));
    const ModelLock lock = ModelLock::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (args.size() > 2) throw UsageError("unexpected argument " + args[2]);
    const auto configured = environmentValue("TOVIK_MODELS_DIR");
    const std::filesystem::path root = args.size() > 1                       ? std::filesystem::path(args[1])
                                       : configured && !configured->empty() ? std::filesystem::path(*configured)
                                                                            : DirectConfig::defaultModelsRoot();
    if (verify) {
        std::error_code error;
        std::filesystem::remove(root / ".lock-sha256", error);
        if (error) throw std::system_error(error, (root / ".lock-sha256").string());
    }

    std::mutex lastLock;
    int last = -1;
    ModelInstaller::install(lock, root, &ModelInstaller::fetch, [&](double fraction) {
        const int percent = static_cast<int>(fraction * 100);
        {
            std::lock_guard guard(lastLock);
            if (percent == last) return;
            last = percent;
        }
        printProgress({{"fraction", fraction}});
    });
    return {{"root", root.string()}, {"digest", lock.digest}, {"files", lock.files.size()}, {"bytes", lock.totalSize()},
            {"installed", ModelInstaller::isInstalled(lock, root)}};
}

// "--model NAME=REPO@COMMIT": one model folder of the lock and where the hub keeps it.
struct LockedModel {
    std::string name, repo, commit;
};

LockedModel lockedModel(const std::string& text) {
    const auto equals = text.find('=');
    const auto at = text.rfind('@');
    if (equals == std::string::npos || at == std::string::npos || at < equals || equals == 0 || at == equals + 1 ||
        at + 1 == text.size())
        throw UsageError("--model takes NAME=REPO@COMMIT, not " + text);
    return {text.substr(0, equals), text.substr(equals + 1, at - equals - 1), text.substr(at + 1)};
}

// Every regular file below the model's folder with its size and SHA-256; the engine's hidden
// bookkeeping (".krv-meta") and other hidden items are not part of a model.
nlohmann::ordered_json lockedFiles(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    if (!fs::is_directory(folder)) throw std::runtime_error("no model folder " + folder.string());
    std::vector<std::string> paths;
    for (auto item = fs::recursive_directory_iterator(folder); item != fs::recursive_directory_iterator(); ++item) {
        if (item->path().filename().string().starts_with('.')) {
            if (item->is_directory()) item.disable_recursion_pending();
            continue;
        }
        if (item->is_regular_file()) paths.push_back(fs::relative(item->path(), folder).generic_string());
    }
    std::sort(paths.begin(), paths.end());
    nlohmann::ordered_json files = nlohmann::ordered_json::object();
    for (const auto& path : paths) {
        const auto digest = ModelFileSystem().hashFile((folder / path).string());
        files[path] = {{"size", digest.size}, {"sha256", digest.sha256}};
    }
    return files;
}

nlohmann::ordered_json modelLock(const Arguments& arguments) {
    Arguments args = arguments;
    std::vector<LockedModel> models;
    while (auto model = takeOption(args, "--model")) models.push_back(lockedModel(*model));
    const std::filesystem::path root = positional(args, 0, "MODELS_DIR");
    if (models.empty()) throw UsageError("name at least one --model");
    nlohmann::ordered_json lock = nlohmann::ordered_json::object();
    for (const auto& model : models)
        lock[model.name] = {{"repo", model.repo}, {"commit", model.commit}, {"files", lockedFiles(root / model.name)}};
    ModelLock::parse(lock.dump());  // the same rules the application applies
    return lock;
}

Registration modelFetchCommand{"model-fetch", "REPO REVISION DIR [--file PATH]... [--endpoint URL]", modelFetch};
Registration modelInstallCommand{"model-install", "LOCK.json [DIR] [--verify] [--mirror URL] [--endpoint URL]",
                                 modelInstall};
Registration modelLockCommand{"model-lock", "MODELS_DIR --model NAME=REPO@COMMIT...", modelLock};

}  // namespace
}  // namespace tovik::devtool
