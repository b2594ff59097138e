// Process-wide locks on file-system paths: the stand-in for file coordination. A lock on a
// folder also covers everything inside it, so a folder move never overlaps a write within it.
#pragma once

#include <filesystem>
#include <vector>

namespace tovik {

// Holds one or more paths for the lifetime of the object. Paths are taken all at once, so
// two threads that lock the same pair in different orders cannot deadlock. The same thread
// may lock a path it already holds (nested coordinated work on one file).
class PathLock {
public:
    explicit PathLock(const std::filesystem::path& path);
    explicit PathLock(std::vector<std::filesystem::path> paths);
    ~PathLock();
    PathLock(const PathLock&) = delete;
    PathLock& operator=(const PathLock&) = delete;

    // The absolute, normalised spelling under which a path is locked.
    static std::filesystem::path lockKey(const std::filesystem::path& path);

private:
    std::vector<std::filesystem::path> keys_;
};

}  // namespace tovik
