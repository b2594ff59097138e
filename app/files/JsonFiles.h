// The small JSON files of a recording folder: bounded reads, and the one way they are written
// (pretty-printed, keys sorted, every number in the shortest text that reads back exactly).
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tovik {

// Sidecars and notes are a few kilobytes; anything far larger is not one of ours.
inline constexpr std::size_t smallJsonFileLimit = 16 * 1024 * 1024;

// The bytes of a small file; throws std::system_error when it cannot be read or exceeds the limit.
std::string readSmallFile(const std::filesystem::path& path, std::size_t limit = smallJsonFileLimit);

enum class Slashes { plain, escaped };

// Pretty-printed with two-space indents and sorted keys. Doubles are written as the shortest
// decimal that reads back as the same double (12.3 stays 12.3, 75.0 becomes 75), in the C
// locale. Throws std::invalid_argument for a number that JSON cannot hold (NaN, infinity) or
// nesting deeper than any file of ours.
std::string serializeJson(const nlohmann::json& value, Slashes slashes = Slashes::plain);

// Parses JSON text, refusing nesting deeper than any file of ours: a value nested deeper would
// exhaust the stack when it is copied, compared or written. Throws nlohmann's parse_error for
// text that is not JSON and std::invalid_argument for nesting that is too deep.
nlohmann::json parseJsonNestingLimited(std::string_view text);

// The JSON object in `text`, for a rewrite that must carry every other key through as it stands.
// Throws std::invalid_argument naming what stands in the way: text that is not JSON, a value
// that is not an object, a whole number beyond 64 bits (it would come back as another number) or
// a key given twice in one object (one of the values would be lost).
nlohmann::json parseObjectForRewrite(std::string_view text);

// The double whose shortest text is `text` (a decimal in the C locale); throws std::invalid_argument.
double decimalFromText(std::string_view text);

// A JSON value held behind a pointer, so that a type in a header can hold one by value with only
// the JSON declarations; the sources that read or change it include <nlohmann/json.hpp>. An
// empty object costs no allocation until it is changed, so that one can sit in every word of a
// transcript. A value that was moved from reads as an empty object.
class JsonValue {
public:
    JsonValue();  // an empty object
    JsonValue(nlohmann::json value);
    JsonValue(const JsonValue& other);
    JsonValue(JsonValue&& other) noexcept;
    JsonValue& operator=(const JsonValue& other);
    JsonValue& operator=(JsonValue&& other) noexcept;
    ~JsonValue();

    nlohmann::json& operator*();
    const nlohmann::json& operator*() const;
    nlohmann::json* operator->() { return &**this; }
    const nlohmann::json* operator->() const { return &**this; }
    bool operator==(const JsonValue& other) const;

private:
    std::unique_ptr<nlohmann::json> value_;
};

}  // namespace tovik
