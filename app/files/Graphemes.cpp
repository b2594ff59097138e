/*
 * Cuts text at grapheme boundaries by converting it to UTF-16, stepping an ICU iterator and
 * converting the kept part back.
 */
#include "app/files/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace tovik {

std::string firstGraphemes(std::string_view utf8Text, int count) {
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8Text.data(), static_cast<int32_t>(std::min<size_t>(utf8Text.size(), INT32_MAX))));
    // Making a break iterator costs far more than one short cut; each thread keeps its own.
    UErrorCode status = U_ZERO_ERROR;
    thread_local std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    int32_t end = text.length();
    if (characters) {
        // The iterator outlives the call, so it must get the new text before first().
        characters->setText(text);
        int32_t boundary = characters->first();
        // A count of 0 or less leaves the boundary at 0 and gives empty text; running out of
        // characters gives DONE and keeps the whole text. "e" plus a combining accent counts as
        // one step but two UTF-16 units.
        for (int i = 0; i < count && boundary != icu::BreakIterator::DONE; ++i) boundary = characters->next();
        if (boundary != icu::BreakIterator::DONE) end = boundary;
    }
    std::string out;
    text.tempSubString(0, end).toUTF8String(out);
    return out;
}

}  // namespace tovik
