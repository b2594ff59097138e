/*
 * Reads, replaces, moves and locks files through POSIX calls, turning most failures into
 * exceptions that carry errno. Replacement and moves across file systems share one pattern:
 * content is built and synced under a hidden name beside the target, then renamed into place, so
 * the target's name never shows half-written content. Reading goes through openRegular, which
 * checks the opened descriptor before any content is read. Locking differs from the rest: it
 * reports its outcome in the returned value.
 */
#include "speech/runtime/platform/FileOps.h"

#include "speech/runtime/platform/PlatformSupport.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <utility>

namespace fs = std::filesystem;

namespace tovik {
namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

void writeAll(int fd, const char* data, size_t size, const fs::path& path) {
    // One write may accept only part of the data, so the loop goes on from where it stopped; a
    // call interrupted by a signal is repeated.
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "cannot write " + path.string());
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

fs::path hiddenSibling(const fs::path& target) {
    // Staying in the target's folder keeps the later rename within one file system. For a target
    // named a.txt the name is .a.txt.tovik- followed by a fresh UUID.
    return target.parent_path() / ("." + target.filename().string() + ".tovik-" + makeUUID());
}

// O_NONBLOCK only matters for the open itself: a pipe with no writer would block there for good.
FileDescriptor openRegular(const fs::path& path, int flags) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | flags));
    if (fd.get() < 0) fail(errno, "cannot open " + path.string());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(errno, "cannot read " + path.string());
    // The type is taken from the open descriptor, not the path, so the file that was checked is
    // the one that gets read.
    if (!S_ISREG(st.st_mode)) fail(EINVAL, "not a regular file: " + path.string());
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) fail(errno, "cannot read " + path.string());
    return fd;
}

void copyFileSynced(const fs::path& from, const fs::path& to) {
    // The caller found a regular file here with lstat; if a link has taken its place since, the
    // open fails instead of following it.
    FileDescriptor in = openRegular(from, O_NOFOLLOW);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) fail(errno, "cannot read " + from.string());
    // O_EXCL refuses a name that already exists, so the copy never writes into another file.
    FileDescriptor out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777));
    if (out.get() < 0) fail(errno, "cannot create " + to.string());
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "cannot read " + from.string());
        }
        if (n == 0) break;
        writeAll(out.get(), buffer, static_cast<size_t>(n), to);
    }
    if (::fsync(out.get()) != 0) fail(errno, "cannot sync " + to.string());
    // The descriptor is released first so that the destructor does not close it a second time, and
    // an error reported by close is still seen.
    if (::close(out.release()) != 0) fail(errno, "cannot close " + to.string());
}

void copyTreeSynced(const fs::path& from, const fs::path& to) {
    struct stat st {};
    // lstat looks at the link itself, so links are recreated as links and a link to a folder is
    // not descended into.
    if (::lstat(from.c_str(), &st) != 0) fail(errno, "cannot read " + from.string());
    if (S_ISLNK(st.st_mode)) {
        std::error_code ec;
        fs::copy_symlink(from, to, ec);
        if (ec) fail(ec.value(), "cannot copy " + from.string());
    } else if (S_ISDIR(st.st_mode)) {
        if (::mkdir(to.c_str(), st.st_mode & 07777) != 0) fail(errno, "cannot create " + to.string());
        for (const auto& entry : fs::directory_iterator(from)) {
            copyTreeSynced(entry.path(), to / entry.path().filename());
        }
        // The folder is synced after its children, when all their entries are in it.
        syncPath(to);
    } else if (S_ISREG(st.st_mode)) {
        copyFileSynced(from, to);
    } else {
        // A named pipe, socket or device has no content to copy, and opening one may wait forever.
        fail(EINVAL, "not a regular file: " + from.string());
    }
}

int renameInPlace(const fs::path& from, const fs::path& to, MoveMode mode) {
    // With RENAME_NOREPLACE the kernel checks for a target and renames in one step, leaving no gap
    // in which another process could create it.
    unsigned flags = mode == MoveMode::noReplace ? RENAME_NOREPLACE : 0;
    return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags);
}

}  // namespace

FileDescriptor::~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
}

void syncPath(const fs::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) fail(errno, "cannot open " + path.string());
    // EINVAL means that this kind of file cannot be synced, which is not counted as a failure.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) fail(errno, "cannot sync " + path.string());
}

FileDescriptor openRegularFile(const fs::path& path) { return openRegular(path, 0); }

void requireRegularFile(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) fail(errno, "cannot open " + path.string());
    if (!S_ISREG(st.st_mode)) fail(EINVAL, "not a regular file: " + path.string());
}

std::string readRegularFile(const fs::path& path, std::size_t limit) {
    std::string bytes;
    // The view points into the same string, so only its size is used, to trim the string when the
    // file ended sooner than its reported size.
    bytes.resize(readRegularFile(path, limit, bytes).size());
    return bytes;
}

