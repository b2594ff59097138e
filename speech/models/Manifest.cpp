/*
 * Converts a Manifest to and from its line-based text. Each line after the "KRV1" header holds
 * tab-separated fields: R with a requested path, or F with a path, size and digest. Parsing is all
 * or nothing, so one malformed line rejects the whole text.
 */
#include "speech/models/Manifest.h"

#include "speech/runtime/platform/PlatformSupport.h"

#include <limits>

namespace tovik {
namespace {

// Always returns at least one part, so callers may read the first without a check: "" gives one
// empty part and "a,,b" split at "," gives "a", "" and "b". The parts are views into `text`.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// An optional sign, then only ASCII digits, within the signed 64-bit range.
std::optional<int64_t> parseDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Also rejects a sign with no digits after it.
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Accumulate towards the sign so that the most negative value still fits.
        if (__builtin_mul_overflow(value, 10, &value)) return std::nullopt;
        if (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value)) {
            return std::nullopt;
        }
    }
    return value;
}

}  // namespace

std::string Manifest::encoded() const {
    std::string text = "KRV1";
    for (const std::string& path : requested) text += "\nR\t" + path;
    for (const Entry& entry : entries) {
        text += "\nF\t" + entry.path + "\t" + std::to_string(entry.size) + "\t" + entry.sha256;
    }
    return text;
}

std::optional<Manifest> Manifest::parse(std::string_view bytes) {
    // This string must outlive `lines` and `fields`, which only point into it.
    const std::string text = repairUtf8(bytes);
    const std::vector<std::string_view> lines = splitKeepingEmpty(text, '\n');
    if (lines.front() != "KRV1") return std::nullopt;
    Manifest manifest;
    for (size_t i = 1; i < lines.size(); ++i) {
        // Lets a text that ends in a line feed parse, though encoded() writes none.
        if (lines[i].empty()) continue;
        const std::vector<std::string_view> fields = splitKeepingEmpty(lines[i], '\t');
        // The exact field count means that a tab inside a path makes the line invalid.
        if (fields[0] == "R" && fields.size() == 2) {
            manifest.requested.emplace_back(fields[1]);
        } else if (fields[0] == "F" && fields.size() == 4) {
            const auto size = parseDecimal(fields[2]);
            if (!size) return std::nullopt;
            manifest.entries.push_back({std::string(fields[1]), *size, std::string(fields[3])});
        } else {
            return std::nullopt;
        }
    }
    return manifest;
}

}  // namespace tovik
