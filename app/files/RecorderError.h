// The error of the recorder, the capture file writer, the conversion and the folder moves:
// one finished, user-facing message.
#pragma once

#include "speech/runtime/platform/PlatformSupport.h"

#include <string>
#include <utility>

namespace tovik {

class RecorderError : public MessageError {
public:
    explicit RecorderError(std::string message) : message_(std::move(message)) {}
    const std::string& message() const override { return message_; }

private:
    std::string message_;
};

}  // namespace tovik
