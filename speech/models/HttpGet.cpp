/*
 * Performs GET requests over libcurl and hands each body to a callback as it arrives.
 * HttpGet::performBefore sends one request on a handle of its own and turns libcurl failures into
 * HttpError. performFollowing repeats it for each redirect, with one end time shared by every hop,
 * and getSmallAnswer builds on that to collect a bounded body in memory. The C callbacks reach the
 * request through a Transfer on the stack, which also records which callback stopped the transfer.
 * FileBody can serve as the sink for a file, and the URL helpers rely on libcurl's own parser.
 */
#include "speech/models/HttpGet.h"

#include <curl/curl.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <system_error>
#include <unistd.h>

namespace tovik {
namespace {

// curl_global_init must run before the first easy handle is made, and call_once lets transfers
// start on several threads without running it twice.
void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct URLFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Limits both the connection phase and the time without data, and performBefore compares against
// it to tell which time-out fired. It is a long because curl_easy_setopt is variadic and reads
// these options as long.
constexpr long idleSeconds = 60;

// Links the C callbacks to the request, and remembers a refusal because libcurl's result code
// alone does not carry the wording that performBefore gives it.
struct Transfer {
    const HttpGet* request;
    bool sinkRefused = false;
    bool progressRefused = false;
};

// Returning fewer bytes than were delivered makes libcurl end the transfer with an error, so 0 is
// the stop signal. Without a body callback the bytes are counted as taken and dropped.
size_t writeBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (transfer->request->body && !transfer->request->body(std::string_view(data, length))) {
        transfer->sinkRefused = true;
        return 0;
    }
    return length;
}

// libcurl also calls this while no data flows, so a cancellation does not have to wait for the
// next piece. A result other than 0 aborts the transfer.
int reportProgress(void* user, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (!transfer->request->progress || transfer->request->progress(received, expected)) return 0;
    transfer->progressRefused = true;
    return 1;
}

// Whole seconds are written as seconds, the rest as milliseconds: 30000 gives "30 s", 1500 gives
// "1500 ms".
std::string spoken(std::chrono::milliseconds span) {
    if (span.count() % 1000 == 0) return std::to_string(span.count() / 1000) + " s";
    return std::to_string(span.count()) + " ms";
}

// With no flags set, libcurl refuses text without a scheme instead of guessing one, so
// "example.com/a" gives null.
std::unique_ptr<CURLU, URLFree> parseURL(const std::string& url) {
    std::unique_ptr<CURLU, URLFree> parsed(curl_url());
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return nullptr;
    return parsed;
}

// The text belongs to libcurl's allocator, so it is copied and then released with curl_free. A
// part that the URL lacks gives none.
std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || !value) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

}  // namespace

bool isHttpURL(const std::string& url) {
    auto parsed = parseURL(url);
    if (!parsed) return false;
    const auto scheme = urlPart(parsed.get(), CURLUPART_SCHEME);
    const auto host = urlPart(parsed.get(), CURLUPART_HOST);
    return scheme && (*scheme == "http" || *scheme == "https") && host && !host->empty();
}

std::optional<URLOrigin> urlOrigin(const std::string& url) {
    auto parsed = parseURL(url);
    if (!parsed) return std::nullopt;
    const auto scheme = urlPart(parsed.get(), CURLUPART_SCHEME);
    const auto host = urlPart(parsed.get(), CURLUPART_HOST);
    const auto port = urlPart(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme) return std::nullopt;
    return URLOrigin{*scheme, host.value_or(""), port ? std::stol(*port) : 0};
}

// Trailing slashes are dropped first, so "/models/a/" gives "a". A root path, or text that does
// not parse, gives "/".
std::string lastPathComponent(const std::string& url) {
    std::string path = "/";
    if (auto parsed = parseURL(url)) path = urlPart(parsed.get(), CURLUPART_PATH, CURLU_URLDECODE).value_or("/");
    while (path.size() > 1 && path.ends_with('/')) path.pop_back();
    const auto slash = path.rfind('/');
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    return last.empty() ? "/" : last;
}

AnswerTooLarge::AnswerTooLarge(const std::string& url, int64_t limit, bool expectedSize)
    : HttpError("GET " + url + ": the answer is larger than " + (expectedSize ? "the expected " : "") +
                std::to_string(limit) + " bytes"),
      limit_(limit) {}

HttpResponse HttpGet::perform() const {
    if (!deadline) return performBefore(std::nullopt, url);
    return performBefore(std::chrono::steady_clock::now() + *deadline, url);
}

