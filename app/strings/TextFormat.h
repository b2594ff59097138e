// The placeholder formatter of the interface texts: "%@", "%1$@", "%2$@", "%d" and "%%", the
// positional forms the translations use to put arguments in their own order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovik {

// One argument of a text: a word or a number, written the way "%@" or "%d" asks.
class TextArgument {
public:
    TextArgument(std::string text) : value_(std::move(text)) {}
    TextArgument(std::string_view text) : value_(std::string(text)) {}
    TextArgument(const char* text) : value_(std::string(text)) {}
    TextArgument(int value) : value_(int64_t{value}) {}
    TextArgument(long value) : value_(int64_t{value}) {}
    TextArgument(long long value) : value_(int64_t{value}) {}
    TextArgument(unsigned value) : value_(int64_t{value}) {}
    TextArgument(double value) : value_(value) {}

    // "%@": the text itself, an integer in plain digits, a fraction in its shortest form.
    std::string asObject() const;
    // "%d": an integer; a fraction is cut toward zero, a text is written as it stands.
    std::string asInteger() const;

private:
    std::variant<std::string, int64_t, double> value_;
};

using TextArguments = std::vector<TextArgument>;

// Fills the placeholders of `pattern`. Numbered placeholders take the argument they name; the
// others take the arguments in order. A placeholder without its argument, or one this formatter
// does not know, is left as it stands, so a faulty translation shows instead of crashing.
std::string formatText(std::string_view pattern, const TextArguments& arguments);

// The placeholders of a text in order of appearance, each as written ("%@", "%1$@", "%d"), "%%"
// left out: a translation must keep the same set.
std::vector<std::string> textPlaceholders(std::string_view pattern);

}  // namespace tovik
