/*
 * Implements the store's file operations over POSIX calls and std::filesystem, with the chosen
 * cache root as the only state kept between calls. Reading and hashing both open through
 * openRegularFile and pull bytes through one retrying read helper, while writes and moves are
 * handed to shared helpers. Existence, size, listing and removal turn a failure into a plain
 * result or silence; reading, hashing and folder creation throw.
 */
#include "speech/models/ModelFileSystem.h"

#include "speech/models/ModelStoreError.h"
#include "speech/models/SHA256.h"
#include "speech/runtime/platform/FileOps.h"
#include "speech/runtime/platform/PlatformSupport.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace tovik {
namespace {

constexpr size_t kHashChunk = 1 << 20;

[[noreturn]] void systemFailure(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// One read, retried when interrupted; 0 at the end of the file.
size_t readSome(int fd, uint8_t* into, size_t room, const std::string& path) {
    // A signal can interrupt the read before any byte arrives, which is no failure, so the loop
    // asks again. A short read is returned as it is: callers must loop until they get 0.
    for (;;) {
        const ssize_t n = ::read(fd, into, room);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) systemFailure("cannot read " + path);
    }
}

std::string homeFolder() {
    // An empty HOME counts as unset, and the user database is asked next. With neither, the result
    // is empty and userCacheFolder gives "/.cache".
    if (auto home = environmentValue("HOME"); home && !home->empty()) return *home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return cStringToString(entry->pw_dir);
    return {};
}

}  // namespace

bool ModelFileSystem::exists(const std::string& path) const {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<int64_t> ModelFileSystem::size(const std::string& path) const {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<int64_t>(st.st_size);
}

Bytes ModelFileSystem::read(const std::string& path) const {
    FileDescriptor fd = openRegularFile(path);
    Bytes content;
    uint8_t buffer[65536];
    while (const size_t n = readSome(fd.get(), buffer, sizeof buffer, path)) content.insert(content.end(), buffer, buffer + n);
    return content;
}

void ModelFileSystem::write(const std::string& path, std::span<const uint8_t> content) const {
    writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

void ModelFileSystem::createDirectory(const std::string& path) const {
    std::error_code ec;
    fs::create_directories(path, ec);
    // The error is dropped if the folder exists after all, for instance because another process
    // made it in the meantime.
    if (ec && !fs::is_directory(path)) throw fs::filesystem_error("cannot create folder", path, ec);
}

void ModelFileSystem::move(const std::string& from, const std::string& to) const {
    moveReplacing(from, to);
}

void ModelFileSystem::remove(const std::string& path) const {
    std::error_code ignored;
    // Takes a folder with all its contents. Failures stay silent, so cleanup inside a catch block
    // cannot replace the error being passed on.
    fs::remove_all(path, ignored);
}

std::string ModelFileSystem::cacheRootPath() const {
    return cacheRoot_ ? *cacheRoot_ : userCacheFolder();
}

std::string ModelFileSystem::userCacheFolder() {
    if (auto cache = environmentValue("XDG_CACHE_HOME"); cache && !cache->empty() && cache->front() == '/') {
        return *cache;
    }
    return homeFolder() + "/.cache";
}

std::vector<std::string> ModelFileSystem::list(const std::string& path) const {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(path, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) names.push_back(it->path().filename().string());
    // A failure partway discards the names found so far: the caller gets the whole listing or an
    // empty one.
    if (ec) return {};
    return names;
}

FileDigest ModelFileSystem::hashFile(const std::string& path) const {
    // A named pipe or a device in a model folder is never waited on or read without end.
    const auto open = [&] {
        try {
            return openRegularFile(path);
        } catch (const std::system_error& error) {
            // Only a failure to open becomes a ModelStoreError; a later read error leaves as a
            // system_error.
            throw ModelStoreError::io("cannot open " + path + (error.code().value() == EINVAL ? ": not a regular file" : ""));
        }
    };
    FileDescriptor fd = open();
    SHA256 state;
    int64_t count = 0;
    // One buffer for the whole file: memory stays at one chunk whatever the file's size.
    Bytes chunk(kHashChunk);
    while (const size_t n = readSome(fd.get(), chunk.data(), chunk.size(), path)) {
        state.update(std::span<const uint8_t>(chunk.data(), n));
        // Counted from the bytes hashed, not asked of the file system, so size and digest describe
        // the same read.
        count += static_cast<int64_t>(n);
    }
    const SHA256::Digest digest = state.finalize();
    return {count, SHA256::hex(digest)};
}

}  // namespace tovik
