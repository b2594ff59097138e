/*
 * Expands placeholders in one pass from left to right; argument text is not scanned again, so a
 * "%@" inside an argument stays as it is.
 */
#include "app/preferences/LocalizedText.h"

#include <cctype>

namespace tovik {

std::string localized(const LocalizedText& text) { return text.dutch; }

std::string localized(const LocalizedText& text, const std::vector<std::string>& arguments) {
    const std::string format = localized(text);
    std::string out;
    size_t next = 0;
    auto argument = [&](size_t index) { return index < arguments.size() ? arguments[index] : std::string(); };
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out += format[i];
            continue;
        }
        if (format[i + 1] == '%') {
            out += '%';
            ++i;
        } else if (format[i + 1] == '@') {
            // Only "%@" advances next: "%2$@ %@" with {"a", "b"} gives "b a".
            out += argument(next++);
            ++i;
        } else {
            size_t j = i + 1;
            size_t position = 0;
            // The bound keeps position from overflowing: "%12345$@" stops at 1234, finds "5"
            // instead of "$" and stays literal.
            while (j < format.size() && std::isdigit(static_cast<unsigned char>(format[j])) && position < 1000)
                position = position * 10 + static_cast<size_t>(format[j++] - '0');
            if (j + 1 < format.size() && j > i + 1 && format[j] == '$' && format[j + 1] == '@' && position > 0) {
                out += argument(position - 1);
                i = j + 1;
            } else {
                // Only the percent sign is written here; the characters after it follow as
                // ordinary text.
                out += '%';
            }
        }
    }
    return out;
}

}  // namespace tovik