std::string_view readRegularFile(const fs::path& path, std::size_t limit, std::string& buffer) {
    FileDescriptor fd = openRegularFile(path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(errno, "cannot read " + path.string());
    const auto size = static_cast<std::size_t>(st.st_size);
    if (size > limit) fail(EFBIG, "file too large: " + path.string());
    return readOpenFile(fd.get(), size, buffer, path);
}

std::string_view readOpenFile(int fd, std::size_t size, std::string& buffer, const fs::path& path) {
    // Grown only: clearing what the last read left costs as much as reading a cached file.
    if (buffer.size() < size) buffer.resize(size);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer.data() + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno, "cannot read " + path.string());
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    // A file cut short while we read ends where it ends.
    return std::string_view(buffer.data(), done);
}

StagedFile::StagedFile(fs::path path, std::string_view bytes, mode_t newFileMode)
    : path_(std::move(path)), temporary_(hiddenSibling(path_)) {
    // The file being replaced decides the mode (a private file stays private); the umask does not
    // apply to it, so it is set after the open, before any content is in the file.
    struct stat replaced {};
    // A path that is missing or is not a regular file counts as new and takes newFileMode.
    const bool replacing = ::stat(path_.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
    FileDescriptor fd(::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                             replacing ? 0600 : newFileMode));
    if (fd.get() < 0) fail(errno, "cannot create " + temporary_.string());
    // The destructor does not run for an object whose constructor throws, so the temporary file
    // has to be removed here.
    try {
        if (replacing && ::fchmod(fd.get(), replaced.st_mode & 07777) != 0)
            fail(errno, "cannot set the mode of " + temporary_.string());
        writeAll(fd.get(), bytes.data(), bytes.size(), temporary_);
        if (::fsync(fd.get()) != 0) fail(errno, "cannot sync " + temporary_.string());
        if (::close(fd.release()) != 0) fail(errno, "cannot close " + temporary_.string());
    } catch (...) {
        ::unlink(temporary_.c_str());
        throw;
    }
}

StagedFile::~StagedFile() {
    if (!committed_) ::unlink(temporary_.c_str());
}

void StagedFile::commit() {
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) fail(errno, "cannot replace " + path_.string());
    committed_ = true;
}

void writeFileAtomically(const fs::path& path, std::string_view bytes, mode_t newFileMode) {
    // The staged object lives until the end of this statement; if commit throws, its destructor
    // removes the temporary file.
    StagedFile(path, bytes, newFileMode).commit();
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // The new content is already in place by now, so a failed sync of the folder is not reported
    // as a failed write.
    try { syncPath(parent); } catch (const std::system_error&) {}
}

void moveItem(const fs::path& from, const fs::path& to, MoveMode mode) {
    if (renameInPlace(from, to, mode) == 0) return;
    // Only EXDEV, a target on another file system, leads on to copying; other errors are final.
    if (errno != EXDEV) fail(errno, "cannot move " + from.string() + " to " + to.string());

    std::error_code ec;
    // This early look spares a useless copy, and the rename below still decides. symlink_status
    // does not follow links, so a dangling link counts as an existing target.
    if (mode == MoveMode::noReplace && fs::symlink_status(to, ec).type() != fs::file_type::not_found) {
        fail(EEXIST, "cannot move " + from.string() + " to " + to.string());
    }
    const fs::path staged = hiddenSibling(to);
    try {
        copyTreeSynced(from, staged);
        if (renameInPlace(staged, to, mode) != 0) fail(errno, "cannot move " + from.string() + " to " + to.string());
    } catch (...) {
        fs::remove_all(staged, ec);
        throw;
    }
    const fs::path parent = to.has_parent_path() ? to.parent_path() : fs::path(".");
    try { syncPath(parent); } catch (const std::system_error&) {}
    // The source goes last, once the copy stands under its final name. If removal fails, the error
    // is thrown although the target is complete, and parts of the source may remain.
    fs::remove_all(from, ec);
    if (ec) fail(ec.value(), "moved " + from.string() + " but cannot remove it");
}

std::optional<FileLock> FileLock::take(const fs::path& file, bool create, bool wait) {
    const int flags = (create ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    const int fd = ::open(file.c_str(), flags, 0600);
    // A lock holding -1 still counts as taken, so callers can tell it from the empty result, which
    // means that someone else holds the lock.
    if (fd < 0) return FileLock(-1);
    int result;
    do {
        result = ::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // Saved because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK) return std::nullopt;
        return FileLock(-1);
    }
    return FileLock(fd);
}

FileLock::~FileLock() {
    // Closing the descriptor also gives up the lock, so there is no separate unlock call.
    if (fd_ >= 0) ::close(fd_);
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    // The lock held here until now passes to the other object and is released when that one goes.
    std::swap(fd_, other.fd_);
    return *this;
}

}  // namespace tovik
