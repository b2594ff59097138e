/*
 * Talks to a chat server over HTTP: it reads the settings, decides whether an address may be used,
 * checks whether a server answers, and sends completion requests that block until they end. During
 * a request libcurl hands the body to writeBody, which passes it through Transfer to a
 * ChatAnswerReader, while watchIdle looks at the same Transfer to notice silence. The callbacks
 * only record what happened and stop the transfer. Afterwards respond turns those records, curl's
 * result and the HTTP status into a GenerationError or the text, testing specific causes before
 * general ones.
 */
#include "app/summaries/LanguageModelClient.h"

#include "app/files/RecordingNames.h"
#include "app/preferences/PreferenceKeys.h"
#include "app/preferences/Preferences.h"
#include "app/strings/StringTable.h"
#include "app/summaries/ChatAnswer.h"
#include "app/transcripts/TranscriberError.h"
#include "speech/models/HttpGet.h"

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace tovik {

namespace {

std::string timedOutText(std::chrono::seconds seconds) {
    return localizedText("llm.timedOut", "het lokale taalmodel gaf %@ seconden geen antwoord",
                         {std::to_string(seconds.count())});
}

// Error answers carry a message; more than this of one is not read.
constexpr size_t errorBodyLimit = 4096;

// What the callbacks and respond share for one request. It must outlive curl_easy_perform, because
// curl holds plain pointers to it.
struct Transfer {
    explicit Transfer(ChatAnswerReader reader) : answer(std::move(reader)) {}

    ChatAnswerReader answer;
    std::string errorBody;  // an answer with an error status, at most errorBodyLimit bytes of it
    bool idle = false;      // the server stayed silent too long
    // Set at construction and moved on by body bytes alone; headers do not reset it.
    std::chrono::steady_clock::time_point lastData = std::chrono::steady_clock::now();
    CURL* curl = nullptr;

    long status() const {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    bool receive(std::string_view bytes) {
        lastData = std::chrono::steady_clock::now();
        // Redirects are not followed, which is libcurl's default, so a 3xx answer goes to
        // errorBody with the 4xx and 5xx ones and not into the answer's text.
        if (status() < 300) return answer.receive(bytes);
        // errorBody never grows past the limit, so the subtraction cannot wrap. Filling it returns
        // false, which ends the transfer with CURLE_WRITE_ERROR; respond expects that code beside
        // an error status.
        errorBody.append(bytes.substr(0, errorBodyLimit - errorBody.size()));
        return errorBody.size() < errorBodyLimit;
    }
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    // Anything short of the whole count stops the transfer.
    return static_cast<Transfer*>(user)->receive(std::string_view(data, size * count)) ? size * count : 0;
}

// Ends a call once the server has sent nothing for the idle time-out (also before its first byte,
// while it reads a long prompt, or when it hangs).
struct IdleWatch {
    Transfer* transfer;
    std::chrono::seconds limit;
};

// libcurl calls this about once a second even when nothing moves. A nonzero result aborts the
// transfer, and the idle flag is how respond tells this abort from other failures.
int watchIdle(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* watch = static_cast<IdleWatch*>(user);
    if (std::chrono::steady_clock::now() - watch->transfer->lastData < watch->limit) return 0;
    watch->transfer->idle = true;
    return 1;
}

// Owns the easy handle and the header list, so each throw in respond releases both. curl uses the
// list without copying it, so it has to last until the transfer is over.
struct CurlHandle {
    CURL* curl;
    curl_slist* headers = nullptr;
    CurlHandle() : curl(curl_easy_init()) {
        static std::once_flag once;
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    }
    ~CurlHandle() {
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
};

// Takes the message of an error object, or the error itself when it is a string. Anything else,
// JSON cut off at errorBodyLimit included, gives the beginning of the raw body.
std::string errorMessage(const std::string& body) {
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_discarded() && json.is_object() && json.contains("error")) {
        const auto& error = json["error"];
        if (error.is_object() && error.contains("message") && error["message"].is_string()) return error["message"];
        if (error.is_string()) return error;
    }
    return body.substr(0, characterBoundary(body, 300));
}

// A loose test: the word in any case, anywhere in the text, is enough. respond therefore asks it
// only about error answers and error events.
bool mentionsContext(const std::string& text) {
    std::string lower = text;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("context") != std::string::npos;
}

}  // namespace

LanguageModelSettings languageModelSettings(const Preferences& shared) {
    LanguageModelSettings settings;
    // An absent or empty endpoint leaves the default of LanguageModelSettings in place, as does a
    // context size outside the range tested below.
    if (const auto endpoint = shared.stringValue(PreferenceKey::llmEndpoint); endpoint && !endpoint->empty()) settings.endpoint = *endpoint;
    settings.model = shared.stringValue(PreferenceKey::llmModel).value_or("");
    if (const auto size = shared.integerValue(PreferenceKey::llmContextSize); size && *size > 0 && *size < 100'000'000) {
        settings.contextSize = static_cast<int>(*size);
    }
    settings.allowRemote = shared.boolValue(PreferenceKey::llmAllowRemote).value_or(false);
    if (const char* key = std::getenv("TOVIK_LLM_API_KEY")) settings.apiKey = key;
    return settings;
}

// Judges the address by its text, without a name lookup: a host name other than localhost is
// refused even if it resolves to this machine.
bool isLoopbackURL(const std::string& url) {
    const auto origin = urlOrigin(url);
    if (!origin) return false;
    std::string host = origin->host;
    // An IPv6 host may stand in brackets, as in [::1], and the comparisons below need it bare.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost" || host == "::1") return true;
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

bool probeLanguageModel(const LanguageModelSettings& settings) {
    // Tested first, so that neither a request nor the key goes to a remote address the settings do
    // not allow.
    if (!settings.allowRemote && !isLoopbackURL(settings.endpoint)) {
        return false;
    }
    std::string base = settings.endpoint;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    // A status other than 200 or an exception just moves on to the next path, and each request
    // gets its own five seconds.
    for (const char* path : {"/props", "/v1/models"}) {
        HttpGet request;
        request.url = base + path;
        if (!settings.apiKey.empty()) {
            request.headers.push_back("Authorization: Bearer " + settings.apiKey);
        }
        try {
            if (getSmallAnswer(request, 1 << 20, std::chrono::seconds(5)).status == 200) {
                return true;
            }
        } catch (const std::exception&) {
            // No server, or not one that answers this path.
        }
    }
    return false;
}

// Brings the endpoint to its bare form before checking it: one that ends in "/v1/" loses the slash
// and then "/v1", because respond adds the full path itself. A refused address throws here, so no
// model object exists that could send to it.
ChatServerModel::ChatServerModel(LanguageModelSettings settings) : settings_(std::move(settings)) {
    while (settings_.endpoint.ends_with("/")) settings_.endpoint.pop_back();
    if (settings_.endpoint.ends_with("/v1")) settings_.endpoint.resize(settings_.endpoint.size() - 3);
    if (!isHttpURL(settings_.endpoint) || (!settings_.allowRemote && !isLoopbackURL(settings_.endpoint))) {
        throw TranscriberError(localizedText(
            "llm.remoteRefused",
            "Tovik stuurt gesprekken alleen naar een taalmodel op deze computer, niet naar %@. Kies een adres op deze computer of sta andere adressen toe in Instellingen.",
            {settings_.endpoint}));
    }
}

std::string ChatServerModel::url(const std::string& path) const { return settings_.endpoint + path; }

int ChatServerModel::contextSize() {
    if (contextSize_) return *contextSize_;
    // Stored before the request, so whatever goes wrong below, the configured size stands and this
    // object does not ask the server again.
    contextSize_ = settings_.contextSize;
    // Not a download: the whole exchange has a deadline, and llama.cpp's properties, chat template
    // included, are a few KB.
    HttpGet request;
    request.url = url("/props");
    if (!settings_.apiKey.empty()) request.headers.push_back("Authorization: Bearer " + settings_.apiKey);
    SmallAnswer answer;
    try {
        answer = getSmallAnswer(request, 1 << 20, std::chrono::seconds(10));
    } catch (const HttpError&) {
        return *contextSize_;
    }
    if (answer.status == 200) {
        const auto json = nlohmann::json::parse(answer.body, nullptr, false);
        // The size under default_generation_settings goes before a top-level n_ctx. Only an
        // integer from 1 to 99,999,999 counts, which also fits an int: 8192 replaces the
        // configured size, 0 does not.
        const nlohmann::json* found = nullptr;
        if (json.is_object() && json.contains("default_generation_settings") && json["default_generation_settings"].is_object() &&
            json["default_generation_settings"].contains("n_ctx")) {
            found = &json["default_generation_settings"]["n_ctx"];
        } else if (json.is_object() && json.contains("n_ctx")) {
            found = &json["n_ctx"];
        }
        if (found && found->is_number_integer() && found->get<int64_t>() > 0 && found->get<int64_t>() < 100'000'000) {
            contextSize_ = static_cast<int>(found->get<int64_t>());
        }
    }
    return *contextSize_;
}

// Blocks until the answer has ended. For a stream, snapshot runs on the calling thread inside
// curl_easy_perform, so time spent in it delays the reading.
std::string ChatServerModel::respond(const std::string& instructions, const std::string& prompt, int maxTokens,
                                     const std::function<void(const std::string&)>& snapshot) {
    // Zero temperature and a top_k of 1 ask for the likeliest token at each step, so the same
    // prompt tends to give the same answer.
    nlohmann::json request = {
        {"messages", {{{"role", "system"}, {"content", instructions}}, {{"role", "user"}, {"content", prompt}}}},
        {"stream", true},
        {"max_tokens", maxTokens},
        {"temperature", 0},
        {"top_k", 1},
        {"seed", 0},
    };
    // Without a model name the field is left out and the choice is the server's.
    if (!settings_.model.empty()) request["model"] = settings_.model;
    // Without the replace handler, dump throws on bytes that are not valid UTF-8. The string must
    // live until the transfer ends, since CURLOPT_POSTFIELDS does not copy it.
    const std::string payload = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    CurlHandle handle;
    if (!handle.curl) throw GenerationError(GenerationError::Kind::other, "libcurl");
    Transfer transfer(ChatAnswerReader(ChatAnswerLimits::forTokens(maxTokens), snapshot));
    transfer.curl = handle.curl;
    const std::string target = url("/v1/chat/completions");
    handle.headers = curl_slist_append(handle.headers, "Content-Type: application/json");
    handle.headers = curl_slist_append(handle.headers, "Accept: text/event-stream");
    if (!settings_.apiKey.empty()) {
        handle.headers = curl_slist_append(handle.headers, ("Authorization: Bearer " + settings_.apiKey).c_str());
    }
    curl_easy_setopt(handle.curl, CURLOPT_URL, target.c_str());
    // Keeps libcurl from using signals for its time-outs, which do not go well with several
    // threads.
    curl_easy_setopt(handle.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle.curl, CURLOPT_HTTPHEADER, handle.headers);
    curl_easy_setopt(handle.curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(handle.curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(handle.curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings_.connectTimeout.count()));
    curl_easy_setopt(handle.curl, CURLOPT_TIMEOUT, static_cast<long>(settings_.callTimeout.count()));
    IdleWatch watch{&transfer, settings_.idleTimeout};
    curl_easy_setopt(handle.curl, CURLOPT_XFERINFOFUNCTION, watchIdle);
    curl_easy_setopt(handle.curl, CURLOPT_XFERINFODATA, &watch);
    // Progress callbacks are off by default; without this line watchIdle would not be called.
    curl_easy_setopt(handle.curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle.curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(handle.curl, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl_easy_perform(handle.curl);
    using Kind = GenerationError::Kind;
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST) {
        throw GenerationError(Kind::assetsUnavailable, curl_easy_strerror(code));
    }
    // An abort by watchIdle comes back as a general callback error, so the flag is asked before
    // the code is.
    if (transfer.idle) throw GenerationError(Kind::other, timedOutText(settings_.idleTimeout));
    if (code == CURLE_OPERATION_TIMEDOUT) throw GenerationError(Kind::other, timedOutText(settings_.callTimeout));
    const long status = transfer.status();
    // An error answer longer than its limit was cut off on purpose: its beginning says enough.
    if (status >= 300 && (code == CURLE_OK || code == CURLE_WRITE_ERROR)) {
        const std::string message = errorMessage(transfer.errorBody);
        // A 400 or 413 that speaks of the context gets its own kind, so a caller can tell it from
        // other refusals; a 400 for another reason ends as Kind::other.
        if ((status == 400 || status == 413) && mentionsContext(message)) throw GenerationError(Kind::exceededContextWindowSize, message);
        if (status == 404 || status == 503) throw GenerationError(Kind::assetsUnavailable, message);
        throw GenerationError(Kind::other, "HTTP " + std::to_string(status) + ": " + message);
    }
    ChatAnswerReader& answer = transfer.answer;
    // Only a body that arrived whole is finished. finish can itself pass a limit, so tooLarge is
    // asked after it.
    if (code == CURLE_OK) answer.finish();
    // Comes before the test of curl's code: passing a limit makes writeBody return 0, which curl
    // would report as a mere write error.
    if (answer.tooLarge()) {
        throw GenerationError(Kind::other, localizedText("llm.answerTooLarge", "het lokale taalmodel stuurde meer dan een antwoord van %@ tokens kan zijn",
                                                         {std::to_string(maxTokens)}));
    }
    if (code != CURLE_OK) throw GenerationError(Kind::other, curl_easy_strerror(code));
    // An error event can follow part of the text under a status of 200; the text gathered so far
    // is then given up.
    if (answer.streamError()) {
        if (mentionsContext(*answer.streamError())) throw GenerationError(Kind::exceededContextWindowSize, *answer.streamError());
        throw GenerationError(Kind::other, *answer.streamError());
    }
    // A stream without its end marker was cut off: half an answer must not replace a summary.
    if (!answer.complete()) throw GenerationError(Kind::other, localizedText("llm.answerCut", "het lokale taalmodel brak zijn antwoord af"));
    // Other finish reasons pass, so an answer that stopped at the token limit is returned as it
    // stands.
    if (answer.finishReason() == "content_filter") throw GenerationError(Kind::guardrailViolation, "content_filter");
    return answer.content();
}

}  // namespace tovik