HttpResponse HttpGet::performBefore(std::optional<std::chrono::steady_clock::time_point> end,
                                    const std::string& askedFor) const {
    using namespace std::chrono;
    // Reads `deadline`, so it may be called only when `end` is set; both callers set `end` only
    // from a present deadline. The message gives the whole span, not what was left for this hop.
    const auto pastDeadline = [&] { return HttpError("GET " + askedFor + ": no complete answer within " + spoken(*deadline)); };
    milliseconds remaining{0};
    if (end) {
        remaining = duration_cast<milliseconds>(*end - steady_clock::now());
        // Must come before the transfer, since libcurl takes a time-out of 0 as no limit. The cast
        // rounds towards zero, so less than one millisecond left counts as nothing left.
        if (remaining.count() <= 0) throw pastDeadline();
    }
    initialiseCurl();
    std::unique_ptr<CURL, EasyFree> handle(curl_easy_init());
    if (!handle) throw HttpError("GET " + url + ": cannot start a transfer");
    std::unique_ptr<curl_slist, ListFree> headerList;
    for (const auto& header : headers) {
        curl_slist* appended = curl_slist_append(headerList.get(), header.c_str());
        if (!appended) throw HttpError("GET " + url + ": out of memory");
        // curl_slist_append returns the head of the same list once it has one, so the old pointer
        // is released first; reset() alone would free the list just extended. When appending
        // fails, headerList still owns the earlier entries.
        headerList.release();
        headerList.reset(appended);
    }

    Transfer transfer{this};
    char errorText[CURL_ERROR_SIZE] = {0};
    CURL* curl = handle.get();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are handled by performFollowing, which can then count them and drop headers
    // between hops.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for time-outs, which would not suit a process with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, idleSeconds);
    // Idle time-out: fewer than 1 byte per second for 60 seconds ends the transfer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, idleSeconds);
    if (end) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
    // libcurl keeps the pointer without copying the list, so headerList has to live until the
    // transfer ends.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // Without this, libcurl never calls reportProgress.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, reportProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode code = curl_easy_perform(curl);
    // The refusal flags are read first, because libcurl's own text would only speak of a failed
    // write or an aborted callback. For time-outs, a hop with 30 s left can only have met the
    // deadline, while one that started with 300 s left and stalled after 100 s is reported with
    // libcurl's reason.
    if (code != CURLE_OK) {
        if (transfer.sinkRefused) throw HttpError("GET " + url + ": the received bytes could not be stored");
        if (transfer.progressRefused) throw HttpError("GET " + url + ": cancelled");
        // The idle and connect time-outs end a transfer with the same code; only the deadline
        // can fire before them.
        if (code == CURLE_OPERATION_TIMEDOUT && end && (remaining < seconds(idleSeconds) || steady_clock::now() >= *end))
            throw pastDeadline();
        const std::string reason = errorText[0] ? errorText : curl_easy_strerror(code);
        throw HttpError("GET " + url + ": " + reason);
    }
    HttpResponse response;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    if (response.status >= 300 && response.status < 400) {
        char* target = nullptr;
        // The target string belongs to the handle, so it is copied before the handle is freed. A
        // 3xx answer without a target leaves redirectURL empty, and performFollowing returns it as
        // the final answer.
        if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target) response.redirectURL = target;
    }
    return response;
}

HttpResponse HttpGet::performFollowing() const {
    std::optional<std::chrono::steady_clock::time_point> end;
    if (deadline) end = std::chrono::steady_clock::now() + *deadline;
    HttpGet hop = *this;
    for (int redirects = 0;; ++redirects) {
        if (restart) restart();
        const HttpResponse response = hop.performBefore(end, url);
        if (!response.redirectURL) return response;
        // The check comes after the answer, so a limit of 10 allows eleven requests, and only a
        // redirect in the eleventh answer fails.
        if (redirects == maxRedirects)
            throw TooManyRedirects("GET " + url + ": more than " + std::to_string(maxRedirects) + " redirects");
        const auto from = urlOrigin(hop.url);
        const auto to = urlOrigin(*response.redirectURL);
        // An origin that cannot be parsed counts as a different one. Since `hop` carries the
        // cleared list onwards, returning to the first origin does not bring the headers back.
        if (!from || !to || *from != *to) hop.headers.clear();
        hop.url = *response.redirectURL;
    }
}

SmallAnswer getSmallAnswer(HttpGet request, size_t maxBytes, std::chrono::milliseconds deadline) {
    SmallAnswer answer;
    bool tooLarge = false;
    request.deadline = deadline;
    request.body = [&](std::string_view piece) {
        // The kept body never exceeds maxBytes, so the subtraction cannot wrap. With a limit of 10
        // and 8 bytes kept, a piece of 2 fits and a piece of 3 is refused whole.
        if (piece.size() > maxBytes - answer.body.size()) {
            tooLarge = true;
            return false;
        }
        answer.body.append(piece);
        return true;
    };
    request.restart = [&] { answer.body.clear(); };
    try {
        answer.status = request.performFollowing().status;
    } catch (const HttpError&) {
        // A refused piece arrives here as a plain HttpError about storing, and the flag tells it
        // apart from other failures.
        if (tooLarge) throw AnswerTooLarge(request.url, static_cast<int64_t>(maxBytes), false);
        throw;
    }
    return answer;
}

// A write may take only part of the bytes, so the loop goes on with the rest and retries after an
// interrupting signal. A result of 0 sets no errno and is recorded as EIO.
bool FileBody::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            error_ = written < 0 ? errno : EIO;
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

void FileBody::restart() {
    // Truncating does not move the file offset; without the seek, the next answer would start
    // after a gap of zero bytes.
    if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot write " + path_);
}

void FileBody::throwIfFailed() const {
    if (error_ != 0) throw std::system_error(error_, std::generic_category(), "cannot write " + path_);
}

}  // namespace tovik
