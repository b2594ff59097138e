// Every file operation of the model store and the stored models goes through this interface,
// so the same fetch and verification logic runs over any file system.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tovik {

using Bytes = std::vector<uint8_t>;

struct FileDigest {
    int64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal characters

    bool operator==(const FileDigest&) const = default;
};

// Paths are plain strings, absolute or relative to the working folder. Implementations hold
// no mutable state and may be used from any number of threads.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual bool exists(const std::string& path) const = 0;
    // None when the item cannot be examined.
    virtual std::optional<int64_t> size(const std::string& path) const = 0;
    virtual Bytes read(const std::string& path) const = 0;
    virtual void write(const std::string& path, std::span<const uint8_t> content) const = 0;
    // Creates missing parents too; an existing folder is success.
    virtual void createDirectory(const std::string& path) const = 0;
    // An existing destination is replaced.
    virtual void move(const std::string& from, const std::string& to) const = 0;
    // Failures, absence included, are ignored.
    virtual void remove(const std::string& path) const = 0;
    virtual std::string cacheRootPath() const = 0;
    // Entry names; empty when the folder cannot be listed.
    virtual std::vector<std::string> list(const std::string& path) const = 0;
    virtual FileDigest hashFile(const std::string& path) const = 0;

    // Whole-file digest through read(): holds the file in memory, unlike hashFile().
    FileDigest sha256(const std::string& path) const;
};

// Moves a file or folder to `to`, replacing what is there without removing it first: a file is
// renamed over; a folder (or an item of the other kind) is moved aside, and only once the new
// item is in place is the old one removed. When the move fails the old item stays where it was.
// Throws std::system_error.
void moveReplacing(const std::string& from, const std::string& to);

}  // namespace tovik
