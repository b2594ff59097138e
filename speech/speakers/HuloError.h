// The speaker labeller's one error: a case and the text it carries, printed as a whole sentence.
#pragma once

#include "speech/runtime/platform/PlatformSupport.h"

#include <string>

namespace tovik {

class HuloError : public MessageError {
public:
    enum class Kind { invalidModel, invalidAudio, predictionFailed, modelNotFound };

    static HuloError invalidModel(std::string text) { return {Kind::invalidModel, std::move(text)}; }
    static HuloError invalidAudio(std::string text) { return {Kind::invalidAudio, std::move(text)}; }
    static HuloError predictionFailed(std::string text) { return {Kind::predictionFailed, std::move(text)}; }
    static HuloError modelNotFound() { return {Kind::modelNotFound, {}}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    const std::string& message() const override { return message_; }

private:
    HuloError(Kind kind, std::string text);
    Kind kind_;
    std::string text_;
    std::string message_;
};

}  // namespace tovik
