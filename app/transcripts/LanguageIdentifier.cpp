/*
 * Detects the dominant language of a text with CLD2 and gives language names for display with ICU.
 * One identifier is shared by the whole process behind a mutex; it is made at first request unless
 * another was installed before. Names are looked up separately, from a language code and a display
 * locale.
 */
#include "app/transcripts/LanguageIdentifier.h"

// The CLD2 header uses FILE without including its header.
#include <cstdio>

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>

namespace tovik {
namespace {

class CLD2LanguageIdentifier : public LanguageIdentifier {
public:
    std::optional<std::string> dominantLanguage(std::string_view utf8Text) const override {
        // CLD2 reads a buffer of int length and must be given valid UTF-8.
        const icu::UnicodeString checked = icu::UnicodeString::fromUTF8(
            icu::StringPiece(utf8Text.data(), static_cast<int32_t>(std::min<size_t>(utf8Text.size(), 1u << 30))));
        // The detour through UTF-16 replaces malformed bytes with U+FFFD, so CLD2 receives valid
        // UTF-8 whatever came in.
        std::string valid;
        checked.toUTF8String(valid);
        CLD2::Language top3[3];
        int percent3[3];
        int textBytes = 0;
        bool reliable = false;
        const CLD2::Language language = CLD2::ExtDetectLanguageSummary(
            valid.data(), static_cast<int>(valid.size()), true, top3, percent3, &textBytes, &reliable);
        // An unreliable guess is treated like an unknown language, so callers get either a usable
        // code or nothing.
        if (!reliable || language == CLD2::UNKNOWN_LANGUAGE || language == CLD2::TG_UNKNOWN_LANGUAGE) return std::nullopt;
        const char* code = CLD2::LanguageCode(language);
        if (!code || !*code) return std::nullopt;
        return std::string(code);
    }
};

std::mutex identifierMutex;
std::shared_ptr<const LanguageIdentifier> installed;

}  // namespace

std::unique_ptr<LanguageIdentifier> makeCLD2LanguageIdentifier() {
    return std::make_unique<CLD2LanguageIdentifier>();
}

std::shared_ptr<const LanguageIdentifier> languageIdentifier() {
    std::lock_guard lock(identifierMutex);
    // Made under the lock, so two threads asking first still share one identifier. After nullptr
    // was installed, the next request makes a CLD2 one again.
    if (!installed) installed = makeCLD2LanguageIdentifier();
    // The caller's shared pointer keeps this identifier alive even if another is installed while
    // it is in use.
    return installed;
}

void setLanguageIdentifier(std::shared_ptr<const LanguageIdentifier> identifier) {
    std::lock_guard lock(identifierMutex);
    installed = std::move(identifier);
}

std::optional<std::string> languageName(const std::string& code, const std::string& locale) {
    const icu::Locale display(locale.c_str());
    const icu::Locale language(code.c_str());
    icu::UnicodeString name;
    language.getDisplayLanguage(display, name);
    std::string plain;
    name.toUTF8String(plain);
    // ICU answers with the code itself when it knows no name.
    if (name.isEmpty() || plain == code || plain == language.getLanguage()) return std::nullopt;

    UErrorCode status = U_ZERO_ERROR;
    // Iterates over characters as readers see them, so a letter followed by a combining accent is
    // capitalised as one unit. If ICU cannot make the iterator, the whole name is treated as the
    // first character.
    std::unique_ptr<icu::BreakIterator> characters(icu::BreakIterator::createCharacterInstance(display, status));
    int32_t firstEnd = name.length();
    if (U_SUCCESS(status)) {
        characters->setText(name);
        characters->first();
        const int32_t next = characters->next();
        if (next != icu::BreakIterator::DONE) firstEnd = next;
    }
    // Only the first character is titlecased and the rest is appended untouched: "anglais" becomes
    // "A" plus "nglais". The locale matters here, as Turkish turns "i" into a dotted capital.
    icu::UnicodeString first = name.tempSubString(0, firstEnd);
    first.toTitle(nullptr, display, U_TITLECASE_NO_LOWERCASE | U_TITLECASE_NO_BREAK_ADJUSTMENT);
    icu::UnicodeString capitalised = first + name.tempSubString(firstEnd);
    std::string out;
    capitalised.toUTF8String(out);
    return out;
}

}  // namespace tovik
