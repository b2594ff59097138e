// The model store's transport over HTTP(S) with libcurl: the hub's file and tag listings, and
// downloads straight to disk with progress. Redirects are followed here, at most 10, so that
// the access token goes only where it belongs: to the hub's own origin.
#pragma once

#include "speech/models/ModelTransport.h"

#include <optional>
#include <string>

namespace tovik {

// The public model hub's root URL: $TOVIK_HUB_ENDPOINT when set, else "https://huggingface.co".
// No path and no trailing slash.
std::string defaultHubEndpoint();

class CurlTransport final : public ModelTransport {
public:
    std::vector<RemoteEntry> listTree(const std::string& url) override;
    std::vector<std::string> listTags(const std::string& url) override;
    void download(const std::string& url, const std::string& destination,
                  const std::function<void(int64_t)>& onBytes) override;

    // "Bearer <HF_TOKEN>" for a URL under the default endpoint while HF_TOKEN is set and not
    // empty; none for any other URL.
    static std::optional<std::string> authorizationHeader(const std::string& url);
};

}  // namespace tovik
