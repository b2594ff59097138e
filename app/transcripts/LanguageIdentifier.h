// The dominant language of a text, and language names for people.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tovik {

class LanguageIdentifier {
public:
    virtual ~LanguageIdentifier() = default;
    // A language code ("nl", "en"); absent when the text gives no reliable answer.
    virtual std::optional<std::string> dominantLanguage(std::string_view utf8Text) const = 0;
};

// The identifier on Compact Language Detector 2.
std::unique_ptr<LanguageIdentifier> makeCLD2LanguageIdentifier();

// The identifier that documents use: CLD2 unless another one is installed.
std::shared_ptr<const LanguageIdentifier> languageIdentifier();
// Installs an identifier for the whole process (nullptr restores CLD2).
void setLanguageIdentifier(std::shared_ptr<const LanguageIdentifier> identifier);

// The name of language `code` in `locale`, its first character capitalised by that locale's
// rules ("Engels" in "nl", "Anglais" in "fr"); absent when the locale knows no name for it.
std::optional<std::string> languageName(const std::string& code, const std::string& locale);

}  // namespace tovik
