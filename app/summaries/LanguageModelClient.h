// The language model that writes summaries: a local server that speaks the OpenAI-compatible chat
// API (llama.cpp's server, Ollama), reached on loopback. Every call is a fresh streamed
// `POST /v1/chat/completions` with a system and a user message; there is no session state.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace tovik {

class Preferences;

struct LanguageModelSettings {
    std::string endpoint = "http://127.0.0.1:8080";  // "llm.endpoint"
    std::string model;                                // "llm.model"; empty: the server's own
    int contextSize = 4096;                           // "llm.contextSize", when the server does not say
    bool allowRemote = false;                         // "llm.allowRemote": the user allowed another host
    std::string apiKey;                               // TOVIK_LLM_API_KEY; sent as bearer, never logged
    std::chrono::seconds connectTimeout{10};
    // Longest silence of the server during one call (a long prompt is read before the first word).
    std::chrono::seconds idleTimeout{300};
    std::chrono::seconds callTimeout{1800};
};

// The settings of the shared preferences store, the API key from the environment.
LanguageModelSettings languageModelSettings(const Preferences& shared);

// Whether a URL's host is this computer (localhost, 127.0.0.0/8, ::1).
bool isLoopbackURL(const std::string& url);

// Whether the language model's server answers (its properties, else its model list), refusing a
// server on another computer unless the user allowed one. Blocks for a few seconds at most.
bool probeLanguageModel(const LanguageModelSettings& settings);

// A failure of one call of the model, by kind.
class GenerationError : public std::runtime_error {
public:
    enum class Kind { exceededContextWindowSize, assetsUnavailable, guardrailViolation, unsupportedLanguageOrLocale, other };
    GenerationError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class LanguageModel {
public:
    virtual ~LanguageModel() = default;
    // The context size in tokens.
    virtual int contextSize() = 0;
    // One call: instructions and prompt in, the whole answer out. `snapshot` receives the whole
    // answer so far each time it grows. Throws GenerationError.
    virtual std::string respond(const std::string& instructions, const std::string& prompt, int maxTokens,
                                const std::function<void(const std::string&)>& snapshot) = 0;
};

// The model on a chat server. Throws TranscriberError ("llm.remoteRefused") when the endpoint is
// not on this computer and the user did not allow that.
class ChatServerModel : public LanguageModel {
public:
    explicit ChatServerModel(LanguageModelSettings settings);
    // The server's context ("n_ctx" of `GET /props`) when it reports one, else the setting's.
    int contextSize() override;
    std::string respond(const std::string& instructions, const std::string& prompt, int maxTokens,
                        const std::function<void(const std::string&)>& snapshot) override;

private:
    std::string url(const std::string& path) const;

    LanguageModelSettings settings_;
    std::optional<int> contextSize_;
};

}  // namespace tovik
