/*
 * Builds one answer's text from body bytes that may be cut anywhere. receive splits them into
 * lines, line sorts these into stream events and plain body lines, event takes the text, finish
 * reason or error out of an event, and append is the one place where the text grows and the
 * snapshot is called. Call finish after the last receive, and judge a fully received body only
 * then. Once tooLarge_ is set it stays set and nothing more is read.
 */
#include "app/summaries/ChatAnswer.h"

#include "app/files/RecordingNames.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tovik {

// For 1000 tokens this gives 68096 bytes of text, 2064 events and 5144576 bytes of body. A budget
// of zero or less counts as one token, which also keeps a negative number from becoming a huge
// size_t.
ChatAnswerLimits ChatAnswerLimits::forTokens(int maxTokens) {
    const size_t tokens = static_cast<size_t>(std::max(maxTokens, 1));
    return {64 * tokens + 4096, 2 * tokens + 64, 4096 * tokens + (1 << 20)};
}

ChatAnswerReader::ChatAnswerReader(ChatAnswerLimits limits, std::function<void(const std::string&)> snapshot)
    : limits_(limits), snapshot_(std::move(snapshot)) {}

bool ChatAnswerReader::receive(std::string_view bytes) {
    if (tooLarge_) return false;
    // received_ never passes bodyBytes, so the subtraction cannot wrap. A block that would cross
    // the limit is refused whole.
    if (bytes.size() > limits_.bodyBytes - received_) {
        tooLarge_ = true;
        return false;
    }
    received_ += bytes.size();
    // Only the new bytes are searched for a line end: a line that never ends costs its length once.
    for (size_t end; !tooLarge_ && (end = bytes.find('\n')) != std::string_view::npos;) {
        if (pending_.empty()) {
            line(bytes.substr(0, end));
        } else {
            pending_.append(bytes.substr(0, end));
            // The argument is a view into pending_, which may therefore be cleared only after line
            // returns.
            line(pending_);
            pending_.clear();
        }
        bytes.remove_prefix(end + 1);
    }
    if (tooLarge_) return false;
    pending_.append(bytes);
    return true;
}

void ChatAnswerReader::finish() {
    if (tooLarge_) return;
    if (!pending_.empty()) {
        const std::string last = std::move(pending_);
        pending_.clear();
        line(last);
    }
    if (streamed_ || tooLarge_) return;
    // A server that answered the whole text at once.
    const auto json = nlohmann::json::parse(body_, nullptr, false);
    body_.clear();
    // Presence and type are tested before a field is read, because operator[] with a missing key
    // is undefined on a const JSON value.
    if (!json.is_object() || !json.contains("choices") || !json["choices"].is_array() || json["choices"].empty()) return;
    const auto& choice = json["choices"][0];
    if (!choice.is_object()) return;
    if (choice.contains("finish_reason") && choice["finish_reason"].is_string()) finishReason_ = choice["finish_reason"];
    if (choice.contains("message") && choice["message"].is_object() && choice["message"].contains("content") &&
        choice["message"]["content"].is_string()) {
        append(choice["message"]["content"].get<std::string>());
    }
}

bool ChatAnswerReader::complete() const {
    if (tooLarge_) return false;
    // A whole answer cut short does not parse: it has no text, and an empty answer is refused.
    return !streamed_ || done_ || !finishReason_.empty();
}

void ChatAnswerReader::line(std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.starts_with("data:")) {
        // From the first data line on this is a stream: other lines, such as the blank separators,
        // are dropped and finish no longer parses body_.
        streamed_ = true;
        text.remove_prefix(5);
        if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        // Counted before the data is looked at, so empty, malformed and "[DONE]" events use up the
        // budget too.
        if (++events_ > limits_.events) {
            tooLarge_ = true;
            return;
        }
        event(text);
    } else if (!streamed_) {
        body_.append(text);
        body_ += '\n';
    }
}

void ChatAnswerReader::event(std::string_view data) {
    if (data == "[DONE]") {
        done_ = true;
        return;
    }
    const auto json = nlohmann::json::parse(data, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return;
    if (json.contains("error")) {
        const auto& error = json["error"];
        std::string message = error.is_object() && error.contains("message") && error["message"].is_string()
                                  ? error["message"].get<std::string>()
                                  : error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        // The text ends up in a message to the user: a few hundred characters say enough.
        message.resize(characterBoundary(message, 300));
        streamError_ = std::move(message);
        return;
    }
    if (!json.contains("choices") || !json["choices"].is_array() || json["choices"].empty()) return;
    const auto& choice = json["choices"][0];
    if (!choice.is_object()) return;
    if (choice.contains("finish_reason") && choice["finish_reason"].is_string()) {
        finishReason_ = choice["finish_reason"].get<std::string>();
    }
    if (choice.contains("delta") && choice["delta"].is_object() && choice["delta"].contains("content") &&
        choice["delta"]["content"].is_string()) {
        append(choice["delta"]["content"].get<std::string>());
    }
}

void ChatAnswerReader::append(const std::string& piece) {
    if (piece.empty()) return;
    // content_ stays within contentBytes, so this cannot wrap. A piece that does not fit is
    // dropped whole, and the snapshot does not hear of it.
    if (piece.size() > limits_.contentBytes - content_.size()) {
        tooLarge_ = true;
        return;
    }
    content_ += piece;
    if (snapshot_) snapshot_(content_);
}

}  // namespace tovik
