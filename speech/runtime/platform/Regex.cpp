/*
 * Runs ICU regular expressions over UTF-8 text and reports where they matched in bytes or UTF-16
 * units. A Pattern holds a compiled engine; each search decodes the text to UTF-16 once, walks the
 * matches and hands them to a callback that says whether to go on. ICU's offsets are turned back
 * into bytes through a table built during decoding, and the UTF-16 results are derived from those
 * bytes through the same table. Copies of a Pattern share one engine, which is const, while each
 * search makes its own matcher.
 */
#include "speech/runtime/platform/Regex.h"

#include <unicode/regex.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>

namespace tovik {

// Regex.h only declares this type, which keeps ICU's headers out of the files that include it.
struct RegexEngine {
    std::unique_ptr<icu::RegexPattern> regex;
};

namespace {

// The searched text in the engine's UTF-16, with the byte position of every UTF-16 unit.
// Ill-formed UTF-8 reads as U+FFFD so that positions still map back into the original bytes.
struct Utf16Text {
    explicit Utf16Text(std::string_view utf8) {
        bytePositions.reserve(utf8.size() + 1);
        const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
        const auto length = static_cast<int32_t>(std::min<size_t>(utf8.size(), INT32_MAX));
        int32_t i = 0;
        while (i < length) {
            const int32_t start = i;
            UChar32 c;
            U8_NEXT(s, i, length, c);
            if (c < 0) c = 0xFFFD;
            text.append(c);
            // One entry per UTF-16 unit, so a supplementary character, being a surrogate pair,
            // enters its start twice. A text of a 1-byte, a 2-byte and a 4-byte character gives 0,
            // 1, 3, 3 and then the closing 7.
            bytePositions.push_back(static_cast<size_t>(start));
            if (U_IS_SUPPLEMENTARY(c)) bytePositions.push_back(static_cast<size_t>(start));
        }
        // A match that ends with the text has an end offset one past the last unit, and this entry
        // gives it a byte position.
        bytePositions.push_back(utf8.size());
    }

    icu::UnicodeString text;
    std::vector<size_t> bytePositions;
};

// Gives null on failure and fills `error` only if the caller passed one, so a caller with a
// fallback can pass null.
std::shared_ptr<const RegexEngine> compile(const std::string& pattern, bool caseInsensitive, std::string* error) {
    UParseError where{};
    UErrorCode status = U_ZERO_ERROR;
    auto engine = std::make_shared<RegexEngine>();
    engine->regex.reset(icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern),
                                                   caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, where, status));
    if (U_FAILURE(status) || !engine->regex) {
        if (error) {
            *error = "invalid regular expression " + pattern + ": " + u_errorName(status) + " at line " +
                     std::to_string(where.line) + ", offset " + std::to_string(where.offset);
        }
        return nullptr;
    }
    return engine;
}

Match makeMatch(const icu::RegexMatcher& matcher, const Utf16Text& text, std::string_view utf8) {
    Match match;
    const int32_t groups = matcher.groupCount();
    // groupCount leaves out the whole match, which is group 0, so the loop runs up to and
    // including it.
    for (int32_t g = 0; g <= groups; ++g) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t start = matcher.start(g, status);
        const int32_t end = matcher.end(g, status);
        Match::Capture capture;
        // ICU gives -1 for a group that took no part. Its empty capture is still pushed, so that
        // later groups keep their numbers.
        if (U_SUCCESS(status) && start >= 0 && end >= start) {
            const size_t from = text.bytePositions[static_cast<size_t>(start)];
            const size_t to = text.bytePositions[static_cast<size_t>(end)];
            capture.range = std::pair(from, to);
            capture.substring = utf8.substr(from, to - from);
        }
        match.captures.push_back(capture);
    }
    return match;
}

// Calls `each` with every match in turn until it returns false. The table goes along with the
// match because it lives only as long as this search. Text that is too long and a failure in ICU
// both end the search quietly, just as if nothing more had matched.
template <typename Each>
void search(const RegexEngine& engine, std::string_view utf8, Each each) {
    // The engine counts in 32-bit offsets; a longer text would wrap them.
    if (utf8.size() > static_cast<size_t>(INT32_MAX)) return;
    // The matcher refers to this text without copying it, so the text must be declared first and
    // outlive it.
    const Utf16Text text(utf8);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(engine.regex->matcher(text.text, status));
    if (U_FAILURE(status) || !matcher) return;
    while (matcher->find(status) && U_SUCCESS(status)) {
        if (!each(makeMatch(*matcher, text, utf8), text)) return;
    }
}

int64_t utf16Offset(const Utf16Text& text, size_t bytePosition) {
    // lower_bound takes the first of two equal entries, so a position at a surrogate pair gives
    // its first unit. With the table 0, 1, 3, 3, 7, byte 3 gives offset 2 and byte 7 gives offset
    // 4.
    const auto at = std::lower_bound(text.bytePositions.begin(), text.bytePositions.end(), bytePosition);
    return at - text.bytePositions.begin();
}

