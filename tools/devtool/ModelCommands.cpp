// tovik-devtool commands that put model files on the disk: a fetch from the model hub into a
// verified folder, and an install of a model lock from the hub and its mirror. Progress goes to
// stderr as one JSON object per line; the result is the JSON on stdout.
#include "tools/devtool/Command.h"

#include "app/models/ModelInstaller.h"
#include "speech/models/CurlTransport.h"
#include "speech/models/ModelFileSystem.h"
#include "speech/models/Manifest.h"
#include "speech/models/ModelStore.h"

#include <cstdlib>
#include <iostream>
#include <mutex>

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

nlohmann::ordered_json modelInstall(const Arguments& arguments) {
    Arguments args = arguments;
    if (auto mirror = takeOption(args, "--mirror")) ::setenv("TOVIK_MIRROR_ENDPOINT", mirror->c_str(), 1);
    if (auto endpoint = takeOption(args, "--endpoint")) ::setenv("TOVIK_HUB_ENDPOINT", endpoint->c_str(), 1);
    const auto bytes = readFileBytes(positional(args, 0, "LOCK.json"));
    const ModelLock lock = ModelLock::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const std::filesystem::path root = positional(args, 1, "DIR");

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

Registration modelFetchCommand{"model-fetch", "REPO REVISION DIR [--file PATH]... [--endpoint URL]", modelFetch};
Registration modelInstallCommand{"model-install", "LOCK.json DIR [--mirror URL] [--endpoint URL]", modelInstall};

}  // namespace
}  // namespace tovik::devtool
