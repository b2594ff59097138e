#include "app/models/ModelInstaller.h"

#include "speech/models/ModelFileSystem.h"
#include "speech/models/HttpGet.h"
#include "speech/runtime/FileOps.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <system_error>
#include <unistd.h>

namespace tovik::ModelInstaller {
namespace {

namespace fs = std::filesystem;

void throwIfStopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw Failure("the model download was cancelled");
}

// The stamp holds a 64-character digest; a larger file cannot equal one.
constexpr std::size_t stampLimit = 4096;

std::optional<std::string> readStamp(const fs::path& file) {
    try {
        return readRegularFile(file, stampLimit);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

void createFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) throw std::system_error(error, "cannot create " + folder.string());
}

}  // namespace

std::optional<int64_t> fileSize(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error) return std::nullopt;
    return static_cast<int64_t>(size);
}

bool matches(const fs::path& file, const ModelLock::File& entry) {
    const auto size = fileSize(file);
    if (!size || *size != entry.size) return false;
    try {
        return ModelFileSystem().hashFile(file.string()).sha256 == entry.sha256;
    } catch (const std::exception&) {
        return false;
    }
}

bool isInstalled(const ModelLock& lock, const fs::path& root) {
    const auto stamp = readStamp(root / ".lock-sha256");
    if (!stamp || *stamp != lock.digest) return false;
    for (const auto& entry : lock.files) {
        const auto size = fileSize(root / entry.relativeLocation());
        if (!size || *size != entry.size) return false;
    }
    std::error_code error;
    return !fs::exists(fs::symlink_status(root / ".download", error));
}

fs::path download(const std::string& url, const ByteProgress& progress, std::stop_token stop) {
    if (!isHttpURL(url)) throw Failure("bad url: " + url);
    const fs::path target = privateTemporaryDirectory() / ("tovik-model-" + makeUUID());
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + target.string());
    FileDescriptor file(fd);
    bool kept = false;
    struct RemoveUnlessKept {
        const fs::path& path;
        const bool& kept;
        ~RemoveUnlessKept() {
            if (!kept) removeQuietly(path);
        }
    } cleanup{target, kept};

    FileBody body(file.get(), target.string());
    HttpGet request;
    request.url = url;
    request.body = [&](std::string_view piece) { return body.write(piece); };
    request.restart = [&] { body.restart(); };
    int64_t reported = 0;
    request.progress = [&](int64_t received, int64_t) {
        if (stop.stop_requested()) return false;
        if (received != reported && progress) progress(received);
        reported = received;
        return true;
    };
    HttpResponse response;
    try {
        response = request.performFollowing();
    } catch (const HttpError&) {
        throwIfStopped(stop);
        body.throwIfFailed();
        throw;
    }
    if (response.status != 200)
        throw Failure("HTTP " + std::to_string(response.status) + " for " + lastPathComponent(url));
    if (::fsync(file.get()) != 0 || ::close(file.release()) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot write " + target.string());
    kept = true;
    return target;
}

fs::path fetch(const ModelLock::File& file, const ByteProgress& progress, std::stop_token stop) {
    std::exception_ptr last = std::make_exception_ptr(Failure("no source for " + file.relativeLocation()));
    for (const auto& source : file.sources()) {
        throwIfStopped(stop);
        try {
            return download(source, progress, stop);
        } catch (const Failure& failure) {
            if (stop.stop_requested()) throw;
            last = std::current_exception();
        } catch (const std::exception&) {
            last = std::current_exception();
        }
    }
    std::rethrow_exception(last);
}

void install(const ModelLock& lock, const fs::path& root, const Fetch& fetchFile,
             const std::function<void(double)>& progress, std::stop_token stop) {
    const auto report = [&](double fraction) {
        if (progress) progress(fraction);
    };
    if (isInstalled(lock, root)) {
        report(1.0);
        return;
    }
    const fs::path staging = root / ".download";
    createFolder(staging);

    const double total = static_cast<double>(std::max<int64_t>(lock.totalSize(), 1));
    int64_t done = 0;
    std::vector<const ModelLock::File*> toMove;
    for (const auto& entry : lock.files) {
        throwIfStopped(stop);
        const fs::path final = root / entry.relativeLocation();
        const fs::path staged = staging / entry.relativeLocation();
        if (matches(final, entry)) {
            done += entry.size;
            report(static_cast<double>(done) / total);
            continue;
        }
        if (!matches(staged, entry)) {
            const int64_t before = done;
            const fs::path temporary = fetchFile(
                entry,
                [&](int64_t bytes) { report(static_cast<double>(before + std::min(entry.size, bytes)) / total); }, stop);
            struct RemoveTemporary {
                const fs::path& path;
                ~RemoveTemporary() { removeQuietly(path); }
            } cleanup{temporary};
            if (!matches(temporary, entry))
                throw Failure(entry.relativeLocation() + ": size or SHA-256 does not match models.lock.json");
            createFolder(staged.parent_path());
            moveItem(temporary, staged, MoveMode::replace);
        }
        toMove.push_back(&entry);
        done += entry.size;
        report(static_cast<double>(done) / total);
    }

    for (const auto* entry : toMove) {
        const fs::path final = root / entry->relativeLocation();
        createFolder(final.parent_path());
        // Replaced in one rename: the old file stays readable until the new one is in place.
        moveItem(staging / entry->relativeLocation(), final, MoveMode::replace);
    }
    std::set<std::string> models;
    for (const auto& entry : lock.files) models.insert(entry.model);
    for (const auto& model : models) removeQuietly(root / model / ".krv-meta");
    removeQuietly(staging);
    writeFileAtomically(root / ".lock-sha256", lock.digest);
    report(1.0);
}

}  // namespace tovik::ModelInstaller
