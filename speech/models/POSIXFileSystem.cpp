/*
 * Implements the model store's file operations on POSIX calls and shared platform helpers,
 * reporting failed reads, writes, moves and folder creation as io errors that name the operation
 * and path. Reading and hashing go through one descriptor wrapper that hands out bounded chunks,
 * so hashing needs no memory for the whole file. Queries answer with a plain value instead of
 * throwing.
 */
#include "speech/models/POSIXFileSystem.h"

#include "speech/models/ModelStoreError.h"
#include "speech/models/SHA256.h"
#include "speech/runtime/platform/FileOps.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tovik {
namespace {

constexpr size_t kChunk = 65536;

ModelStoreError failure(const char* operation, const std::string& path) {
    return ModelStoreError::io(std::string(operation) + "(" + path + ")");
}

// Owns one open descriptor for its lifetime; copying is deleted so that it is closed exactly once.
// If the constructor throws, the destructor does not run, so the initial -1 is never passed to
// close.
class ReadDescriptor {
public:
    // Never waits on a named pipe and never reads a device without end: regular files only.
    explicit ReadDescriptor(const std::string& path) {
        try {
            // release hands the descriptor over to this object; without it, the temporary would
            // keep ownership as well.
            fd_ = openRegularFile(path).release();
        } catch (const std::system_error& error) {
            // The thrown error has no room for the system's code, so errno keeps it.
            errno = error.code().value();
            throw failure("open", path);
        }
    }
    ~ReadDescriptor() { ::close(fd_); }
    ReadDescriptor(const ReadDescriptor&) = delete;
    ReadDescriptor& operator=(const ReadDescriptor&) = delete;

    // Calls `consume` with each chunk until the end of the file.
    template <typename Consume>
    void forEachChunk(const std::string& path, Consume consume) {
        uint8_t buffer[kChunk];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0) {
                // A signal can interrupt the call before any byte arrives; that is no failure, so
                // the read is repeated.
                if (errno == EINTR) continue;
                throw failure("read", path);
            }
            // Zero is the end of the file. A short read is merely a smaller chunk, and the loop
            // goes on.
            if (n == 0) return;
            consume(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
        }
    }

private:
    int fd_ = -1;
};

}  // namespace

bool POSIXFileSystem::exists(const std::string& path) const { return ::access(path.c_str(), F_OK) == 0; }

std::optional<int64_t> POSIXFileSystem::size(const std::string& path) const {
    struct stat st {};
    // Any stat failure gives none, so a missing file and an unreachable one look alike.
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<int64_t>(st.st_size);
}

Bytes POSIXFileSystem::read(const std::string& path) const {
    ReadDescriptor fd(path);
    Bytes content;
    fd.forEachChunk(path, [&](std::span<const uint8_t> chunk) { content.insert(content.end(), chunk.begin(), chunk.end()); });
    return content;
}

void POSIXFileSystem::write(const std::string& path, std::span<const uint8_t> content) const {
    // Atomic, so that a crash never leaves a torn bookkeeping file behind.
    try {
        writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
    } catch (const std::system_error& error) {
        const int code = error.code().value();
        // Codes for a full disk, a device error, an exceeded quota or an oversized file name the
        // operation "write"; others, such as a permission error, name it "create".
        const bool whileWriting = code == ENOSPC || code == EIO || code == EDQUOT || code == EFBIG;
        throw failure(whileWriting ? "write" : "create", path);
    }
}

void POSIXFileSystem::createDirectory(const std::string& path) const {
    // Builds the path one component at a time: "/a//b" makes "/a" and then "/a/b", with the empty
    // component skipped, while "a/b" makes "./a" and "./a/b". An empty path creates nothing.
    std::string prefix = !path.empty() && path.front() == '/' ? "" : ".";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) {
            prefix += "/" + path.substr(start, end - start);
            // EEXIST is accepted because parents usually exist already and another thread may
            // create the same folder first.
            if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) throw failure("mkdir", prefix);
        }
        start = end + 1;
    }
}

void POSIXFileSystem::move(const std::string& from, const std::string& to) const {
    try {
        moveReplacing(from, to);
    } catch (const std::system_error&) {
        throw ModelStoreError::io("rename(" + from + " -> " + to + ")");
    }
}

void POSIXFileSystem::remove(const std::string& path) const { ::unlink(path.c_str()); }

std::vector<std::string> POSIXFileSystem::list(const std::string&) const { return {}; }

FileDigest POSIXFileSystem::hashFile(const std::string& path) const {
    ReadDescriptor fd(path);
    SHA256 state;
    int64_t count = 0;
    // Counting in the same pass as hashing makes the size and the digest describe the same bytes.
    fd.forEachChunk(path, [&](std::span<const uint8_t> chunk) {
        state.update(chunk);
        count += static_cast<int64_t>(chunk.size());
    });
    const SHA256::Digest digest = state.finalize();
    return {count, SHA256::hex(digest)};
}

}  // namespace tovik
