#include "app/summaries/LanguageModelClient.h"

#include "app/preferences/Preferences.h"
#include "app/strings/StringTable.h"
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

struct Transfer {
    std::string body;             // an error answer, or a whole answer that was not streamed
    std::string pending;          // the unfinished line of the stream
    std::string content;          // the answer so far
    std::string finishReason;
    std::optional<std::string> streamError;
    bool streamed = false;
    bool idle = false;  // the server stayed silent too long
    std::chrono::steady_clock::time_point lastData = std::chrono::steady_clock::now();
    CURL* curl = nullptr;
    const std::function<void(const std::string&)>* snapshot = nullptr;

    long status() const {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        return code;
    }

    void event(const std::string& data) {
        if (data == "[DONE]") return;
        const auto json = nlohmann::json::parse(data, nullptr, false);
        if (json.is_discarded() || !json.is_object()) return;
        if (json.contains("error")) {
            const auto& error = json["error"];
            streamError = error.is_object() ? error.value("message", error.dump()) : error.dump();
            return;
        }
        if (!json.contains("choices") || !json["choices"].is_array() || json["choices"].empty()) return;
        const auto& choice = json["choices"][0];
        if (choice.contains("finish_reason") && choice["finish_reason"].is_string()) {
            finishReason = choice["finish_reason"].get<std::string>();
        }
        if (choice.contains("delta") && choice["delta"].contains("content") && choice["delta"]["content"].is_string()) {
            const auto piece = choice["delta"]["content"].get<std::string>();
            if (piece.empty()) return;
            content += piece;
            if (*snapshot) (*snapshot)(content);
        }
    }

    void receive(std::string_view bytes) {
        lastData = std::chrono::steady_clock::now();
        if (status() >= 300) {
            body.append(bytes);
            return;
        }
        pending.append(bytes);
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.starts_with("data:")) {
                streamed = true;
                std::string data = line.substr(5);
                if (!data.empty() && data.front() == ' ') data.erase(0, 1);
                event(data);
            } else if (!streamed) {
                body += line + "\n";
            }
        }
    }
};

size_t writeBody(char* data, size_t size, size_t count, void* user) {
    static_cast<Transfer*>(user)->receive(std::string_view(data, size * count));
    return size * count;
}

// Ends a call once the server has sent nothing for the idle time-out (also before its first byte,
// while it reads a long prompt, or when it hangs).
struct IdleWatch {
    Transfer* transfer;
    std::chrono::seconds limit;
};

int watchIdle(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* watch = static_cast<IdleWatch*>(user);
    if (std::chrono::steady_clock::now() - watch->transfer->lastData < watch->limit) return 0;
    watch->transfer->idle = true;
    return 1;
}

size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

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

std::string errorMessage(const std::string& body) {
    const auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_discarded() && json.is_object() && json.contains("error")) {
        const auto& error = json["error"];
        if (error.is_object() && error.contains("message") && error["message"].is_string()) return error["message"];
        if (error.is_string()) return error;
    }
    return body.substr(0, 300);
}

bool mentionsContext(const std::string& text) {
    std::string lower = text;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("context") != std::string::npos;
}

}  // namespace

LanguageModelSettings languageModelSettings(const Preferences& shared) {
    LanguageModelSettings settings;
    if (const auto endpoint = shared.stringValue("llm.endpoint"); endpoint && !endpoint->empty()) settings.endpoint = *endpoint;
    settings.model = shared.stringValue("llm.model").value_or("");
    if (const auto size = shared.integerValue("llm.contextSize"); size && *size > 0 && *size < 100'000'000) {
        settings.contextSize = static_cast<int>(*size);
    }
    settings.allowRemote = shared.boolValue("llm.allowRemote").value_or(false);
    if (const char* key = std::getenv("TOVIK_LLM_API_KEY")) settings.apiKey = key;
    return settings;
}

