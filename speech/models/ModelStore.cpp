/*
 * Turns a request for files of one repository into a verified local folder. A fetch is validated,
 * run through the coordinator under its folder's path, and ends early if the manifest still
 * matches the files on disk. Otherwise the hub's listing is narrowed to the requested names, each
 * file is kept or downloaded by way of a partial file, and the manifest is written last. Choosing
 * a revision relies on the same manifests, falling back on local copies when the hub gives no
 * usable tag.
 */
#include "speech/models/ModelStore.h"

#include "speech/models/CurlTransport.h"
#include "speech/models/DownloadCoordinator.h"
#include "speech/models/ModelFileSystem.h"
#include "speech/models/Manifest.h"
#include "speech/models/ModelStoreError.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tovik {
namespace {

const std::string metaFolder = ".krv-meta";

std::string joinAll(std::initializer_list<std::string> parts) {
    std::string joined;
    for (const auto& part : parts) {
        // Empty parts are skipped, so they add no separator of their own.
        if (!part.empty()) joined = StoredModel::join(joined, part);
    }
    return joined;
}

std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Read anew for each URL and added only there: the cache folder is named after the plain
// repository, whatever the suffix.
std::string repoSuffix() { return environmentValue("KRV_HF_REPO_SUFFIX").value_or(""); }

bool isHexDigest(const std::string& digest) {
    // A SHA-256 digest is 32 bytes, hence 64 hex digits.
    return digest.size() == 64 &&
           std::all_of(digest.begin(), digest.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); });
}

bool isValid(const ModelRequest& model) {
    // The repository and revision become parts of both folder paths and URLs, so they must pass
    // the same path check as the files. An empty file list is refused.
    return isSafePath(model.repo) && isSafePath(model.revision) && !model.files.empty() &&
           std::all_of(model.files.begin(), model.files.end(), [](const std::string& f) { return isSafePath(f); });
}

}  // namespace

