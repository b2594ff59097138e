// File operations that keep files whole: atomic replacement and moves that never
// overwrite and that work across file systems. Failures throw std::system_error
// carrying the system's errno.
#pragma once

#include <filesystem>
#include <string_view>

namespace tovik {

// Owns an open file descriptor and closes it when it goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    // Hands the descriptor over; the caller closes it (and sees the result of close).
    int release() { int fd = fd_; fd_ = -1; return fd; }

private:
    int fd_;
};

// Writes bytes to a hidden temporary file in the same folder, syncs it and renames it over `path`.
// A reader sees the old file or the new one, never a torn one.
void writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

enum class MoveMode { noReplace, replace };

// Moves a file or folder. With noReplace an existing target fails with EEXIST and is left alone.
// Across file systems the item is copied under a hidden name beside the target, synced,
// renamed into place, and only then is the source removed.
void moveItem(const std::filesystem::path& from, const std::filesystem::path& to,
              MoveMode mode = MoveMode::noReplace);

// fsync of a file or folder by path; errors are thrown.
void syncPath(const std::filesystem::path& path);

}  // namespace tovik
