// The error of the engine's audio file operations: a kind and a ready message.
#pragma once

#include "speech/runtime/PlatformSupport.h"

#include <string>

namespace tovik {

class AudioIOError : public MessageError {
public:
    enum class Kind { decodeFailed, unsupported };

    static AudioIOError decodeFailed(std::string message) { return {Kind::decodeFailed, std::move(message)}; }
    static AudioIOError unsupported(std::string message) { return {Kind::unsupported, std::move(message)}; }

    Kind kind() const { return kind_; }
    const std::string& message() const override { return message_; }

private:
    AudioIOError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
    Kind kind_;
    std::string message_;
};

}  // namespace tovik
