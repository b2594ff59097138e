// The error of the engine's audio input and output: a decoding failure or an unsupported
// request, each carrying its complete message.
#pragma once

#include "speech/runtime/platform/PlatformSupport.h"

#include <string>

namespace tovik {

class AudioIOError : public MessageError {
public:
    enum class Kind { decodeFailed, unsupported };

    static AudioIOError decodeFailed(std::string text) { return AudioIOError(Kind::decodeFailed, std::move(text)); }
    static AudioIOError unsupported(std::string text) { return AudioIOError(Kind::unsupported, std::move(text)); }

    Kind kind() const { return kind_; }
    const std::string& message() const override { return text_; }

private:
    AudioIOError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

}  // namespace tovik