bool isSafePath(std::string_view path) {
    // Only one slash is dropped: "a/" passes as a folder name, "a//" still ends in an empty part
    // and fails, and "/" becomes empty and fails.
    if (path.ends_with('/')) path.remove_suffix(1);
    if (path.empty() || path.starts_with('/')) return false;
    if (path.find_first_of("\t\n\r") != std::string_view::npos) return false;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        const auto part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Refusing ".." keeps a joined path from climbing out of its folder: "a/../b" passes "a"
        // and fails at the second part. Names that merely contain dots, such as "a..b", are
        // accepted.
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

ModelStore::ModelStore(std::shared_ptr<ModelTransport> transport, std::shared_ptr<const FileSystem> fs,
                       std::string endpoint)
    : transport_(std::move(transport)), fs_(std::move(fs)), endpoint_(std::move(endpoint)) {}

ModelStore::ModelStore(const std::optional<std::string>& cacheRoot) : ModelStore(cacheRoot, defaultHubEndpoint()) {}

ModelStore::ModelStore(const std::optional<std::string>& cacheRoot, std::string endpoint)
    : ModelStore(std::make_shared<CurlTransport>(), std::make_shared<ModelFileSystem>(normalisedCacheRoot(cacheRoot)),
                 std::move(endpoint)) {}

std::string ModelStore::repositoryFolder(const std::string& repo) const {
    return joinAll({fs_->cacheRootPath(), "corvent-models", repo});
}

std::string ModelStore::cacheDirectory(const ModelRequest& model) const {
    // A folder given in the request is used as it stands, with no repository or revision added.
    // Otherwise repository "a/b" at "v1" lands in "corvent-models/a/b/v1" under the cache root.
    if (model.cacheDirectory) return *model.cacheDirectory;
    return joinAll({repositoryFolder(model.repo), model.revision});
}

StoredModel ModelStore::storedModel(const ModelRequest& model) const { return StoredModel(cacheDirectory(model), fs_); }

std::string ModelStore::treeURL(const ModelRequest& model) const {
    // The listing must be recursive, because plan matches full paths such as "a/b/c" and never
    // asks for subfolders itself.
    return endpoint_ + "/api/models/" + model.repo + repoSuffix() + "/tree/" + model.revision + "?recursive=true";
}

std::string ModelStore::fileURL(const ModelRequest& model, const std::string& path) const {
    return endpoint_ + "/" + model.repo + repoSuffix() + "/resolve/" + model.revision + "/" + path;
}

std::string ModelStore::tagsURL(const std::string& repo) const {
    return endpoint_ + "/api/models/" + repo + repoSuffix() + "/refs";
}

StoredModel ModelStore::fetch(const ModelRequest& model, const DownloadProgressCallback& progress) {
    // Checked before the folder is worked out, so an invalid request neither reaches the
    // coordinator nor creates anything on disk.
    if (!isValid(model)) throw ModelStoreError::invalidRequest();
    return DownloadCoordinator::shared().run(cacheDirectory(model), [&] { return fetchNow(model, progress); });
}

StoredModel ModelStore::fetchNow(const ModelRequest& model, const DownloadProgressCallback& progress) {
    const std::string folder = cacheDirectory(model);
    const std::string manifestPath = joinAll({folder, metaFolder, "manifest"});
    const auto report = [&](int64_t completed, int64_t total) {
        if (progress) progress({completed, total});
    };
    fs_->createDirectory(folder);

    // This hashes every recorded file, so even a fetch that downloads nothing reads them all once.
    // The manifest is read again below only to add up the sizes for the progress report; if that
    // fails, the folder is still returned as complete.
    if (isComplete(model)) {
        try {
            const Bytes bytes = fs_->read(manifestPath);
            if (auto manifest = Manifest::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))) {
                int64_t total = 0;
                for (const auto& entry : manifest->entries) total += entry.size;
                report(total, total);
            }
        } catch (const std::exception&) {
        }
        return storedModel(model);
    }

    const auto planned = plan(model, transport_->listTree(treeURL(model)));

    std::vector<Manifest::Entry> recorded;
    try {
        int64_t total = 0;
        for (const auto& entry : planned) total += entry.size;
        int64_t completed = 0;
        report(0, total);
        for (const auto& entry : planned) {
            const std::string target = StoredModel::join(folder, entry.path);
            bool kept = false;
            // A file already in place is kept only if the listing gives a digest and the file
            // matches it. Without a listed digest it is downloaded again, and a file that cannot
            // be hashed is treated as damaged.
            if (entry.sha256 && fs_->exists(target)) {
                try {
                    kept = fs_->hashFile(target).sha256 == *entry.sha256;
                } catch (const std::exception&) {
                }
            }
            if (kept) {
                recorded.push_back({entry.path, entry.size, *entry.sha256});
                completed += entry.size;
            } else {
                // The callback's count is added to the bytes of the files before this one. With
                // files of 100 and 50 bytes and the first one done, 20 bytes of the second report
                // 120 of 150.
                const int64_t before = completed;
                const std::string digest = downloadOne(model, folder, entry, [&](int64_t bytes) { report(before + bytes, total); });
                recorded.push_back({entry.path, entry.size, digest});
                completed += fs_->size(target).value_or(entry.size);
            }
            report(completed, total);
        }
    } catch (...) {
        // The transport is told that the downloads are over on failure as well as on success.
        transport_->finish();
        throw;
    }
    transport_->finish();

    // Written only once every planned file is in place. After a fetch that broke off, the next one
    // finds no manifest matching its request and its files, and goes through the plan again,
    // keeping files whose listed digest matches.
    fs_->createDirectory(parentOf(manifestPath));
    const std::string encoded = Manifest{model.files, recorded}.encoded();
    fs_->write(manifestPath, std::span(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size()));
    return storedModel(model);
}

std::vector<RemoteEntry> ModelStore::plan(const ModelRequest& model, const std::vector<RemoteEntry>& tree) const {
    // A listing may hold tens of thousands of files: each lookup below is a hash, so planning
    // grows with the listing's length, not with its square.
    std::unordered_map<std::string_view, const RemoteEntry*> byPath;
    // If a path is listed twice, emplace keeps the first entry. The keys are views into the tree,
    // which outlives this map.
    for (const auto& entry : tree) byPath.emplace(entry.path, &entry);
    std::vector<RemoteEntry> planned;
    std::unordered_set<std::string_view> known;
    const auto add = [&](const RemoteEntry& entry) {
        // Checked only for entries that are selected, so an odd path elsewhere in the repository
        // does not stop the fetch. The path is about to be joined to the local folder.
        if (!isSafePath(entry.path) || entry.size < 0) throw ModelStoreError::invalidResponse("unsafe tree entry: " + entry.path);
        // A file matched by two requests is planned once: "a/" and "a/x" together give one "a/x".
        // The views point into the tree, not into planned, whose strings move as it grows.
        if (known.insert(entry.path).second) planned.push_back(entry);
    };
    for (const auto& requested : model.files) {
        bool matched = false;
        if (requested.ends_with('/')) {
            const std::string_view bare(requested.data(), requested.size() - 1);
            for (const auto& entry : tree) {
                // The requested name keeps its slash for the prefix test, so "a/" takes "a/x" but
                // not "ab/x".
                if (entry.path == bare || entry.path.starts_with(requested)) {
                    matched = true;
                    add(entry);
                }
            }
        } else if (auto found = byPath.find(requested); found != byPath.end()) {
            matched = true;
            add(*found->second);
        }
        // Each requested name must match something; one missing name fails the whole fetch before
        // any file is downloaded.
        if (!matched) throw ModelStoreError::notInRepo(model.repo + "/" + requested);
    }
    return planned;
}

