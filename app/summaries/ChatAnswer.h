// One answer of a chat server to a completion request, read as its bytes arrive: the server-sent
// events of a stream, or the whole JSON of a server that does not stream. What it keeps and how
// many events it reads are bounded by the answer's token budget, so a broken or hostile server
// costs a known amount of memory and time.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tovik {

struct ChatAnswerLimits {
    size_t contentBytes = 0;  // the answer's text
    size_t events = 0;        // stream events, empty ones included
    size_t bodyBytes = 0;     // everything the server sends, the longest line included

    // What an answer of at most `maxTokens` tokens needs, with room to spare: a token's text is
    // far shorter than 64 bytes, a server sends about one event per token, and an event
    // spends well under 4 KiB on the protocol around it.
    static ChatAnswerLimits forTokens(int maxTokens);
};

class ChatAnswerReader {
public:
    // `snapshot` hears the whole text so far each time it grows.
    explicit ChatAnswerReader(ChatAnswerLimits limits, std::function<void(const std::string&)> snapshot = {});

    // The next bytes of the body. False once a limit is passed: the transfer should stop, and
    // tooLarge() holds from then on. Each byte is looked at once, however the body is cut.
    bool receive(std::string_view bytes);
    // The body has ended: reads a last line that had no line end, and the whole answer of a
    // server that did not stream.
    void finish();

    bool tooLarge() const { return tooLarge_; }
    // Not a stream cut off on its way: a stream counts only once its end marker (a finish reason
    // or "[DONE]") has come.
    bool complete() const;
    const std::string& content() const { return content_; }
    const std::string& finishReason() const { return finishReason_; }
    // The message of an error event in the stream.
    const std::optional<std::string>& streamError() const { return streamError_; }

private:
    void line(std::string_view text);
    void event(std::string_view data);
    void append(const std::string& piece);

    ChatAnswerLimits limits_;
    std::function<void(const std::string&)> snapshot_;
    size_t received_ = 0;
    size_t events_ = 0;
    std::string pending_;  // the unfinished line
    std::string body_;     // the lines of an answer that is not a stream
    std::string content_;
    std::string finishReason_;
    std::optional<std::string> streamError_;
    bool streamed_ = false;
    bool done_ = false;
    bool tooLarge_ = false;
};

}  // namespace tovik
