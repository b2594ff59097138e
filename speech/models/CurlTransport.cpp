#include "speech/models/CurlTransport.h"

#include "speech/models/HttpGet.h"
#include "speech/models/ModelStoreError.h"
#include "speech/runtime/FileOps.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace tovik {
namespace {

constexpr int maxRedirects = 10;
constexpr int64_t progressStep = 524288;

std::vector<std::string> headersFor(const std::string& url) {
    if (auto value = CurlTransport::authorizationHeader(url)) return {"Authorization: " + *value};
    return {};
}

// Follows the answer's redirects by hand: at most 10, each to a fresh request; the token stays
// only while scheme, host and port stay the same. `prepare` readies the sink for each answer.
HttpResponse getFollowingRedirects(const std::string& url, HttpGet request, const std::function<void()>& prepare) {
    if (!isHttpURL(url)) throw ModelStoreError::io("bad url: " + url);
    request.url = url;
    request.headers = headersFor(url);
    for (int redirects = 0;; ++redirects) {
        if (prepare) prepare();
        const HttpResponse response = request.perform();
        if (!response.redirectURL) return response;
        if (redirects == maxRedirects)
            throw ModelStoreError::io("GET " + url + ": more than " + std::to_string(maxRedirects) + " redirects");
        const auto from = urlOrigin(request.url);
        const auto to = urlOrigin(*response.redirectURL);
        if (!from || !to || *from != *to) request.headers.clear();
        request.url = *response.redirectURL;
    }
}

std::string getText(const std::string& kind, const std::string& url) {
    std::string body;
    HttpGet request;
    request.body = [&](std::string_view piece) {
        body.append(piece);
        return true;
    };
    const HttpResponse response = getFollowingRedirects(url, request, [&] { body.clear(); });
    if (response.status < 200 || response.status > 299)
        throw ModelStoreError::io(kind + " " + url + ": HTTP " + std::to_string(response.status == 0 ? -1 : response.status));
    return body;
}

int64_t requiredInteger(const nlohmann::json& item, const char* key) {
    const auto& value = item.at(key);
    if (!value.is_number_integer()) throw nlohmann::json::type_error::create(302, std::string("\"") + key + "\" is not an integer", &value);
    return value.get<int64_t>();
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
    void truncate() {
        if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
            throw std::system_error(errno, std::generic_category(), "cannot rewrite " + path_);
    }
    bool write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                error_ = errno;
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(written));
        }
        return true;
    }
    int error() const { return error_; }
    void moveTo(const std::string& destination) {
        if (::close(fd_) != 0) {
            fd_ = -1;
            throw std::system_error(errno, std::generic_category(), "cannot write " + destination);
        }
        fd_ = -1;
        moveItem(path_, destination, MoveMode::replace);
        handedOver_ = true;
    }

private:
    std::string path_;
    int fd_ = -1;
    int error_ = 0;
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

std::vector<RemoteEntry> CurlTransport::listTree(const std::string& url) {
    const auto listing = nlohmann::json::parse(getText("tree", url));
    if (!listing.is_array()) throw nlohmann::json::type_error::create(302, "the tree listing is not an array", &listing);
    std::vector<RemoteEntry> entries;
    for (const auto& item : listing) {
        const auto type = item.at("type").get<std::string>();
        RemoteEntry entry{item.at("path").get<std::string>(), requiredInteger(item, "size"), std::nullopt};
        if (auto lfs = item.find("lfs"); lfs != item.end() && !lfs->is_null())
            entry.sha256 = lfs->at("oid").get<std::string>();
        if (type == "file") entries.push_back(std::move(entry));
    }
    return entries;
}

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
    if (!isHttpURL(url)) throw ModelStoreError::io("bad url: " + url);
    TemporaryBeside file(destination);
    int64_t lastReported = 0;
    HttpGet request;
    request.body = [&](std::string_view piece) { return file.write(piece); };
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
        response = getFollowingRedirects(url, request, [&] { file.truncate(); });
    } catch (const HttpError&) {
        if (file.error() != 0) throw std::system_error(file.error(), std::generic_category(), "cannot write " + destination);
        throw;
    }
    // The body of an error answer is kept at the destination too; the caller decides about it.
    file.moveTo(destination);
    if (response.status < 200 || response.status > 299)
        throw ModelStoreError::io("GET " + url + ": HTTP " + std::to_string(response.status));
}

}  // namespace tovik
