/*
 * Writes JSON values as indented text and reads JSON text back under limits. serializeJson starts
 * a recursive writer at depth 0, and each value type picks its own text form. The parsing
 * functions check the text before they build a value from it: one for nesting depth, the other for
 * repeated keys and oversized whole numbers, which a plain parse would accept and change.
 * JsonValue keeps its value behind a pointer, and a null pointer stands for an empty object in
 * reads, copies and comparisons.
 */
#include "app/files/JsonFiles.h"
#include "speech/runtime/platform/FileOps.h"
#include "speech/runtime/platform/JsonNesting.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <set>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace tovik {
namespace {

// The outermost value has depth 0, so the writer still accepts a value inside 256 containers and
// refuses one inside 257.
constexpr int maximumDepth = 256;

void appendNumber(std::string& out, double value) {
    // JSON has no text for NaN or infinity, while to_chars would write words such as "inf" that no
    // JSON parser accepts.
    if (!std::isfinite(value)) throw std::invalid_argument("a JSON number must be finite");
    // The shortest form of a negative zero, "-0", reads back as the whole number 0; "-0.0" stays
    // the same number through any number of rewrites.
    if (value == 0 && std::signbit(value)) {
        out += "-0.0";
        return;
    }
    char buffer[64];
    // Without a precision argument to_chars gives the shortest text that reads back exactly,
    // whatever the locale. A double needs at most 24 characters here, so the result's error code
    // needs no check.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void appendString(std::string& out, const std::string& text, Slashes slashes) {
    // dump() adds the quotes and escapes, and throws for text that is not valid UTF-8.
    const std::string quoted = nlohmann::json(text).dump();
    if (slashes == Slashes::plain) {
        out += quoted;
        return;
    }
    // Escaping after quoting works because dump() leaves a slash as it is: "a/b" becomes "a\/b",
    // which a JSON reader turns back into "a/b".
    for (char c : quoted) {
        if (c == '/') out += '\\';
        out += c;
    }
}

// Appends the value at the current end of the text. The caller has already written the indentation
// or key before it, so only the lines inside a container are indented here.
void appendValue(std::string& out, const nlohmann::json& value, Slashes slashes, int depth) {
    if (depth > maximumDepth) throw std::invalid_argument("JSON nested too deeply");
    // At depth 1 the members get four spaces and the closing bracket two, in line with the start
    // of the line that opened it.
    const std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
    const std::string closing(static_cast<size_t>(depth) * 2, ' ');
    switch (value.type()) {
    case nlohmann::json::value_t::object: {
        if (value.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        // nlohmann::json keeps its objects in a sorted map, so plain iteration yields the sorted
        // keys.
        for (const auto& [key, member] : value.items()) {
            // The comma goes before each member but the first, which leaves none after the last.
            if (!first) out += ",\n";
            first = false;
            out += indent;
            appendString(out, key, slashes);
            out += ": ";
            appendValue(out, member, slashes, depth + 1);
        }
        out += "\n" + closing + "}";
        return;
    }
    case nlohmann::json::value_t::array: {
        if (value.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ",\n";
            first = false;
            out += indent;
            appendValue(out, element, slashes, depth + 1);
        }
        out += "\n" + closing + "]";
        return;
    }
    case nlohmann::json::value_t::string:
        appendString(out, value.get_ref<const std::string&>(), slashes);
        return;
    case nlohmann::json::value_t::number_float:
        appendNumber(out, value.get<double>());
        return;
    case nlohmann::json::value_t::number_integer:
        out += std::to_string(value.get<int64_t>());
        return;
    // Kept apart from signed numbers because values above the int64_t maximum, such as
    // 18446744073709551615, would not survive a conversion to int64_t.
    case nlohmann::json::value_t::number_unsigned:
        out += std::to_string(value.get<uint64_t>());
        return;
    case nlohmann::json::value_t::boolean:
        out += value.get<bool>() ? "true" : "false";
        return;
    case nlohmann::json::value_t::null:
        out += "null";
        return;
    // These two kinds have no JSON text and fall through to the exception below.
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
        break;
    }
    throw std::invalid_argument("value cannot be written as JSON");
}

// Walks a document without building it and finds what a parse followed by a write would change.
class RewriteCheck : public nlohmann::json_sax<nlohmann::json> {
public:
    // Stays empty while the document is acceptable; the caller reads the outcome from here.
    std::string problem;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t& text) override {
        // The parser hands whole numbers beyond 64 bits over as doubles.
        if (text.find_first_of(".eE") == std::string::npos) {
            return refuse("the whole number " + text + " does not fit in 64 bits");
        }
        return true;
    }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
        // One set of keys per open object, innermost last, so {"a":{"a":1}} passes and
        // {"a":1,"a":2} does not.
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& key) override {
        if (!keys_.back().insert(key).second) return refuse("the key \"" + key + "\" appears twice in one object");
        return true;
    }
    bool end_object() override {
        keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        return refuse(std::string("not valid JSON: ") + error.what());
    }

private:
    // Returning false makes the parser stop, so the first problem found is the one reported.
    bool refuse(std::string text) {
        problem = std::move(text);
        return false;
    }
    std::vector<std::set<std::string>> keys_;
};

}  // namespace

