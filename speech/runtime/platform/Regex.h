// Compiled regular expressions in ICU syntax, with matches given as byte positions in the
// searched UTF-8 text or as UTF-16 offsets. Captured text is a view into the searched text,
// which must outlive the match.
#pragma once

#include "speech/runtime/platform/PlatformSupport.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tovik {

// A pattern the regular-expression engine cannot compile, as the engine reports it.
class RegexError : public MessageError {
public:
    explicit RegexError(std::string text) : text_(std::move(text)) {}
    const std::string& message() const override { return text_; }

private:
    std::string text_;
};

struct UTF16Match {
    struct Capture {
        std::optional<std::pair<int64_t, int64_t>> range;  // UTF-16 offsets, end exclusive
        std::optional<std::string_view> substring;
    };
    std::vector<Capture> captures;
};

struct Match {
    struct Capture {
        std::optional<std::pair<size_t, size_t>> range;  // byte positions, end exclusive
        std::optional<std::string_view> substring;
    };
    // Entry 0 is the whole match, then the groups by opening parenthesis; a group that took
    // no part in the match has neither field.
    std::vector<Capture> captures;

    std::pair<size_t, size_t> range() const { return *captures.at(0).range; }
    std::string_view substring() const { return *captures.at(0).substring; }
    // An index outside the captures gives an empty capture.
    Capture operator[](int64_t index) const;
    // `text` is the text the match was found in.
    UTF16Match utf16(std::string_view text) const;
};

struct RegexEngine;

class Pattern {
public:
    // Throws RegexError. Asking for case-insensitivity that the engine cannot compile keeps
    // the case-sensitive expression.
    explicit Pattern(std::string pattern, bool caseInsensitive = false);
    // For patterns fixed in the program; an invalid one gives a pattern that never matches.
    static Pattern unchecked(std::string pattern, bool caseInsensitive = false);

    const std::string& pattern() const { return pattern_; }
    bool caseInsensitive() const { return caseInsensitive_; }
    // A copy compiled with the given case setting, or this pattern when that compile fails.
    Pattern caseInsensitive(bool on) const;

    std::optional<Match> firstMatch(std::string_view text) const;
    std::vector<Match> matches(std::string_view text) const;
    // Must cover the whole text, a closing line break included.
    std::optional<Match> wholeMatch(std::string_view text) const;
    std::optional<Match> prefixMatch(std::string_view text) const;
    bool isMatch(std::string_view text) const { return firstMatch(text).has_value(); }
    std::optional<UTF16Match> firstUTF16Match(std::string_view text) const;
    std::vector<UTF16Match> utf16Matches(std::string_view text) const;

private:
    Pattern(std::string pattern, bool caseInsensitive, std::shared_ptr<const RegexEngine> engine);
    std::optional<Match> firstMatchOfWrapped(std::string_view text, const char* closing, bool toTheEnd) const;

    std::string pattern_;
    bool caseInsensitive_ = false;
    std::shared_ptr<const RegexEngine> engine_;
};

// The same searches called on the text.
inline std::optional<Match> firstMatch(std::string_view text, const Pattern& of) { return of.firstMatch(text); }
inline std::vector<Match> matches(std::string_view text, const Pattern& of) { return of.matches(text); }
inline std::optional<Match> wholeMatch(std::string_view text, const Pattern& of) { return of.wholeMatch(text); }
inline std::optional<Match> prefixMatch(std::string_view text, const Pattern& of) { return of.prefixMatch(text); }
inline bool contains(std::string_view text, const Pattern& pattern) { return pattern.isMatch(text); }

}  // namespace tovik
