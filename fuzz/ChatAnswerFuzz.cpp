// A chat server's answer on any bytes: the reader keeps within its limits, never throws, and
// reads the same answer however the bytes are cut into pieces on their way.
#include "app/summaries/ChatAnswer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace {

// Small limits, so that the fuzzer reaches each of them with short inputs.
constexpr tovik::ChatAnswerLimits limits{2048, 64, 32768};

struct Read {
    bool tooLarge;
    bool complete;
    std::string content;
    std::string finishReason;
    std::optional<std::string> streamError;
};

Read readInPieces(std::string_view body, size_t piece) {
    size_t snapshots = 0;
    size_t longest = 0;
    tovik::ChatAnswerReader reader(limits, [&](const std::string& text) {
        ++snapshots;
        // Each snapshot is the whole text so far, and it only grows.
        if (text.size() <= longest && snapshots > 1) __builtin_trap();
        longest = text.size();
    });
    for (size_t at = 0; at < body.size(); at += piece) {
        if (!reader.receive(body.substr(at, piece))) break;
    }
    reader.finish();
    if (reader.content().size() > limits.contentBytes) __builtin_trap();
    return {reader.tooLarge(), reader.complete(), reader.content(), reader.finishReason(), reader.streamError()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses how the rest arrives: in pieces of 1 to 256 bytes.
    const size_t piece = static_cast<size_t>(data[0]) + 1;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    const Read whole = readInPieces(body, body.size() + 1);
    const Read cut = readInPieces(body, piece);
    if (whole.tooLarge != cut.tooLarge) __builtin_trap();
    if (whole.tooLarge) return 0;
    if (whole.complete != cut.complete || whole.content != cut.content || whole.finishReason != cut.finishReason ||
        whole.streamError != cut.streamError) {
        __builtin_trap();
    }
    return 0;
}
