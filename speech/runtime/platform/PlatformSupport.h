// Small services the whole speech engine shares: environment lookup, C strings,
// Unicode normalisation, the blocking bridge, and the message interface of engine errors.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovik {

// An error that carries a complete, human-readable sentence.
class MessageError : public std::exception {
public:
    virtual const std::string& message() const = 0;
    const char* what() const noexcept override { return message().c_str(); }
};

// The value of a process environment variable, read afresh on every call.
std::optional<std::string> environmentValue(const std::string& name);

// The processor cores this process may run on (at least 1).
int64_t processorCores();

// Copies bytes up to the first NUL and decodes them as UTF-8; every ill-formed
// sequence becomes U+FFFD. Never fails; a null pointer gives an empty string.
std::string cStringToString(const char* bytes);
std::vector<uint8_t> cStringBytes(const char* bytes);
std::string cStringToString(const std::vector<char>& nulTerminated);

// Replaces ill-formed UTF-8 sequences with U+FFFD.
std::string repairUtf8(std::string_view bytes);

// Tuning values read from the environment.
// An optional sign, then decimal digits only, fitting in 64 bits.
std::optional<int64_t> parseSettingInteger(std::string_view text);
// A whole floating-point text in the C locale, without leading white space.
std::optional<double> parseSettingNumber(std::string_view text);

std::string nfkcNormalized(const std::string& text);
std::string nfcNormalized(const std::string& text);

// Runs an operation on a thread of its own and waits for its result. The operation must not
// throw: one that can fail turns its failure into its result.
template <typename T>
T runBlocking(std::function<T()> operation) {
    std::packaged_task<T()> task(std::move(operation));
    auto result = task.get_future();
    std::thread(std::move(task)).detach();
    return result.get();
}

template <typename T, typename V>
T runBlocking(V transferred, std::function<T(V)> operation) {
    return runBlocking<T>([value = std::move(transferred), op = std::move(operation)]() mutable {
        return op(std::move(value));
    });
}

// The process's private folder for temporary files: $XDG_RUNTIME_DIR/tovik, else
// /tmp/tovik-<uid>, created with mode 0700 and refused if another user owns it.
std::filesystem::path privateTemporaryDirectory();

// A fresh random UUID in upper-case text form.
std::string makeUUID();

}  // namespace tovik
