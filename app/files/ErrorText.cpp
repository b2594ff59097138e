/*
 * Turns a caught error into display text. The exception_ptr form rethrows to recover the type, so
 * its pointer must not be null, then uses the other form.
 */
#include "app/files/ErrorText.h"

#include "speech/runtime/platform/PlatformSupport.h"

namespace tovik {

std::string describeError(const std::exception& error) {
    if (const auto* message = dynamic_cast<const MessageError*>(&error)) return message->message();
    return error.what();
}

std::string describeError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describeError(e);
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace tovik
