// The recogniser's error: a kind with an English message, whose description is what people see.
#pragma once

#include "speech/runtime/platform/PlatformSupport.h"

#include <string>

namespace tovik {

class SayoError : public MessageError {
public:
    enum class Kind { invalidModel, invalidAudio, unsupportedPlatform };

    static SayoError invalidModel(std::string message);
    static SayoError invalidAudio(std::string message);
    static SayoError unsupportedPlatform();

    Kind kind() const { return kind_; }
    // The case's own text, without the description's prefix.
    const std::string& payload() const { return payload_; }
    // The description: "invalid model: …", "invalid audio: …" or the platform sentence.
    const std::string& message() const override { return description_; }

private:
    SayoError(Kind kind, std::string payload);

    Kind kind_;
    std::string payload_;
    std::string description_;
};

}  // namespace tovik
