/*
 * Turns a pattern and its arguments into a finished text in one pass from left to right.
 * formatText and textPlaceholders share one placeholder reader and the same treatment of "%%", so
 * a list of a translation's placeholders matches what formatting would try to fill. Argument text
 * goes straight to the output and is not scanned again, so a "%@" inside a name stays as typed.
 */
#include "app/strings/TextFormat.h"

#include <cmath>
#include <cstdio>
#include <optional>

namespace tovik {

namespace {

// Adds one significant digit at a time until the text reads back as the same double: 0.25 first
// gives "0.2", then "0.25". Seventeen digits are enough for any finite double, so the loop ends
// with an exact text.
std::string shortestDecimal(double value) {
    if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
    char buffer[64];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buffer, sizeof buffer, "%.*g", precision, value);
        if (std::strtod(buffer, nullptr) == value) break;
    }
    return buffer;
}

// One placeholder found at a '%': its conversion, its argument number (0 for the next one in
// order) and where it ends.
struct Placeholder {
    char conversion = 0;
    size_t position = 0;
    size_t end = 0;
};

std::optional<Placeholder> readPlaceholder(std::string_view pattern, size_t at) {
    size_t i = at + 1;
    Placeholder found;
    size_t digitsEnd = i;
    while (digitsEnd < pattern.size() && pattern[digitsEnd] >= '0' && pattern[digitsEnd] <= '9') ++digitsEnd;
    // Digits count as an argument number only before '$'. In "%5d" they are left unread, and since
    // '5' is no known conversion the whole is not a placeholder.
    if (digitsEnd > i && digitsEnd < pattern.size() && pattern[digitsEnd] == '$') {
        size_t number = 0;
        for (size_t d = i; d < digitsEnd; ++d) {
            number = number * 10 + size_t(pattern[d] - '0');
            // The bound keeps a long run of digits from overflowing the number.
            if (number > 1000) return std::nullopt;
        }
        if (number == 0) return std::nullopt;
        found.position = number;
        i = digitsEnd + 1;
    }
    // Length modifiers of integer conversions ("%ld", "%lld", "%zd") say nothing to us.
    while (i < pattern.size() && (pattern[i] == 'l' || pattern[i] == 'z' || pattern[i] == 'h' || pattern[i] == 'q')) ++i;
    if (i >= pattern.size()) return std::nullopt;
    char c = pattern[i];
    if (c != '@' && c != 'd' && c != 'i' && c != 'u') return std::nullopt;
    found.conversion = c;
    found.end = i + 1;
    return found;
}

}  // namespace

std::string TextArgument::asObject() const {
    if (auto text = std::get_if<std::string>(&value_)) return *text;
    if (auto integer = std::get_if<int64_t>(&value_)) return std::to_string(*integer);
    return shortestDecimal(std::get<double>(value_));
}

std::string TextArgument::asInteger() const {
    if (auto text = std::get_if<std::string>(&value_)) return *text;
    if (auto integer = std::get_if<int64_t>(&value_)) return std::to_string(*integer);
    double value = std::get<double>(value_);
    // Converting a double outside the range of int64_t is undefined, so huge values, infinities
    // and NaN are written as "0".
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return "0";
    return std::to_string(int64_t(std::trunc(value)));
}

std::string formatText(std::string_view pattern, const TextArguments& arguments) {
    // Without arguments the pattern is returned untouched, so a "%%" in it stays doubled.
    if (arguments.empty()) return std::string(pattern);
    std::string out;
    out.reserve(pattern.size() + 16);
    size_t next = 0;
    for (size_t i = 0; i < pattern.size();) {
        if (pattern[i] != '%') {
            out += pattern[i++];
            continue;
        }
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        auto placeholder = readPlaceholder(pattern, i);
        if (!placeholder) {
            out += pattern[i++];
            continue;
        }
        // Numbered placeholders do not advance next: "%2$@ %@" with the arguments a and b gives "b
        // a".
        size_t index = placeholder->position ? placeholder->position - 1 : next++;
        if (index < arguments.size()) {
            const TextArgument& argument = arguments[index];
            out += placeholder->conversion == '@' ? argument.asObject() : argument.asInteger();
        } else {
            out.append(pattern.substr(i, placeholder->end - i));
        }
        i = placeholder->end;
    }
    return out;
}

std::vector<std::string> textPlaceholders(std::string_view pattern) {
    std::vector<std::string> found;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') continue;
        if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
            ++i;
            continue;
        }
        if (auto placeholder = readPlaceholder(pattern, i)) {
            found.emplace_back(pattern.substr(i, placeholder->end - i));
            // One short of the end, because the loop's own step adds the last.
            i = placeholder->end - 1;
        }
    }
    return found;
}

}  // namespace tovik
