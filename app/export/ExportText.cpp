/*
 * Small text helpers without shared state: escaping, number formatting, trimming and the site
 * address.
 */
#include "app/export/ExportText.h"

#include <charconv>
#include <cmath>

namespace tovik {

std::string htmlEscaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string shortestNumberText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const double magnitude = std::fabs(value);
    // Zero is let in by name because it lies below 1e-4 and would otherwise get an exponent.
    const bool fixed = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, fixed ? std::chars_format::fixed : std::chars_format::scientific);
    std::string text(buffer, result.ptr);
    // Whole numbers come out of to_chars without a point: 12 gives "12", then "12.0". Exponent
    // forms such as "1e+16" are left alone.
    if (fixed && text.find('.') == std::string::npos) text += ".0";
    return text;
}

std::string trimmedWhitespace(const std::string& text) {
    const char* space = " \t\n\r\f\v";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    // For " a b " the first kept index is 1 and the last is 3, so the length is 3.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

std::string siteAddress() { return std::string("https://") + TOVIK_WEB_ADDRESS; }

}  // namespace tovik
