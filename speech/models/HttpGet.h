// One HTTP GET over libcurl, shared by the hub transport and the application's installer: the
// body goes to a sink as it arrives, redirects are left to the caller, and the time-out is an
// idle time-out (60 s without data), so a large file may take as long as it needs. An answer
// that is not a file (a listing, a small JSON answer) also has a deadline for the whole exchange.
#pragma once

#include "speech/runtime/platform/PlatformSupport.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovik {

// A transfer that failed below HTTP (no connection, time-out, a sink that refused the bytes).
class HttpError : public MessageError {
public:
    explicit HttpError(std::string message) : message_(std::move(message)) {}
    const std::string& message() const override { return message_; }

private:
    std::string message_;
};

// A download that met more redirects than its request allows: "GET <url>: more than N redirects".
class TooManyRedirects : public HttpError {
public:
    using HttpError::HttpError;
};

// An answer whose body went past what its caller allows: "GET <url>: the answer is larger than
// [the expected] N bytes". Nothing past the limit was kept.
class AnswerTooLarge : public HttpError {
public:
    AnswerTooLarge(const std::string& url, int64_t limit, bool expectedSize);
    int64_t limit() const { return limit_; }

private:
    int64_t limit_;
};

struct HttpResponse {
    long status = 0;                         // 0 when the server gave no HTTP status
    std::optional<std::string> redirectURL;  // the absolute target of a 3xx answer
};

struct HttpGet {
    std::string url;
    std::vector<std::string> headers;  // "Name: value"; never logged
    // Receives the body piece by piece; false stops the transfer (it then fails).
    std::function<bool(std::string_view)> body;
    // Bytes received so far and the expected total (0 when unknown); false cancels the transfer.
    std::function<bool(int64_t received, int64_t expected)> progress;

    // Redirects followed by performFollowing(); each goes out as a fresh request.
    int maxRedirects = 10;
    // Called before each answer's body arrives (the first one and each redirect's).
    std::function<void()> restart;
    // The whole exchange, redirects included, ends within this or fails with HttpError
    // "GET <url>: no complete answer within N s". None for downloads: a large file may take
    // as long as it needs while data flows.
    std::optional<std::chrono::milliseconds> deadline;

    // Sends the request and waits for the whole answer. Fails with HttpError naming `url`
    // ("GET <url>: cancelled" when `progress` said so).
    HttpResponse perform() const;
    // The same, following redirects itself. The headers (the access token among them) go only
    // to the first URL's origin: once a redirect changes scheme, host or port they are dropped
    // for good.
    HttpResponse performFollowing() const;

private:
    // `askedFor` is the URL that a missed deadline names: the first one, not a redirect's.
    HttpResponse performBefore(std::optional<std::chrono::steady_clock::time_point> end, const std::string& askedFor) const;
};

// An answer read whole into memory: a listing or a small JSON answer.
struct SmallAnswer {
    long status = 0;
    std::string body;
};

// Follows redirects as performFollowing() does (request.body and request.restart are replaced),
// keeps at most `maxBytes` of body (AnswerTooLarge as soon as more arrives) and gives up after
// `deadline` in all.
SmallAnswer getSmallAnswer(HttpGet request, size_t maxBytes, std::chrono::milliseconds deadline);

// The body of an answer written to an open file, from its start again for each answer.
class FileBody {
public:
    explicit FileBody(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    // False when the bytes could not be written; failure() then says why.
    bool write(std::string_view bytes);
    // Empties the file for the next answer; throws std::system_error.
    void restart();
    // Throws the write failure as std::system_error, if there was one.
    void throwIfFailed() const;

private:
    int fd_;
    std::string path_;
    int error_ = 0;
};

// Whether the text parses as an absolute http or https URL.
bool isHttpURL(const std::string& url);

// Scheme, host and port of an absolute URL (the port is the scheme's default when none is
// written); none when the text does not parse.
struct URLOrigin {
    std::string scheme;
    std::string host;
    long port = 0;
    bool operator==(const URLOrigin&) const = default;
};
std::optional<URLOrigin> urlOrigin(const std::string& url);

// The last "/"-separated component of a URL's path (without query).
std::string lastPathComponent(const std::string& url);

}  // namespace tovik
