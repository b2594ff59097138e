/*
 * Parses version tags into numbers and picks a revision from a candidate list. An exact
 * requirement compares text alone, while the other kind parses its own tag as a floor and measures
 * each parsed candidate against it. An unusable tag never throws: a bad floor gives no result, and
 * a bad candidate is passed over.
 */
#include "speech/models/RevisionRequirement.h"

#include <string_view>

namespace tovik {
namespace {

std::optional<int64_t> digitsValue(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        // A number too large for 64 bits makes the tag unreadable instead of wrapping round.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, c - '0', &value)) {
            return std::nullopt;
        }
    }
    return value;
}

}  // namespace

std::optional<SemanticVersion> SemanticVersion::fromTag(const std::string& tag) {
    std::string_view rest = tag;
    if (!rest.empty() && rest.front() == 'v') rest.remove_prefix(1);
    int64_t parts[3] = {0, 0, 0};
    size_t count = 0;
    for (;;) {
        const size_t dot = rest.find('.');
        const auto value = digitsValue(rest.substr(0, dot));
        if (!value || count == 3) return std::nullopt;
        parts[count++] = *value;
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return SemanticVersion{parts[0], parts[1], parts[2]};
}

std::optional<std::string> RevisionRequirement::select(const std::vector<std::string>& candidates) const {
    if (kind_ == Kind::exact) {
        for (const std::string& candidate : candidates) {
            if (candidate == value_) return candidate;
        }
        return std::nullopt;
    }
    const auto floor = SemanticVersion::fromTag(value_);
    if (!floor) return std::nullopt;
    std::optional<std::string> chosen;
    SemanticVersion best;
    for (const std::string& candidate : candidates) {
        const auto version = SemanticVersion::fromTag(candidate);
        if (!version || version->major != floor->major) continue;
        // With a floor of 1.2.0, 1.1.9 is dropped here, while 1.10.0 passes and later beats 1.9.3
        // because the parts compare as numbers.
        if (std::pair(version->minor, version->patch) < std::pair(floor->minor, floor->patch)) continue;
        if (!chosen || *version > best) {
            chosen = candidate;
            best = *version;
        }
    }
    return chosen;
}

}  // namespace tovik
