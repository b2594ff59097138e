#include "app/models/ModelLock.h"

#include "app/models/DirectConfig.h"
#include "speech/models/SHA256.h"
#include "speech/runtime/platform/FileOps.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>

namespace tovik {
namespace {

// Characters a URL path may carry as they are; everything else is percent-encoded.
std::string encodePath(const std::string& path) {
    static const std::string allowed = "-._~!$&'()*+,;=:@/";
    std::string encoded;
    for (unsigned char c : path) {
        if (std::isalnum(c) || allowed.find(static_cast<char>(c)) != std::string::npos) {
            encoded += static_cast<char>(c);
        } else {
            static const char hex[] = "0123456789ABCDEF";
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return encoded;
}

bool escapes(const std::string& path) {
    std::stringstream parts(path);
    for (std::string part; std::getline(parts, part, '/');) {
        if (part == "..") return true;
    }
    return false;
}

// Items of the models folder that the installer keeps for itself: a model folder of that name
// would be downloaded into them, removed with them, or written over.
bool isReservedModelName(const std::string& model) { return model == ".download" || model == ".lock-sha256"; }

// The engine's cache folder in a model folder, which every install removes.
bool liesInCacheFolder(const std::string& path) {
    std::stringstream parts(path);
    for (std::string part; std::getline(parts, part, '/');) {
        if (part.empty() || part == ".") continue;
        return part == ".krv-meta";
    }
    return false;
}

int64_t sizeOf(const nlohmann::json& value) {
    if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<uint64_t>() > INT64_MAX))
        throw nlohmann::json::type_error::create(302, "\"size\" is not a 64-bit integer", &value);
    return value.get<int64_t>();
}

}  // namespace

const std::string& ModelLock::Invalid::message() const {
    static const std::string text = "models.lock.json is not a valid model lock";
    return text;
}

std::string ModelLock::File::relativeLocation() const { return model + "/" + path; }

std::string ModelLock::File::hubURL() const {
    return DirectConfig::hubRoot() + encodePath("/" + repo + "/resolve/" + commit + "/" + path);
}

std::string ModelLock::File::mirrorURL() const {
    return DirectConfig::mirrorRoot() + encodePath("/models/" + model + "/" + commit + "/" + path);
}

std::vector<std::string> ModelLock::File::sources() const { return {hubURL(), mirrorURL()}; }

int64_t ModelLock::totalSize() const {
    int64_t total = 0;
    for (const auto& file : files) {
        if (__builtin_add_overflow(total, file.size, &total)) return INT64_MAX;
    }
    return total;
}

ModelLock ModelLock::parse(std::string_view bytes) {
    const auto document = nlohmann::json::parse(bytes);
    if (!document.is_object()) throw nlohmann::json::type_error::create(302, "the lock is not an object", &document);

    struct Model {
        std::string key;
        std::string name;
        const nlohmann::json* value;
    };
    std::vector<Model> models;
    for (const auto& [name, value] : document.items()) models.push_back({nfcNormalized(name), name, &value});
    std::sort(models.begin(), models.end(), [](const Model& a, const Model& b) { return a.key < b.key; });

    ModelLock lock;
    int64_t total = 0;
    for (const auto& model : models) {
        const auto& value = *model.value;
        const auto repo = value.at("repo").get<std::string>();
        const auto commit = value.at("commit").get<std::string>();
        const auto& files = value.at("files");
        if (!files.is_object()) throw nlohmann::json::type_error::create(302, "\"files\" is not an object", &files);
        std::vector<File> entries;
        for (const auto& [path, file] : files.items()) {
            entries.push_back({model.name, repo, commit, path, sizeOf(file.at("size")), file.at("sha256").get<std::string>()});
        }
        std::sort(entries.begin(), entries.end(),
                  [](const File& a, const File& b) { return nfcNormalized(a.path) < nfcNormalized(b.path); });
        for (auto& entry : entries) {
            if (entry.path.empty() || entry.path.starts_with('/') || escapes(entry.path)) throw Invalid();
            // A folder name that is empty or a dot would put the files beside or above the models root.
            if (entry.model.find('/') != std::string::npos || entry.model.empty() || entry.model == "." ||
                entry.model == "..")
                throw Invalid();
            if (entry.sha256.size() != 64) throw Invalid();
            if (isReservedModelName(entry.model) || liesInCacheFolder(entry.path)) throw Invalid();
            // Sizes are counted against what arrives and added up for progress: each must be a
            // size, and so must their sum.
            if (entry.size < 0 || __builtin_add_overflow(total, entry.size, &total)) throw Invalid();
            lock.files.push_back(std::move(entry));
        }
    }
    if (lock.files.empty()) throw Invalid();
    lock.digest = SHA256::hash(bytes);
    return lock;
}

std::optional<ModelLock> ModelLock::bundled() { return bundled(DirectConfig::resourcesFolder() / "models.lock.json"); }

std::optional<ModelLock> ModelLock::bundled(const std::filesystem::path& file) {
    // A lock names a few dozen files; a megabyte is far beyond any real one.
    constexpr std::size_t lockLimit = std::size_t{1} << 20;
    try {
        return parse(readRegularFile(file, lockLimit));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tovik
