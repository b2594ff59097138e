// The error of transcription and transcript files: one message, already looked up in the
// string table and formatted, naming the file by its name alone.
#pragma once

#include "speech/runtime/platform/PlatformSupport.h"

#include <string>
#include <utility>

namespace tovik {

class TranscriberError : public MessageError {
public:
    explicit TranscriberError(std::string message) : message_(std::move(message)) {}
    const std::string& message() const override { return message_; }

private:
    std::string message_;
};

}  // namespace tovik
