// The one error of the model store and its companions; each case prints a fixed message
// around the text it carries.
#pragma once

#include "speech/runtime/platform/PlatformSupport.h"

#include <string>

namespace tovik {

class ModelStoreError : public MessageError {
public:
    enum class Kind { invalidResponse, unsupportedPlatform, localFileMissing, notInRepo, integrityCheckFailed, io,
                      invalidRequest };

    static ModelStoreError invalidResponse(std::string text) { return {Kind::invalidResponse, std::move(text)}; }
    static ModelStoreError unsupportedPlatform(std::string text) { return {Kind::unsupportedPlatform, std::move(text)}; }
    static ModelStoreError localFileMissing(std::string text) { return {Kind::localFileMissing, std::move(text)}; }
    static ModelStoreError notInRepo(std::string text) { return {Kind::notInRepo, std::move(text)}; }
    static ModelStoreError integrityCheckFailed(std::string text) { return {Kind::integrityCheckFailed, std::move(text)}; }
    static ModelStoreError io(std::string text) { return {Kind::io, std::move(text)}; }
    static ModelStoreError invalidRequest() { return {Kind::invalidRequest, {}}; }

    Kind kind() const { return kind_; }
    // The carried text; empty for invalidRequest.
    const std::string& text() const { return text_; }
    const std::string& message() const override { return message_; }

private:
    ModelStoreError(Kind kind, std::string text);
    Kind kind_;
    std::string text_;
    std::string message_;
};

}  // namespace tovik