nlohmann::json parseObjectForRewrite(std::string_view text) {
    RewriteCheck check;
    // The returned flag can be ignored, because a refusal also fills in the problem text.
    nlohmann::json::sax_parse(text, &check);
    if (!check.problem.empty()) throw std::invalid_argument(check.problem);
    // The syntax has been accepted by now, so this second pass only builds the value. On its own
    // it would silently keep one of two values with the same key.
    nlohmann::json object = nlohmann::json::parse(text);
    if (!object.is_object()) throw std::invalid_argument("not a JSON object");
    return object;
}

std::string readSmallFile(const fs::path& path, std::size_t limit) {
    // A named pipe in the file's place is refused, not waited on.
    return readRegularFile(path, limit);
}

std::string serializeJson(const nlohmann::json& value, Slashes slashes) {
    std::string out;
    // Starting at depth 0 puts the last bracket in the first column; no newline follows it.
    appendValue(out, value, slashes, 0);
    return out;
}

nlohmann::json parseJsonNestingLimited(std::string_view text) {
    // Told before any value is built: the parser's own callback would walk the enclosing array
    // again at the end of each of its objects.
    if (!jsonNestsWithin(text, maximumDepth)) throw std::invalid_argument("JSON nested too deeply");
    return nlohmann::json::parse(text);
}

double decimalFromText(std::string_view text) {
    double value = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end pointer must reach the end of the text: "1.5s" converts to 1.5 but stops before the
    // "s" and is refused, as is empty text.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) {
        throw std::invalid_argument("not a decimal number: " + std::string(text));
    }
    return value;
}

JsonValue::JsonValue() = default;
JsonValue::JsonValue(nlohmann::json value) : value_(std::make_unique<nlohmann::json>(std::move(value))) {}
// Copies the value itself, not the pointer; an unset value stays unset and costs no allocation.
JsonValue::JsonValue(const JsonValue& other)
    : value_(other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr) {}
JsonValue::JsonValue(JsonValue&& other) noexcept = default;
JsonValue& JsonValue::operator=(const JsonValue& other) {
    // The copy is complete before the old value is released, so a failed allocation leaves this
    // object unchanged.
    if (this != &other) value_ = other.value_ ? std::make_unique<nlohmann::json>(*other.value_) : nullptr;
    return *this;
}
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept = default;
// Defined here because destroying the pointer's target needs the full JSON type, which the header
// only declares.
JsonValue::~JsonValue() = default;

// Compares through the const access, so an unset value equals a stored empty object and neither
// side allocates.
bool JsonValue::operator==(const JsonValue& other) const { return **this == *other; }

// Access through a non-const object allocates on first use, even if the caller only reads.
nlohmann::json& JsonValue::operator*() {
    if (!value_) value_ = std::make_unique<nlohmann::json>(nlohmann::json::object());
    return *value_;
}

const nlohmann::json& JsonValue::operator*() const {
    // One shared object serves the unset values. A reference to it does not follow a later change
    // that gives the value its own storage.
    static const nlohmann::json empty = nlohmann::json::object();
    return value_ ? *value_ : empty;
}

}  // namespace tovik
