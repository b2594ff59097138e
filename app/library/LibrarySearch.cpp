#include "app/library/LibrarySearch.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>


namespace tovik {

namespace {

std::string joined(const std::vector<std::string>& parts, std::string start = {}) {
    for (const std::string& part : parts) {
        if (!start.empty()) start += ' ';
        start += part;
    }
    return start;
}

}  // namespace

std::string searchText(const TranscriptTexts& texts) {
    std::string names = joined(texts.speakerNames);
    if (texts.segments.empty()) return names;
    if (names.empty()) return joined(texts.segments);
    for (const std::string& segment : texts.segments) {
        names += ' ';
        names += segment;
    }
    return names;
}

std::string previewText(const TranscriptTexts& texts) {
    std::string body;
    bool first = true;
    for (const std::string& segment : texts.segments) {
        if (!first) body += ' ';
        first = false;
        body += segment;
        // A grapheme has at least one byte: once the cut is far behind, the rest is not needed.
        if (body.size() > previewLength * 64) break;
    }
    return firstGraphemes(body, static_cast<int>(previewLength));
}

std::string searchFolded(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) return std::string(text);
    const icu::UnicodeString decomposed =
        nfd->normalize(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size())), status);
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
        i += U16_LENGTH(c);
    }
    bare.foldCase();
    std::string out;
    bare.toUTF8String(out);
    return out;
}

bool containsIgnoringCaseAndAccents(std::string_view text, std::string_view query) {
    return searchFolded(text).find(searchFolded(query)) != std::string::npos;
}

}  // namespace tovik
