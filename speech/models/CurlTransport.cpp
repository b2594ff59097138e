#include "speech/models/CurlTransport.h"

#include "speech/models/FileDownload.h"
#include "speech/models/HttpGet.h"
#include "speech/models/ModelStoreError.h"
#include "speech/models/TreeListing.h"

#include <nlohmann/json.hpp>

namespace tovik {
namespace {

constexpr int64_t progressStep = 524288;

// The headers of a request to the URL: the token when the URL is the hub's.
std::vector<std::string> headersFor(const std::string& url) {
    if (!isHttpURL(url)) throw ModelStoreError::io("bad url: " + url);
    if (auto value = CurlTransport::authorizationHeader(url)) return {"Authorization: " + *value};
    return {};
}

}  // namespace

std::string defaultHubEndpoint() {
    auto configured = environmentValue("TOVIK_HUB_ENDPOINT");
    if (!configured || configured->empty()) return "https://huggingface.co";
    while (configured->ends_with('/')) configured->pop_back();
    return *configured;
}

std::optional<std::string> CurlTransport::authorizationHeader(const std::string& url) {
    if (!url.starts_with(defaultHubEndpoint() + "/")) return std::nullopt;
    const auto token = environmentValue("HF_TOKEN");
    if (!token || token->empty()) return std::nullopt;
    return "Bearer " + *token;
}

std::string CurlTransport::getText(const std::string& kind, const std::string& url) const {
    HttpGet request;
    request.url = url;
    request.headers = headersFor(url);
    SmallAnswer answer;
    try {
        answer = getSmallAnswer(request, limits_.listingBytes, limits_.listingDeadline);
    } catch (const TooManyRedirects& error) {
        throw ModelStoreError::io(error.message());
    } catch (const AnswerTooLarge& error) {
        throw ModelStoreError::io(kind + " " + url + ": the answer is larger than " + std::to_string(error.limit()) + " bytes");
    }
    if (answer.status < 200 || answer.status > 299)
        throw ModelStoreError::io(kind + " " + url + ": HTTP " + std::to_string(answer.status == 0 ? -1 : answer.status));
    return std::move(answer.body);
}

std::vector<RemoteEntry> CurlTransport::listTree(const std::string& url) { return parseTreeListing(getText("tree", url)); }

std::vector<std::string> CurlTransport::listTags(const std::string& url) {
    const auto refs = nlohmann::json::parse(getText("refs", url));
    if (!refs.is_object()) throw nlohmann::json::type_error::create(302, "the refs listing is not an object", &refs);
    std::vector<std::string> names;
    if (auto tags = refs.find("tags"); tags != refs.end() && !tags->is_null()) {
        for (const auto& tag : tags->get<std::vector<nlohmann::json>>()) names.push_back(tag.at("name").get<std::string>());
    }
    return names;
}

void CurlTransport::download(const std::string& url, const std::string& destination,
                             std::optional<int64_t> expectedSize, const std::function<void(int64_t)>& onBytes) {
    FileDownload file;
    file.url = url;
    file.headers = headersFor(url);
    file.destination = destination;
    file.expectedSize = expectedSize;
    int64_t lastReported = 0;
    file.progress = [&](int64_t received, int64_t expected) {
        const bool complete = expected > 0 && received == expected && received != lastReported;
        if (received - lastReported >= progressStep || complete) {
            lastReported = received;
            if (onBytes) onBytes(received);
        }
        return true;
    };
    long status = 0;
    try {
        status = downloadToFile(file);
    } catch (const TooManyRedirects& error) {
        throw ModelStoreError::io(error.message());
    } catch (const AnswerTooLarge& error) {
        throw ModelStoreError::io(error.message());
    }
    if (!isSuccessStatus(status)) throw ModelStoreError::io("GET " + url + ": HTTP " + std::to_string(status));
}

}  // namespace tovik
