// File operations that keep files whole: atomic replacement and moves that never
// overwrite and that work across file systems. Failures throw std::system_error
// carrying the system's errno.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace tovik {

// Owns an open file descriptor and closes it when it goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    int get() const { return fd_; }
    // Hands the descriptor over; the caller closes it (and sees the result of close).
    int release() { int fd = fd_; fd_ = -1; return fd; }

private:
    int fd_;
};

// An exclusive lock (flock) on a file, held until the object goes: across processes, and across
// separate opens of one file within a process. On a lock file of its own, or on the very file
// it guards.
class FileLock {
public:
    // Opens `file` (never through a link; with `create` it is made, 0600, when missing) and locks
    // it. Empty when someone else holds the lock and `wait` is false. A file that cannot be
    // opened, or a file system without locks, gives a lock that guards nothing.
    static std::optional<FileLock> take(const std::filesystem::path& file, bool create, bool wait);
    ~FileLock();
    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

// New content for a file, written and synced under a hidden name in the same folder. commit()
// puts it in the file's place in one rename; content never committed is removed. Lets several
// files be prepared before any of them changes. The new content keeps the mode of the file it
// replaces; a file that does not exist yet gets `newFileMode`, less the process's umask.
class StagedFile {
public:
    StagedFile(std::filesystem::path path, std::string_view bytes, mode_t newFileMode = 0644);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    void commit();

private:
    std::filesystem::path path_;
    std::filesystem::path temporary_;
    bool committed_ = false;
};

// Writes bytes to a hidden temporary file in the same folder, syncs it and renames it over `path`.
// A reader sees the old file or the new one, never a torn one. Modes as StagedFile keeps them.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t newFileMode = 0644);

enum class MoveMode { noReplace, replace };

// Moves a file or folder. With noReplace an existing target fails with EEXIST and is left alone.
// Across file systems the item is copied under a hidden name beside the target, synced,
// renamed into place, and only then is the source removed. Only folders, regular files and
// symbolic links are copied: a named pipe, socket or device fails the move with EINVAL, never
// waited on, and the source stays whole.
void moveItem(const std::filesystem::path& from, const std::filesystem::path& to,
              MoveMode mode = MoveMode::noReplace);

// fsync of a file or folder by path; errors are thrown.
void syncPath(const std::filesystem::path& path);

// Opens an existing file for reading without ever waiting on it: a named pipe, device, socket or
// folder in its place fails with EINVAL, as does a link to one.
FileDescriptor openRegularFile(const std::filesystem::path& path);

// Throws std::system_error unless `path` is (or links to) a regular file; EINVAL for anything else.
void requireRegularFile(const std::filesystem::path& path);

// The whole content of a regular file, at most the size it had when opened; EFBIG when that size
// is beyond `limit`.
std::string readRegularFile(const std::filesystem::path& path, std::size_t limit);
// The same read into `buffer`, which keeps its storage for the next read: for callers that read
// many large files one after another. The view ends where the file's content ends.
std::string_view readRegularFile(const std::filesystem::path& path, std::size_t limit, std::string& buffer);
// Up to `size` bytes of the open file `fd`, from where it stands, into `buffer` as above; a read
// error throws std::system_error naming `path`.
std::string_view readOpenFile(int fd, std::size_t size, std::string& buffer, const std::filesystem::path& path);

}  // namespace tovik
