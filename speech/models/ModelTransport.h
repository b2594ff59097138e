// How the model store reaches a model hub: list a repository's files and tags, download one
// file, and hear that a fetch is over. Every operation blocks and may be called from several
// threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovik {

// One file as the hub lists it.
struct RemoteEntry {
    std::string path;
    int64_t size = 0;
    std::optional<std::string> sha256;  // present for files in large-file storage

    bool operator==(const RemoteEntry&) const = default;
};

class ModelTransport {
public:
    virtual ~ModelTransport() = default;

    // Only files, in the hub's order.
    virtual std::vector<RemoteEntry> listTree(const std::string& url) = 0;
    // Tag names in the hub's order. Unless a transport provides it: ModelStoreError io
    // "tag listing not supported by this transport".
    virtual std::vector<std::string> listTags(const std::string& url);
    // The destination holds the final response's body afterwards; an existing file is replaced.
    // A body longer than `expectedSize` fails the download as soon as it is longer, with nothing
    // left at the destination. `onBytes` hears the bytes received so far, on any thread.
    virtual void download(const std::string& url, const std::string& destination, std::optional<int64_t> expectedSize,
                          const std::function<void(int64_t)>& onBytes) = 0;
    // Called once after the download step of a fetch; never fails.
    virtual void finish() {}
};

}  // namespace tovik
