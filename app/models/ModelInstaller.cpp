/*
 * Brings a models folder to the contents a lock describes. Missing or differing files are gathered
 * and verified under ".download", moved into place once all of them are there, and the stamp with
 * the lock's digest is written last, so an interrupted run is not taken for a finished one. What
 * was already verified stays in the staging folder for the next run. A stop request is noticed
 * between files, between sources and during a transfer, and ends the install with an exception.
 */
#include "app/models/ModelInstaller.h"

#include "speech/models/FileDownload.h"
#include "speech/models/ModelFileSystem.h"
#include "speech/runtime/platform/FileOps.h"

#include <algorithm>
#include <set>
#include <system_error>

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
        // A system error while reading counts as no stamp, which makes isInstalled() answer no
        // instead of throwing.
        return readRegularFile(file, stampLimit);
    } catch (const std::system_error&) {
        return std::nullopt;
    }
}

void removeQuietly(const fs::path& path) {
    // Errors are dropped because this also runs from a destructor during unwinding, where a second
    // exception would end the program.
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
    // The size is compared first, so a missing or partial file is turned down without hashing. A
    // file that cannot be hashed counts as different and is fetched again.
    if (!size || *size != entry.size) return false;
    try {
        return ModelFileSystem().hashFile(file.string()).sha256 == entry.sha256;
    } catch (const std::exception&) {
        return false;
    }
}

// Looks at the stamp and the sizes only and hashes nothing, which keeps the check quick for large
// models.
bool isInstalled(const ModelLock& lock, const fs::path& root) {
    const auto stamp = readStamp(root / ".lock-sha256");
    if (!stamp || *stamp != lock.digest) return false;
    for (const auto& entry : lock.files) {
        const auto size = fileSize(root / entry.relativeLocation());
        if (!size || *size != entry.size) return false;
    }
    std::error_code error;
    // symlink_status does not follow links, so even a dangling link named ".download" counts as an
    // unfinished install.
    return !fs::exists(fs::symlink_status(root / ".download", error));
}

fs::path download(const std::string& url, const fs::path& folder, std::optional<int64_t> expectedSize,
                  const ByteProgress& progress, std::stop_token stop) {
    if (!isHttpURL(url)) throw Failure("bad url: " + url);
    FileDownload file;
    file.url = url;
    file.destination = folder / ("tovik-model-" + makeUUID());
    file.expectedSize = expectedSize;
    file.accept = [](long status) { return status == 200; };
    int64_t reported = 0;
    file.progress = [&](int64_t received, int64_t) {
        if (stop.stop_requested()) return false;
        // Calls that bring no new bytes are not passed on, nor is a first call with 0.
        if (received != reported && progress) progress(received);
        reported = received;
        return true;
    };
    long status = 0;
    try {
        status = downloadToFile(file);
    } catch (const HttpError&) {
        // After a stop request the transfer's error is reported as a cancellation; otherwise the
        // original error goes on to the caller.
        throwIfStopped(stop);
        throw;
    }
    if (status != 200) throw Failure("HTTP " + std::to_string(status) + " for " + lastPathComponent(url));
    return file.destination;
}

fs::path fetch(const ModelLock::File& file, const fs::path& folder, const ByteProgress& progress, std::stop_token stop) {
    // Prepared in advance so that a file without sources ends in a clear error; rethrowing a null
    // pointer is undefined.
    std::exception_ptr last = std::make_exception_ptr(Failure("no source for " + file.relativeLocation()));
    for (const auto& source : file.sources()) {
        throwIfStopped(stop);
        try {
            return download(source, folder, file.size, progress, stop);
        } catch (const Failure& failure) {
            // A stopped download must not count as a failed source and lead on to the next one.
            if (stop.stop_requested()) throw;
            last = std::current_exception();
        } catch (const std::exception&) {
            last = std::current_exception();
        }
    }
    // With two failing sources the caller sees the second one's error.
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

    // At least 1, so that a lock whose sizes add up to 0 does not divide by zero.
    const double total = static_cast<double>(std::max<int64_t>(lock.totalSize(), 1));
    int64_t done = 0;
    std::vector<const ModelLock::File*> toMove;
    for (const auto& entry : lock.files) {
        throwIfStopped(stop);
        const fs::path final = root / entry.relativeLocation();
        const fs::path staged = staging / entry.relativeLocation();
        // A file already in place is kept and counted as done, so a changed lock fetches only the
        // files that differ.
        if (matches(final, entry)) {
            done += entry.size;
            report(static_cast<double>(done) / total);
            continue;
        }
        // A staged file left by an earlier run is used again if its hash matches.
        if (!matches(staged, entry)) {
            // With files of 300 and 100 bytes, 50 bytes into the second gives (300 + 50) / 400 =
            // 0.875. The min keeps surplus bytes from pushing a file past its own share.
            const int64_t before = done;
            const fs::path temporary = fetchFile(
                entry, staging,
                [&](int64_t bytes) { report(static_cast<double>(before + std::min(entry.size, bytes)) / total); }, stop);
            // Removes the download when a later step throws; after a successful move the path is
            // gone and nothing happens.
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

    // Starts only when every file is verified, so a failed download leaves the models in place
    // untouched.
    for (const auto* entry : toMove) {
        const fs::path final = root / entry->relativeLocation();
        createFolder(final.parent_path());
        // Replaced in one rename: the old file stays readable until the new one is in place.
        moveItem(staging / entry->relativeLocation(), final, MoveMode::replace);
    }
    std::set<std::string> models;
    // The set makes each model's folder come up once, however many files it has.
    for (const auto& entry : lock.files) models.insert(entry.model);
    for (const auto& model : models) removeQuietly(root / model / ".krv-meta");
    // The staging folder must go before the closing check, which fails while it exists.
    removeQuietly(staging);
    writeFileAtomically(root / ".lock-sha256", lock.digest);
    // Whatever the lock asked for, an install is done only when the folder passes the same check
    // the next launch makes.
    if (!isInstalled(lock, root)) throw Failure("the models folder is not complete after the install");
    report(1.0);
}

}  // namespace tovik::ModelInstaller
