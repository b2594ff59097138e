#include "app/summaries/SummaryText.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <climits>
#include <memory>

namespace tovik::Summaries {
namespace {

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX))));
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

bool isSpace(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

bool isLineBreak(UChar32 c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

template <typename Predicate>
std::string trimmed(std::string_view text, Predicate drop) {
    const icu::UnicodeString u = unicode(text);
    int32_t start = 0;
    int32_t end = u.length();
    while (start < end && drop(u.char32At(start))) start = u.moveIndex32(start, 1);
    while (end > start) {
        const int32_t before = u.moveIndex32(end, -1);
        if (!drop(u.char32At(before))) break;
        end = before;
    }
    return utf8(u.tempSubStringBetween(start, end));
}

}  // namespace

std::string trimSpaces(std::string_view text) { return trimmed(text, isSpace); }

std::string trimWhitespace(std::string_view text) {
    return trimmed(text, [](UChar32 c) { return isSpace(c) || isLineBreak(c); });
}

std::string trimSpacesAndPunctuation(std::string_view text) {
    return trimmed(text, [](UChar32 c) { return isSpace(c) || c == '.' || c == ':'; });
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString u = unicode(text);
    u.toLower(icu::Locale::getRoot());
    return utf8(u);
}

size_t characterCount(std::string_view text) {
    const icu::UnicodeString u = unicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return static_cast<size_t>(u.countChar32());
    characters->setText(u);
    size_t count = 0;
    for (int32_t b = characters->next(); b != icu::BreakIterator::DONE; b = characters->next()) ++count;
    return count;
}

}  // namespace tovik::Summaries
