#include "speech/recognition/RunSettings.h"

#include "speech/runtime/PlatformSupport.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <string>

namespace tovik {

std::optional<int64_t> parseSettingInteger(std::string_view text) {
    size_t digits = 0;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) digits = 1;
    if (digits == text.size()) return std::nullopt;
    for (size_t i = digits; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    // from_chars takes a minus sign but no plus sign.
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    int64_t value = 0;
    auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<double> parseSettingNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    switch (text[0]) {
        case ' ': case '\t': case '\n': case '\v': case '\f': case '\r': return std::nullopt;
        default: break;
    }
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    const std::string copy(text);
    char* end = nullptr;
    const double value = strtod_l(copy.c_str(), &end, cLocale);
    if (end == copy.c_str() || end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

RunSettings RunSettings::fromEnvironment() {
    RunSettings settings;
    if (auto text = environmentValue("SAYO_SEARCH")) {
        if (auto value = parseSettingNumber(*text)) settings.searchSeconds = *value;
    }
    if (auto text = environmentValue("SAYO_BATCH_WINDOWS")) {
        if (auto value = parseSettingInteger(*text)) settings.batchWindows = *value;
    }
    if (auto text = environmentValue("SAYO_ENCODE_DEPTH")) {
        if (auto value = parseSettingInteger(*text)) settings.encodeDepth = *value;
    }
    return settings.usable();
}

const RunSettings& RunSettings::process() {
    static const RunSettings settings = fromEnvironment();
    return settings;
}

RunSettings RunSettings::usable() const {
    const RunSettings defaults;
    RunSettings out = *this;
    if (!std::isfinite(out.searchSeconds)) out.searchSeconds = defaults.searchSeconds;
    if (out.batchWindows < 1) out.batchWindows = defaults.batchWindows;
    if (out.encodeDepth < 1) out.encodeDepth = defaults.encodeDepth;
    return out;
}

}  // namespace tovik