bool isLoopbackURL(const std::string& url) {
    const auto origin = urlOrigin(url);
    if (!origin) return false;
    std::string host = origin->host;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (host == "localhost" || host == "::1") return true;
    in_addr address{};
    return ::inet_pton(AF_INET, host.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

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
    contextSize_ = settings_.contextSize;
    CurlHandle handle;
    if (!handle.curl) return *contextSize_;
    std::string body;
    const std::string target = url("/props");
    curl_easy_setopt(handle.curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(handle.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle.curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings_.connectTimeout.count()));
    curl_easy_setopt(handle.curl, CURLOPT_TIMEOUT, 10L);
    curl_easy_setopt(handle.curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle.curl, CURLOPT_WRITEDATA, &body);
    if (!settings_.apiKey.empty()) {
        handle.headers = curl_slist_append(handle.headers, ("Authorization: Bearer " + settings_.apiKey).c_str());
        curl_easy_setopt(handle.curl, CURLOPT_HTTPHEADER, handle.headers);
    }
    long status = 0;
    if (curl_easy_perform(handle.curl) == CURLE_OK) curl_easy_getinfo(handle.curl, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200) {
        const auto json = nlohmann::json::parse(body, nullptr, false);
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

std::string ChatServerModel::respond(const std::string& instructions, const std::string& prompt, int maxTokens,
                                     const std::function<void(const std::string&)>& snapshot) {
    nlohmann::json request = {
        {"messages", {{{"role", "system"}, {"content", instructions}}, {{"role", "user"}, {"content", prompt}}}},
        {"stream", true},
        {"max_tokens", maxTokens},
        {"temperature", 0},
        {"top_k", 1},
        {"seed", 0},
    };
    if (!settings_.model.empty()) request["model"] = settings_.model;
    const std::string payload = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

    CurlHandle handle;
    if (!handle.curl) throw GenerationError(GenerationError::Kind::other, "libcurl");
    Transfer transfer;
    transfer.curl = handle.curl;
    transfer.snapshot = &snapshot;
    const std::string target = url("/v1/chat/completions");
    handle.headers = curl_slist_append(handle.headers, "Content-Type: application/json");
    handle.headers = curl_slist_append(handle.headers, "Accept: text/event-stream");
    if (!settings_.apiKey.empty()) {
        handle.headers = curl_slist_append(handle.headers, ("Authorization: Bearer " + settings_.apiKey).c_str());
    }
    curl_easy_setopt(handle.curl, CURLOPT_URL, target.c_str());
    curl_easy_setopt(handle.curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle.curl, CURLOPT_HTTPHEADER, handle.headers);
    curl_easy_setopt(handle.curl, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(handle.curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(handle.curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings_.connectTimeout.count()));
    curl_easy_setopt(handle.curl, CURLOPT_TIMEOUT, static_cast<long>(settings_.callTimeout.count()));
    IdleWatch watch{&transfer, settings_.idleTimeout};
    curl_easy_setopt(handle.curl, CURLOPT_XFERINFOFUNCTION, watchIdle);
    curl_easy_setopt(handle.curl, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(handle.curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle.curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(handle.curl, CURLOPT_WRITEDATA, &transfer);

    const CURLcode code = curl_easy_perform(handle.curl);
    using Kind = GenerationError::Kind;
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST) {
        throw GenerationError(Kind::assetsUnavailable, curl_easy_strerror(code));
    }
    if (transfer.idle) throw GenerationError(Kind::other, timedOutText(settings_.idleTimeout));
    if (code == CURLE_OPERATION_TIMEDOUT) throw GenerationError(Kind::other, timedOutText(settings_.callTimeout));
    if (code != CURLE_OK) throw GenerationError(Kind::other, curl_easy_strerror(code));
    const long status = transfer.status();
    if (status >= 300) {
        const std::string message = errorMessage(transfer.body);
        if ((status == 400 || status == 413) && mentionsContext(message)) throw GenerationError(Kind::exceededContextWindowSize, message);
        if (status == 404 || status == 503) throw GenerationError(Kind::assetsUnavailable, message);
        throw GenerationError(Kind::other, "HTTP " + std::to_string(status) + ": " + message);
    }
    if (!transfer.pending.empty()) transfer.receive("\n");
    if (transfer.streamError) {
        if (mentionsContext(*transfer.streamError)) throw GenerationError(Kind::exceededContextWindowSize, *transfer.streamError);
        throw GenerationError(Kind::other, *transfer.streamError);
    }
    if (!transfer.streamed) {
        // A server that answered the whole text at once.
        const auto json = nlohmann::json::parse(transfer.body, nullptr, false);
        if (json.is_object() && json.contains("choices") && json["choices"].is_array() && !json["choices"].empty()) {
            const auto& choice = json["choices"][0];
            if (choice.contains("message") && choice["message"].contains("content") && choice["message"]["content"].is_string()) {
                transfer.content = choice["message"]["content"].get<std::string>();
                if (!transfer.content.empty() && snapshot) snapshot(transfer.content);
            }
            if (choice.contains("finish_reason") && choice["finish_reason"].is_string()) transfer.finishReason = choice["finish_reason"];
        }
    }
    if (transfer.finishReason == "content_filter") throw GenerationError(Kind::guardrailViolation, "content_filter");
    return transfer.content;
}

}  // namespace tovik