UTF16Match convert(const Match& match, const Utf16Text& text) {
    UTF16Match converted;
    for (const Match::Capture& capture : match.captures) {
        UTF16Match::Capture c;
        if (capture.range) {
            c.range = std::pair(utf16Offset(text, capture.range->first), utf16Offset(text, capture.range->second));
        }
        // Only the range changes units; the substring stays a view into the UTF-8 text.
        c.substring = capture.substring;
        converted.captures.push_back(c);
    }
    return converted;
}

}  // namespace

Match::Capture Match::operator[](int64_t index) const {
    if (index < 0 || static_cast<uint64_t>(index) >= captures.size()) return {};
    return captures[static_cast<size_t>(index)];
}

// Decodes the whole text again on each call. firstUTF16Match and utf16Matches reuse the table of
// their search and avoid that.
UTF16Match Match::utf16(std::string_view text) const { return convert(*this, Utf16Text(text)); }

Pattern::Pattern(std::string pattern, bool caseInsensitive) : pattern_(std::move(pattern)) {
    std::string error;
    // The case-sensitive compile comes first: its failure supplies the error to throw, and its
    // success leaves an engine to fall back on. caseInsensitive_ therefore turns true only when
    // the second compile worked too.
    engine_ = compile(pattern_, false, &error);
    if (!engine_) throw RegexError(error);
    if (caseInsensitive) {
        if (auto folded = compile(pattern_, true, nullptr)) {
            engine_ = std::move(folded);
            caseInsensitive_ = true;
        }
    }
}

// Takes an engine that is already compiled, so it reports no pattern errors itself; the engine
// must not be null, since searches dereference it.
Pattern::Pattern(std::string pattern, bool caseInsensitive, std::shared_ptr<const RegexEngine> engine)
    : pattern_(std::move(pattern)), caseInsensitive_(caseInsensitive), engine_(std::move(engine)) {}

Pattern Pattern::unchecked(std::string pattern, bool caseInsensitive) {
    try {
        return Pattern(std::move(pattern), caseInsensitive);
    } catch (const RegexError&) {
        return Pattern(std::move(pattern), false, compile("(?!)", false, nullptr));
    }
}

Pattern Pattern::caseInsensitive(bool on) const {
    // After a failed compile the result keeps its old setting, so caseInsensitive() on it tells
    // whether the change took effect.
    if (auto engine = compile(pattern_, on, nullptr)) return Pattern(pattern_, on, std::move(engine));
    return *this;
}

std::optional<Match> Pattern::firstMatch(std::string_view text) const {
    std::optional<Match> found;
    search(*engine_, text, [&](Match match, const Utf16Text&) {
        found = std::move(match);
        return false;
    });
    return found;
}

std::vector<Match> Pattern::matches(std::string_view text) const {
    std::vector<Match> all;
    search(*engine_, text, [&](Match match, const Utf16Text&) {
        all.push_back(std::move(match));
        return true;
    });
    return all;
}

std::optional<Match> Pattern::firstMatchOfWrapped(std::string_view text, const char* closing, bool toTheEnd) const {
    // The group keeps alternatives together: a|b becomes ^(?:a|b)$, where without it ^ would bind
    // to a alone. Being non-capturing, it leaves the group numbers unchanged. The wrapped form is
    // compiled on every call.
    const auto wrapped = compile("^(?:" + pattern_ + closing, caseInsensitive_, nullptr);
    if (!wrapped) return std::nullopt;
    std::optional<Match> found;
    search(*wrapped, text, [&](Match match, const Utf16Text&) {
        // In ICU, $ also matches before a closing line break. Pattern ab on a text of ab and a
        // line break ends at byte 2 of 3, and this test turns it down.
        if (!toTheEnd || match.range().second == text.size()) found = std::move(match);
        return false;
    });
    return found;
}

std::optional<Match> Pattern::wholeMatch(std::string_view text) const { return firstMatchOfWrapped(text, ")$", true); }

std::optional<Match> Pattern::prefixMatch(std::string_view text) const { return firstMatchOfWrapped(text, ")", false); }

std::optional<UTF16Match> Pattern::firstUTF16Match(std::string_view text) const {
    std::optional<UTF16Match> found;
    search(*engine_, text, [&](Match match, const Utf16Text& converted) {
        found = convert(match, converted);
        return false;
    });
    return found;
}

std::vector<UTF16Match> Pattern::utf16Matches(std::string_view text) const {
    std::vector<UTF16Match> all;
    search(*engine_, text, [&](Match match, const Utf16Text& converted) {
        // Converted inside the callback, while the table still exists.
        all.push_back(convert(match, converted));
        return true;
    });
    return all;
}

}  // namespace tovik
