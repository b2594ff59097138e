#include "speech/models/CurlTransport.h"

#include "speech/models/HttpGet.h"
#include "speech/models/ModelStoreError.h"
#include "speech/models/TreeListing.h"
#include "speech/runtime/FileOps.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace tovik {
namespace {

constexpr int64_t progressStep = 524288;

// A request to the URL carrying the token when the URL is the hub's; redirects beyond 10 fail
// with the store's own error.
HttpGet requestFor(const std::string& url) {
    if (!isHttpURL(url)) throw ModelStoreError::io("bad url: " + url);
    HttpGet request;
    request.url = url;
    if (auto value = CurlTransport::authorizationHeader(url)) request.headers.push_back("Authorization: " + *value);
    return request;
}

HttpResponse performFollowing(const HttpGet& request) {
    try {
        return request.performFollowing();
    } catch (const TooManyRedirects& error) {
        throw ModelStoreError::io(error.message());
    }
}

// An open temporary file beside the destination, removed unless it was handed over.
class TemporaryBeside {
public:
    explicit TemporaryBeside(const std::string& destination) {
        const auto folder = std::filesystem::path(destination).parent_path();
        path_ = ((folder.empty() ? std::filesystem::path(".") : folder) / ".tovik-get-XXXXXX").string();
        fd_ = ::mkstemp(path_.data());
        if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot create a file in " + folder.string());
    }
    ~TemporaryBeside() {
        if (fd_ >= 0) ::close(fd_);
        if (!handedOver_) ::unlink(path_.c_str());
    }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    void moveTo(const std::string& destination) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) throw std::system_error(errno, std::generic_category(), "cannot write " + destination);
        moveItem(path_, destination, MoveMode::replace);
        handedOver_ = true;
    }

private:
    std::string path_;
    int fd_ = -1;
    bool handedOver_ = false;
};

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
    HttpGet request = requestFor(url);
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
                             const std::function<void(int64_t)>& onBytes) {
    HttpGet request = requestFor(url);
    TemporaryBeside file(destination);
    FileBody body(file.fd(), file.path());
    int64_t lastReported = 0;
    request.body = [&](std::string_view piece) { return body.write(piece); };
    request.restart = [&] { body.restart(); };
    request.progress = [&](int64_t received, int64_t expected) {
        const bool complete = expected > 0 && received == expected && received != lastReported;
        if (received - lastReported >= progressStep || complete) {
            lastReported = received;
            if (onBytes) onBytes(received);
        }
        return true;
    };
    HttpResponse response;
    try {
        response = performFollowing(request);
    } catch (const HttpError&) {
        body.throwIfFailed();
        throw;
    }
    // The body of an error answer is kept at the destination too; the caller decides about it.
    file.moveTo(destination);
    if (response.status < 200 || response.status > 299)
        throw ModelStoreError::io("GET " + url + ": HTTP " + std::to_string(response.status));
}

}  // namespace tovik