std::string ModelStore::downloadOne(const ModelRequest& model, const std::string& folder, const RemoteEntry& entry,
                                    const std::function<void(int64_t)>& onBytes) {
    const std::string target = StoredModel::join(folder, entry.path);
    // The partial file lies in the metadata folder under the same relative path, so "a/b" is
    // collected in ".krv-meta/a/b.part" and an unfinished download never carries the final name.
    const std::string partial = joinAll({folder, metaFolder, entry.path + ".part"});
    fs_->createDirectory(parentOf(target));
    fs_->createDirectory(parentOf(partial));
    // Leftovers of an earlier attempt go first, so the download starts without them.
    fs_->remove(partial);
    try {
        transport_->download(fileURL(model, entry.path), partial, entry.size, onBytes);
    } catch (...) {
        fs_->remove(partial);
        throw;
    }
    const auto size = fs_->size(partial);
    // The size is compared before hashing, which spares reading a file that is already known to be
    // wrong.
    if (!size || *size != entry.size) {
        fs_->remove(partial);
        throw ModelStoreError::integrityCheckFailed(entry.path + ": size " + (size ? std::to_string(*size) : "missing") +
                                                   " != " + std::to_string(entry.size));
    }
    // Streamed, so a large model file is never held in memory.
    const std::string digest = fs_->hashFile(partial).sha256;
    // Without a listed digest only the size is checked here. The computed digest is returned in
    // either case and goes into the manifest, where later completeness checks compare against it.
    if (entry.sha256 && *entry.sha256 != digest) {
        fs_->remove(partial);
        throw ModelStoreError::integrityCheckFailed(entry.path + ": sha256 mismatch");
    }
    // The move comes after both checks, so a failed download leaves a file already at the target
    // untouched.
    fs_->move(partial, target);
    return digest;
}

bool ModelStore::isComplete(const ModelRequest& model) {
    if (!isValid(model)) return false;
    try {
        const std::string folder = cacheDirectory(model);
        const Bytes bytes = fs_->read(joinAll({folder, metaFolder, "manifest"}));
        const auto manifest = Manifest::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        if (!manifest || manifest->requested != model.files || manifest->entries.empty()) return false;
        for (const auto& entry : manifest->entries) {
            // The manifest is itself a file on disk, so its paths are checked again before they
            // are joined to the folder.
            if (!isSafePath(entry.path) || entry.size < 0 || !isHexDigest(entry.sha256)) return false;
            const FileDigest actual = fs_->hashFile(StoredModel::join(folder, entry.path));
            if (actual.size != entry.size || actual.sha256 != entry.sha256) return false;
        }
        return true;
    } catch (const std::exception&) {
        // A missing manifest or an unreadable file means incomplete, not an error, and fetchNow
        // then goes on to the hub.
        return false;
    }
}

std::vector<std::string> ModelStore::cachedRevisions(const std::string& repo) {
    const std::string repoFolder = repositoryFolder(repo);
    std::vector<std::string> names;
    for (auto& name : fs_->list(repoFolder)) {
        // A revision counts once its manifest exists; its files are not hashed here, so isComplete
        // may still reject it.
        if (fs_->exists(joinAll({repoFolder, name, metaFolder, "manifest"}))) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> ModelStore::cachedDirectories(const std::string& repo) {
    std::vector<std::string> folders;
    for (const auto& name : cachedRevisions(repo)) folders.push_back(joinAll({repositoryFolder(repo), name}));
    return folders;
}

std::string ModelStore::resolve(const std::string& repo, const RevisionRequirement& requirement) {
    // An exact requirement needs no lookup, so neither the hub nor the cache is asked.
    if (requirement.kind() == RevisionRequirement::Kind::exact) return requirement.value();
    try {
        if (auto tag = requirement.select(transport_->listTags(tagsURL(repo)))) return *tag;
    } catch (const std::exception&) {
    }
    // Reached when the hub fails or none of its tags fits, which lets a cached revision serve
    // offline. If none fits either, the requirement's own value is returned as the revision.
    if (auto cached = requirement.select(cachedRevisions(repo))) return *cached;
    return requirement.value();
}

}  // namespace tovik
