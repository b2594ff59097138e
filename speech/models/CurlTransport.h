// The model store's transport over HTTP(S) with libcurl: the hub's file and tag listings, and
// downloads straight to disk with progress. Redirects are followed here, at most 10, so that
// the access token goes only where it belongs: to the hub's own origin.
#pragma once

#include "speech/models/ModelTransport.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace tovik {

// The public model hub's root URL: $TOVIK_HUB_ENDPOINT when set, else "https://huggingface.co".
// No path and no trailing slash.
std::string defaultHubEndpoint();

class CurlTransport final : public ModelTransport {
public:
    // Bounds on the listings, which are read into memory: the hub lists a file in some 300
    // bytes, so 8 MiB hold over 25,000 files, and an honest listing arrives in seconds.
    struct Limits {
        size_t listingBytes = 8 << 20;
        std::chrono::milliseconds listingDeadline = std::chrono::minutes(2);
    };

    CurlTransport() = default;
    explicit CurlTransport(Limits limits) : limits_(limits) {}

    // A listing past its limits fails with ModelStoreError io "tree <url>: the answer is larger
    // than N bytes" (or "refs ..."), or with HttpError "GET <url>: no complete answer within N s".
    std::vector<RemoteEntry> listTree(const std::string& url) override;
    std::vector<std::string> listTags(const std::string& url) override;
    // Straight to disk beside the destination; a body past `expectedSize` fails at once with
    // ModelStoreError io "GET <url>: the answer is larger than the expected N bytes".
    void download(const std::string& url, const std::string& destination, std::optional<int64_t> expectedSize,
                  const std::function<void(int64_t)>& onBytes) override;

    // "Bearer <HF_TOKEN>" for a URL under the default endpoint while HF_TOKEN is set and not
    // empty; none for any other URL.
    static std::optional<std::string> authorizationHeader(const std::string& url);

private:
    std::string getText(const std::string& kind, const std::string& url) const;

    Limits limits_;
};

}  // namespace tovik
